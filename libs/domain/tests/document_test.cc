/*
 * Tests the rules of a document's life, from attaching through extraction and page-by-page reading
 * to detaching. A decision takes the current state and a command and gives either events or an
 * error; a fold takes the events one by one and gives the next state. The two are first tested
 * apart, on tables built from a few shared values, and then together against a temporary event
 * store, where each command loads the stream, is decided and has its events appended. The state
 * holds the document, if there is one, and a mark that a detach sets and nothing clears.
 */
#include "domain/documents/document.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result/try.h"
#include "support/temp_store.h"
#include "zoret-sql/aggregate.h"

namespace domain::documents {
namespace {

const ids::Uuid document_id = *ids::Uuid::parse_hyphenated("6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b");
// A second id, for a detach that names another document than the one used elsewhere.
const ids::Uuid other_id = *ids::Uuid::parse_hyphenated("886313e1-3b8a-4372-9b90-0c9aee199e5d");
const ids::Uuid matter_id = *ids::Uuid::parse_hyphenated("0f8fad5b-d9cb-469f-a165-70867728950e");
// Two instants an hour apart, so that a result shows which of the two times was taken.
const datetime::Instant t0 = datetime::Instant::from_civil(2025, 3, 4, 9, 0, 0);
const datetime::Instant t1 = datetime::Instant::from_civil(2025, 3, 4, 10, 0, 0);

// Three pages without a text layer. The page count matters later: the pages still missing are
// worked out from it.
const Extraction scan{3, {ExtractionOutcome::NoTextLayer{}}, t0};
// The same three pages after a reading, with an engine named and a later time, so that it cannot
// be mistaken for the scan it replaces.
const Extraction transcribed{
    3, {ExtractionOutcome::Ocr{{Paragraph{1, 0, std::nullopt, "Lease"}}, "anthropic/model-x", std::nullopt}}, t1};

// The document that the attached event below folds into. Its last field, the extraction, is empty
// until one is recorded.
const AttachedDocument lease{document_id, matter_id, "Lease.pdf", DocumentKind::Pdf,
                             "Lease.pdf", 1024,      t0,          std::nullopt};

// Copies the shared lease and leaves the original unchanged for the other rows.
AttachedDocument with_extraction(const Extraction& extraction) {
    AttachedDocument d = lease;
    d.extraction = extraction;
    return d;
}

// Command and event carry the same values field by field, because the decision adds nothing of its
// own to an attach.
const document_command::Attach attach{document_id, matter_id, "Lease.pdf", DocumentKind::Pdf, "Lease.pdf", 1024, t0};
const Attached attached{document_id, matter_id, "Lease.pdf", DocumentKind::Pdf, "Lease.pdf", 1024, t0};

TEST(DocumentDecision, EveryCommandInEveryState) {
    const DocumentState present{lease, false};
    const DocumentState gone{std::nullopt, true};
    // Never produced by the aggregate, but the fold allows it: the mark outlives a later attach.
    const DocumentState present_and_marked{lease, true};
    // Each row sets either the event or the error and leaves the other empty. A state of nullopt
    // stands for an empty stream, which must behave like a state without document and mark.
    struct Case {
        std::string_view what;
        std::optional<DocumentState> state;
        DocumentCommand command;
        std::optional<DocumentEvent> event;
        std::optional<DocumentError> error;
    };
    // The order of the checks shows where a document and the mark meet: an attach looks for the
    // document first and answers AlreadyAttached, while an extract looks at the mark first and
    // answers ExtractAfterDetach. A detach knows only NotAttached, even the second time. Detach,
    // Extract and TranscribePage carry no document id, so the event has to take it from the state.
    // An extract over an earlier one is accepted like the first.
    for (const auto& c : std::initializer_list<Case>{
             {"attach on an empty stream", std::nullopt, attach, attached, std::nullopt},
             {"attach on an unmarked state without document", DocumentState{}, attach, attached, std::nullopt},
             {"attach while attached", present, attach, std::nullopt, DocumentError::AlreadyAttached},
             {"attach after a detach", gone, attach, std::nullopt, DocumentError::AttachAfterDetach},
             {"presence is checked before the mark", present_and_marked, attach, std::nullopt,
              DocumentError::AlreadyAttached},

             {"detach while attached names the state's document", DocumentState{with_extraction(scan), false},
              document_command::Detach{t1}, Detached{document_id, t1}, std::nullopt},
             {"detach of a never-attached stream", std::nullopt, document_command::Detach{t1}, std::nullopt,
              DocumentError::NotAttached},
             {"detach twice", gone, document_command::Detach{t1}, std::nullopt, DocumentError::NotAttached},

             {"extract while attached", present, document_command::Extract{transcribed, t1},
              Extracted{document_id, transcribed, t1}, std::nullopt},
             {"extract again replaces, so it is decided the same", DocumentState{with_extraction(scan), false},
              document_command::Extract{scan, t0}, Extracted{document_id, scan, t0}, std::nullopt},
             {"extract on a never-attached stream", std::nullopt, document_command::Extract{scan, t1}, std::nullopt,
              DocumentError::NotAttached},
             {"extract after a detach", gone, document_command::Extract{scan, t1}, std::nullopt,
              DocumentError::ExtractAfterDetach},
             {"the mark is checked before presence", present_and_marked, document_command::Extract{scan, t1},
              std::nullopt, DocumentError::ExtractAfterDetach},
             {"a page transcribed while attached names the state's document",
              DocumentState{with_extraction(scan), false},
              document_command::TranscribePage{2, {"Rent"}, "openai/reader", t0, t1},
              PageTranscribed{document_id, 2, {"Rent"}, "openai/reader", t0, t1}, std::nullopt},
             {"a page on a never-attached stream", std::nullopt,
              document_command::TranscribePage{2, {"Rent"}, "openai/reader", t0, t1}, std::nullopt,
              DocumentError::NotAttached},
             {"a page after a detach", gone, document_command::TranscribePage{2, {"Rent"}, "openai/reader", t0, t1},
              std::nullopt, DocumentError::ExtractAfterDetach},
         }) {
        auto decided = handle_document_command(c.state, c.command);
        // The assertions here are fatal, since reading the error of a success, or the events of a
        // refusal, would be undefined.
        if (c.error) {
            ASSERT_FALSE(decided) << c.what;
            EXPECT_EQ(decided.error(), *c.error) << c.what << ": " << message(decided.error());
        } else {
            ASSERT_TRUE(decided) << c.what << ": " << message(decided.error());
            // Compared as a list of one, so an additional event would fail as well.
            EXPECT_EQ(*decided, std::vector<DocumentEvent>{*c.event}) << c.what;
        }
    }
}

TEST(DocumentDecision, ErrorTexts) {
    struct Case {
        DocumentError error;
        std::string_view message;
        std::string_view debug;
    };
    // The message is what a caller is shown, and the debug name repeats the enumerator. Both are
    // fixed word for word, and the store test below relies on the same messages.
    for (const auto& c : std::initializer_list<Case>{
             {DocumentError::AlreadyAttached, "document already attached", "AlreadyAttached"},
             {DocumentError::AttachAfterDetach, "document was detached; re-attaching the file mints a new document",
              "AttachAfterDetach"},
             {DocumentError::NotAttached, "document is not attached", "NotAttached"},
             {DocumentError::ExtractAfterDetach, "document was detached; a removed document is not extracted",
              "ExtractAfterDetach"},
             {DocumentError::NotAScan, "only a scan can be read — this document already has text", "NotAScan"},
         }) {
        EXPECT_EQ(message(c.error), c.message);
        EXPECT_EQ(debug_name(c.error), c.debug);
    }
}

// Starts from an empty stream and replays the events in order. The state is moved into each step
// and at once replaced by the result, so the moved-from value is never read.
std::optional<DocumentState> fold(std::initializer_list<DocumentEvent> events) {
    std::optional<DocumentState> state;
    for (const auto& e : events) state = DocumentAggregate::apply(std::move(state), e);
    return state;
}

TEST(DocumentFold, EventsInOrder) {
    struct Case {
        std::string_view what;
        std::initializer_list<DocumentEvent> events;
        std::optional<DocumentState> state;
    };
    // An extraction without a document leaves the state at nullopt instead of creating an empty
    // one, but a detach does create a state, since the mark has to be kept. That detach names
    // another id and still counts: the fold does not compare it. Attach, detach and attach again
    // give a document with the mark still set, the state that the decision table above uses.
    for (const auto& c : std::initializer_list<Case>{
             {"nothing", {}, std::nullopt},
             {"attached, without extraction", {attached}, DocumentState{lease, false}},
             {"the latest extraction wins",
              {attached, Extracted{document_id, scan, t0}, Extracted{document_id, transcribed, t1}},
              DocumentState{with_extraction(transcribed), false}},
             {"an extraction without a document is ignored", {Extracted{document_id, scan, t0}}, std::nullopt},
             {"a second attach clears the extraction",
              {attached, Extracted{document_id, scan, t0}, attached},
              DocumentState{lease, false}},
             {"detached",
              {attached, Extracted{document_id, scan, t0}, Detached{document_id, t1}},
              DocumentState{std::nullopt, true}},
             {"an extraction after the detach is ignored",
              {attached, Detached{document_id, t1}, Extracted{document_id, scan, t1}},
              DocumentState{std::nullopt, true}},
             {"the mark never clears", {attached, Detached{document_id, t1}, attached}, DocumentState{lease, true}},
             {"a detach on an empty stream still marks it",
              {Detached{other_id, t1}},
              DocumentState{std::nullopt, true}},
         }) {
        EXPECT_EQ(fold(c.events), c.state) << c.what;
    }
}

// Builds the expected result of a page-by-page reading. The missing list holds the numbers of the
// pages not read yet, in ascending order, and the default engine is the one the page events below
// carry.
Extraction transcript(std::uint32_t page_count, std::vector<Paragraph> paragraphs, std::vector<std::uint32_t> missing,
                      datetime::Instant at, std::string engine = "openai/reader") {
    return Extraction{
        page_count,
        {ExtractionOutcome::Ocr{std::move(paragraphs), std::move(engine), std::nullopt, std::move(missing)}},
        at};
}

// The index counts through the whole document and does not start again on each page, so the first
// line of page 2 may well have index 1.
Paragraph line(std::uint32_t page, std::uint32_t index, std::string text) {
    return Paragraph{page, index, std::nullopt, std::move(text)};
}

TEST(DocumentTranscribedPages, EachPageAddsToTheTranscriptAsTheWholeOneRecordedEachTimeDid) {
    // The reading starts at t0 and ends at t1. The expected extractions carry t1, so the time must
    // come from the end of the reading.
    const auto page = [](std::uint32_t number, std::vector<std::string> paragraphs) {
        return PageTranscribed{document_id, number, std::move(paragraphs), "openai/reader", t0, t1};
    };
    struct Case {
        std::string_view what;
        std::optional<Extraction> before;
        PageTranscribed page;
        Extraction after;
    };
    // Take the second row: page 2 holds "Rent" at 0 and "is due" at 1, with pages 1 and 3 missing.
    // Adding page 1 puts "LEASE" at 0, moves the others to 1 and 2, and leaves only page 3
    // missing. When page 2 is read again, both its old lines go, one new line takes their place,
    // and "Signed" drops from index 3 to 2. A page without text adds no line but still leaves the
    // missing list.
    for (const auto& c : std::initializer_list<Case>{
             {"a scan's first page read names the others missing", scan, page(2, {"Rent", "is due"}),
              transcript(3, {line(2, 0, "Rent"), line(2, 1, "is due")}, {1, 3}, t1)},
             {"a page before those read goes first, every index renumbered",
              transcript(3, {line(2, 0, "Rent"), line(2, 1, "is due")}, {1, 3}, t0), page(1, {"LEASE"}),
              transcript(3, {line(1, 0, "LEASE"), line(2, 1, "Rent"), line(2, 2, "is due")}, {3}, t1)},
             {"a page after those read goes last", transcript(3, {line(1, 0, "LEASE"), line(2, 1, "Rent")}, {3}, t0),
              page(3, {"Signed"}),
              transcript(3, {line(1, 0, "LEASE"), line(2, 1, "Rent"), line(3, 2, "Signed")}, {}, t1)},
             {"a page read again takes the place of its earlier text, and the engine is the page's",
              transcript(3, {line(1, 0, "LEASE"), line(2, 1, "earlier"), line(2, 2, "reading"), line(3, 3, "Signed")},
                         {}, t0, "anthropic/reader"),
              page(2, {"again"}),
              transcript(3, {line(1, 0, "LEASE"), line(2, 1, "again"), line(3, 2, "Signed")}, {}, t1)},
             {"a transcript out of page order is put in order",
              transcript(3, {line(2, 0, "b"), line(1, 1, "a")}, {3}, t0), page(3, {"c"}),
              transcript(3, {line(1, 0, "a"), line(2, 1, "b"), line(3, 2, "c")}, {}, t1)},
             {"a page without text is read all the same", scan, page(1, {}), transcript(3, {}, {2, 3}, t1)},
         }) {
        // Calls the merge directly, without a state around it, so each row can start from any
        // transcript.
        EXPECT_EQ(with_transcribed_page(DocumentKind::Pdf, c.before, c.page), c.after) << c.what;
    }

    // The fold takes the pages in the order recorded, after the extraction they add to.
    const std::optional<DocumentState> read =
        fold({attached, Extracted{document_id, scan, t0}, page(3, {"Signed"}), page(1, {"LEASE"}), page(2, {"Rent"})});
    // The pages arrive as 3, 1 and 2 and still end up in page order with none missing.
    EXPECT_EQ(read, (DocumentState{with_extraction(transcript(
                                       3, {line(1, 0, "LEASE"), line(2, 1, "Rent"), line(3, 2, "Signed")}, {}, t1)),
                                   false}));
    // Once the document is gone there is nothing to add a page to, and the page event does not
    // bring it back.
    EXPECT_EQ(fold({attached, Detached{document_id, t1}, page(1, {"LEASE"})}), (DocumentState{std::nullopt, true}));
}

// A page is added only to a scan, and once: the decision and the fold of the stream agree, so
// that a page event in a log edited by hand (or a page read twice) changes nothing else.
TEST(DocumentTranscribedPages, OnlyAScanTakesAPageAndAPageReadAgainIsHeldOnce) {
    // The same ids as the shared lease but a Word file, so that only the kind and the text can be
    // the reason for a refusal.
    const Attached word{document_id, matter_id, "Lease.docx", DocumentKind::Docx, "Lease.docx", 1024, t0};
    const Extraction word_text{
        1, {ExtractionOutcome::Text{{line(1, 0, "The Tenant shall pay the rent.")}, std::nullopt, std::nullopt}}, t0};
    // A PDF of the right kind that already has text of its own, which a page reading must not
    // overwrite.
    const Extraction pdf_text{
        2, {ExtractionOutcome::Text{{line(1, 0, "LEASE"), line(2, 1, "Signed")}, std::nullopt, std::nullopt}}, t0};
    // Page 1 of 3 is read, so 2 and 3 are missing. Both accepted rows must end here, whether the
    // page was recorded once or twice.
    const Extraction page_one_read = transcript(3, {line(1, 0, "LEASE")}, {2, 3}, t1);
    const document_command::TranscribePage read_page_one{1, {"LEASE"}, "openai/reader", t0, t1};
    const PageTranscribed page_one{document_id, 1, {"LEASE"}, "openai/reader", t0, t1};
    struct Case {
        std::string_view what;
        std::vector<DocumentEvent> before;
        bool taken;                       // else refused as no scan
        std::optional<Extraction> after;  // the stream folded with the page event appended
    };
    // Reading the same page again is accepted and recorded, because the fold replaces the page's
    // text and the result stays the same. A PDF that has not been extracted is refused as well:
    // without an extraction it is not known to be a scan.
    for (const auto& c : std::initializer_list<Case>{
             {"a scan's page, new", {attached, Extracted{document_id, scan, t0}}, true, page_one_read},
             {"the same page again", {attached, Extracted{document_id, scan, t0}, page_one}, true, page_one_read},
             {"a page of a Word document", {word, Extracted{document_id, word_text, t0}}, false, word_text},
             {"a page of a PDF with a text layer", {attached, Extracted{document_id, pdf_text, t0}}, false, pdf_text},
             {"a page of a PDF not yet extracted", {attached}, false, std::nullopt},
         }) {
        SCOPED_TRACE(c.what);
        std::optional<DocumentState> state;
        // Folded by hand here because the rows hold vectors, while the helper above takes an
        // initializer list.
        for (const auto& e : c.before) state = DocumentAggregate::apply(std::move(state), e);
        auto decided = handle_document_command(state, read_page_one);
        if (c.taken) {
            ASSERT_TRUE(decided) << message(decided.error());
            EXPECT_EQ(*decided, std::vector<DocumentEvent>{page_one});
        } else {
            ASSERT_FALSE(decided);
            EXPECT_EQ(decided.error(), DocumentError::NotAScan);
        }
        // The page event is applied even where the command was refused, as if it stood in the log
        // anyway. The extraction must then stay exactly as it was.
        const std::optional<DocumentState> folded = DocumentAggregate::apply(state, page_one);
        // Stops the row before the two dereferences below if the fold lost the document.
        ASSERT_TRUE(folded && folded->document);
        EXPECT_EQ(folded->document->extraction, c.after);
    }
}

// Loads the stream, decides, and appends what was decided, as the command actor does.
std::expected<void, std::string> run(zoret::sql::SqlEventStore& store, const DocumentCommand& command) {
    const std::string stream = document_stream_id(document_id);
    QLMR_TRY_MESSAGE(loaded, zoret::sql::execute_aggregate<DocumentAggregate>(store, stream));
    // Decides on the state just loaded, so each command sees what the earlier ones stored.
    auto decided = handle_document_command(loaded.state, command);
    // A refusal returns before anything is appended and comes back as its message text.
    if (!decided) return std::unexpected(std::string(message(decided.error())));
    std::vector<zoret::NewEvent<DocumentEvent>> batch;
    // Each event gets an id of its own, and neither a correlation nor a causation id.
    for (auto& e : *decided) batch.push_back(wrap_document_event(ids::Uuid::new_v4(), std::nullopt, std::nullopt, e));
    // The version seen while loading goes along with the append, which ties the write to the state
    // the decision was based on.
    QLMR_TRY_VOID_MESSAGE(store.append_to_stream(stream, loaded.expected, std::move(batch)));
    return {};
}

TEST(DocumentStore, LifecycleAgainstTheEventStore) {
    testing::TempStore store;
    using Outcome = std::expected<void, std::string>;
    struct Step {
        DocumentCommand command;
        Outcome outcome;
    };
    // The order of the steps matters, as all of them act on one stream. The first two meet an
    // empty stream, and the second attach meets the document left by the first.
    for (const auto& [command, outcome] : std::initializer_list<Step>{
             {document_command::Extract{scan, t0}, std::unexpected("document is not attached")},
             {document_command::Detach{t0}, std::unexpected("document is not attached")},
             {attach, Outcome{}},
             {attach, std::unexpected("document already attached")},
             {document_command::Extract{scan, t0}, Outcome{}},
             {document_command::Extract{transcribed, t1}, Outcome{}},
         }) {
        EXPECT_EQ(run(*store, command), outcome);
    }
    auto loaded = zoret::sql::execute_aggregate<DocumentAggregate>(*store, document_stream_id(document_id));
    ASSERT_TRUE(loaded) << message(loaded.error());
    EXPECT_EQ(loaded->state, (DocumentState{with_extraction(transcribed), false}));
    // Three commands were accepted, so the stream holds versions 0, 1 and 2, and the next append
    // expects 3. The refused ones did not move it.
    EXPECT_EQ(loaded->expected, zoret::ExpectedVersion::exact(3));

    // Goes on with the same stream. After the detach each further command is refused, with the
    // message that fits its kind.
    for (const auto& [command, outcome] : std::initializer_list<Step>{
             {document_command::Detach{t1}, Outcome{}},
             {document_command::Detach{t1}, std::unexpected("document is not attached")},
             {document_command::Extract{scan, t1},
              std::unexpected("document was detached; a removed document is not extracted")},
             {attach, std::unexpected("document was detached; re-attaching the file mints a new document")},
         }) {
        EXPECT_EQ(run(*store, command), outcome);
    }

    auto stored = store->read_stream<DocumentEvent>(document_stream_id(document_id), zoret::sql::VersionRange::all());
    ASSERT_TRUE(stored) << message(stored.error());
    std::vector<std::string_view> tags;
    for (std::size_t i = 0; i < stored->size(); ++i) {
        // Versions start at 0 and have no gaps: ten commands ran, four were accepted, and the
        // versions are 0 to 3.
        EXPECT_EQ((*stored)[i].version, i) << "refusals append nothing";
        EXPECT_EQ((*stored)[i].name, "document");
        tags.push_back((*stored)[i].data.tag());
    }
    // The tags list the accepted commands in order, with both extractions kept, since a later one
    // replaces the earlier only in the folded state.
    EXPECT_EQ(tags, (std::vector<std::string_view>{"attached", "extracted", "extracted", "detached"}));
    // Checks that the nested extraction and its times come back from the store unchanged.
    EXPECT_EQ((*stored)[2].data, DocumentEvent(Extracted{document_id, transcribed, t1}));
    EXPECT_EQ((*stored)[3].data, DocumentEvent(Detached{document_id, t1}));
}

}  // namespace
}  // namespace domain::documents
