/*
 * Reads scanned PDFs through scripted models and checks what is recorded. A test attaches and
 * extracts a file, routes the reading job to a provider, runs ocr_document_with and looks at the
 * document's row and event stream; the routing must come before the reading, which is otherwise
 * refused. A client that carries PDFs is asked for the whole file first, and page pictures are
 * sent when it cannot carry PDFs or the whole reading falls short. Fakes recognise a page by the
 * base64 of its picture, so a test can fail, delay or stop a chosen page.
 */
#include "commands/ocr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "actors/command/messages.h"
#include "command_interposer.h"
#include "commands/base64.h"
#include "commands/document_file.h"
#include "commands/documents.h"
#include "commands/matters.h"
#include "commands/run_stop.h"
#include "commands/scan_reading.h"
#include "commands/settings.h"
#include "domain/common/records.h"
#include "domain/documents/transcript.h"
#include "domain/documents/document_events.h"
#include "domain/matters/matter_details.h"
#include "infra/projection/rebuild.h"
#include "infra/repository/documents.h"
#include "jsonio/value.h"
#include "lib/live_runs.h"
#include "lib/stopped_runs.h"
#include "pdf_fixtures.h"
#include "pdf_scans.h"
#include "support/answers.h"
#include "support/backend.h"
#include "support/document_fixtures.h"
#include "support/scoped_env.h"
#include "stream_faults.h"
#include "tavix_llm_testing/fake_model_client.h"
#include "tavix_llm_testing/fake_provider.h"
#include "test_support/scratch_dir.h"
#include "zoret-sql/event_db.h"

namespace qlmr::commands {
namespace {

using testing::error_of;

namespace fs = std::filesystem;
using domain::Paragraph;
using tavix::llm::ModelRequest;
using tavix::llm::ToolError;
using tavix::llm::testing::FakeModelClient;
using tavix::protocol::ToolErrorKind;

// The id a command answered with.
[[nodiscard]] ids::Uuid answered_id(const Answer& answer) {
    // ASSERT macros return void and cannot be used in a function that gives a value, so failures
    // are added by hand and a default id is returned. The test then goes on and may report further
    // failures that follow from this one.
    if (!answer) {
        ADD_FAILURE() << answer.error();
        return {};
    }
    // The answer is JSON, so the id arrives as a quoted string and has to be parsed as JSON before
    // it can be parsed as an id.
    auto value = jsonio::parse(*answer);
    if (!value) {
        ADD_FAILURE() << *answer;
        return {};
    }
    auto id = ids::Uuid::parse_hyphenated(value->text());
    EXPECT_TRUE(id) << *answer;
    return id ? *id : ids::Uuid();
}

// The index runs through the whole document and does not start again on a new page. Page 0 is what
// the tests expect when the page is not known. The clause number is left empty even for a line
// such as "1. The landlord lets the premises.", since a transcript is expected without one.
[[nodiscard]] Paragraph paragraph(std::uint32_t page, std::uint32_t index, std::string text) {
    return Paragraph{.page = page, .index = index, .clause_number = std::nullopt, .text = std::move(text)};
}

// The picture a page request carries, as base64; empty for any other request.
[[nodiscard]] std::string picture_of(const ModelRequest& request) {
    // A whole-file request also has two messages, so the count alone does not tell the two apart:
    // its first part is an embedded PDF and no image, which ends in the empty string below.
    if (request.messages.size() != 2) return {};
    const auto* block = std::get_if<tavix::protocol::ContentBlock>(&request.messages[1].parts.at(0));
    const auto* image = block != nullptr ? std::get_if<tavix::protocol::ImageContent>(block) : nullptr;
    return image != nullptr ? image->data : std::string();
}

// Holds one backend, one folder and at most one matter for a test, so documents made in the same
// test share them. The usual order is extracted, route_reading_to, ocr, then extraction or
// event_count to see what was kept.
class OcrDocument : public ::testing::Test {
protected:
    [[nodiscard]] const AppState& state() const { return backend_.state(); }

    // A matter whose folder holds the file, attached and extracted.
    [[nodiscard]] ids::Uuid extracted(const std::string& name, const std::string& bytes) {
        // Extraction answers through a callback. The callback refers to the promise on this stack
        // frame, so the method must wait for the answer before it returns.
        const ids::Uuid id = attached(name, bytes);
        std::promise<Answer> answered;
        auto answer = answered.get_future();
        extract_document(state(), id, Completion([&](Answer a) { answered.set_value(std::move(a)); }));
        EXPECT_TRUE(answer.get());
        return id;
    }

    // Leaves the document without an extraction, which one refusal test needs. The file has the
    // document's name in the shared folder, so a second call with the same name would overwrite
    // the first one's bytes; tests that loop number their names for this reason.
    [[nodiscard]] ids::Uuid attached(const std::string& name, const std::string& bytes) {
        testing::write_bytes(folder_.path() / name, bytes);
        // The matter is made on the first call and kept for later ones. Its folder is trusted in
        // the same step, before the first document is attached from it.
        if (!matter_) {
            auto created = create_matter(
                state(),
                domain::matters::NewMatter{
                    "Warehouse lease", "Harbour Foods Ltd", domain::Jurisdiction::GbEw, {domain::Jurisdiction::GbEw}});
            matter_ = answered_id(created);
            testing::ask_ok<void>(state(), [&](actors::command::Reply<void> reply) -> actors::command::CommandMessage {
                return actors::command::message::TrustMatterDirectory{
                    .matter_id = *matter_, .path = folder_.path().string(), .reply = std::move(reply)};
            });
        }
        return answered_id(attach_document(state(), *matter_, name));
    }

    // A failed ASSERT leaves this method but not the test that called it. The provider and model
    // given here come back in a transcript's engine as "provider/model".
    void route_reading_to(const std::string& provider, const std::string& model) {
        ASSERT_TRUE(set_role_selection(state(), domain::ModelRole::Reading,
                                       domain::settings::ProviderSelection{provider, model}));
    }

    // The client is handed over whatever the selection says, so the routed provider does not
    // choose the fake. What the fake can carry, and what it answers, is settled where the test
    // builds it.
    [[nodiscard]] Answer ocr(const ids::Uuid& id, const std::shared_ptr<FakeModelClient>& client) {
        return ocr_document_with(
            state(), pool_, id,
            [client](const RequiredSelection&) -> std::expected<tavix::llm::SharedModelClient, std::string> {
                return client;
            });
    }

    // Reads the row of the read model and not the event log. The two can differ, and one test
    // makes them differ on purpose.
    [[nodiscard]] std::optional<domain::Extraction> extraction(const ids::Uuid& id) const {
        auto found = infra::repository::find_document(*state().read_pool, id);
        // The lookup has two layers: the query may fail, or it may succeed and find no document.
        // Both fail the test here, while a document that has not been extracted gives an empty
        // result without a failure.
        EXPECT_TRUE(found && *found);
        return found && *found ? (**found).extraction : std::nullopt;
    }

    // Fails the test when the outcome is anything but a transcript, so an empty list without a
    // failure means a transcript with no paragraphs. The paragraphs are copied out because the
    // pointer looks into a local.
    [[nodiscard]] std::vector<Paragraph> ocr_paragraphs(const ids::Uuid& id) const {
        auto recorded = extraction(id);
        const auto* ocr = recorded ? std::get_if<domain::ExtractionOutcome::Ocr>(&recorded->outcome.value) : nullptr;
        EXPECT_NE(ocr, nullptr);
        return ocr != nullptr ? ocr->paragraphs : std::vector<Paragraph>{};
    }

    // Counts the events of this one document's stream. Tests compare the count before and after a
    // reading to show that nothing was recorded, which the row alone could not show.
    [[nodiscard]] std::size_t event_count(const ids::Uuid& id) const {
        auto rows = state().event_log->fetch_stream_rows(domain::documents::document_stream_id(id),
                                                         zoret::sql::VersionRange::all());
        EXPECT_TRUE(rows);
        return rows ? rows->size() : 0;
    }

    // Members are built in this order and destroyed in reverse, so the environment is in place
    // before the backend starts and outlasts it, and the pool goes before the folder and the
    // backend.
    testing::ScopedEnv env_;
    testing::TestBackend backend_;
    test_support::ScratchDir folder_;
    runtime::BlockingPool pool_{16};
    // Empty until the first attached file creates the matter.
    std::optional<ids::Uuid> matter_;
};

// Points into the extraction passed in, so the result lasts as long as that object. A temporary
// will do where the pointer is used up within the same expression, as in the null checks. Unlike
// ocr_paragraphs, it gives null for another outcome without failing the test.
[[nodiscard]] const domain::ExtractionOutcome::Ocr* ocr_of(const std::optional<domain::Extraction>& extraction) {
    return extraction ? std::get_if<domain::ExtractionOutcome::Ocr>(&extraction->outcome.value) : nullptr;
}

// A two-page bulletin read whole gave every paragraph page 1.
TEST_F(OcrDocument, AClientThatReadsPdfsGetsTheWholeFileInOneRequestAndEachParagraphItsPage) {
    // The scan has three pages and the reply leaves the second blank, to keep the page count apart
    // from the pages that have text.
    const std::string scan = extraction::testing::scan_pdf({{"LEASE"}, {"page two"}, {"page three"}});
    const ids::Uuid id = extracted("Scanned lease.pdf", scan);
    route_reading_to("anthropic", "claude-opus-4-8");
    // The reply mixes indents, a trailing carriage return, blank lines and a page of spaces. Lines
    // are trimmed and blank ones dropped, so page 1 gives paragraphs 0 and 1, page 2 gives none
    // and "Signed" on page 3 is paragraph 2. The final true makes this a client that carries PDFs.
    auto client = std::make_shared<FakeModelClient>(
        [](const ModelRequest&) -> std::expected<std::string, ToolError> {
            return "<<<PAGE 1>>>\n  LEASE AGREEMENT \r\n\n\t1. The landlord lets the premises.\n<<<PAGE 2>>>\n   \n"
                   "<<<PAGE 3>>>\nSigned";
        },
        true);

    // error_of shows a success as "<ok>" followed by the answer, here JSON null. The check stops
    // the test on failure, since the lines below need a recorded transcript.
    ASSERT_EQ(error_of(ocr(id, client)), "<ok> null");

    const auto requests = client->requests();
    ASSERT_EQ(requests.size(), 1U);
    // The request is compared as a whole, so an extra message or part would show. The system text
    // asks for page marks, with the page count 3, because the single reply must say where each
    // page begins.
    const ModelRequest expected{
        .label = "ocr-" + id.to_string(),
        .messages = {
            {tavix::llm::MessageRole::System,
             {tavix::llm::text_part(std::string(domain::transcription_prompt) + "\n\n" +
                                    domain::page_marks_request(3))}},
            {tavix::llm::MessageRole::User,
             {tavix::protocol::EmbeddedResource{
                 .resource = tavix::protocol::BlobResourceContents{.uri = "Scanned lease.pdf",
                                                                   .mime_type = "application/pdf",
                                                                   .blob = to_base64(scan),
                                                                   .meta = {}},
                 .annotations = {},
                 .meta = {}}}},
        }};
    EXPECT_EQ(requests[0], expected);

    const auto recorded = extraction(id);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->page_count, 3U);  // the scan's, not the transcript's
    EXPECT_EQ(recorded->outcome,
              (domain::ExtractionOutcome{domain::ExtractionOutcome::Ocr{
                  .paragraphs = {paragraph(1, 0, "LEASE AGREEMENT"),
                                 paragraph(1, 1, "1. The landlord lets the premises."), paragraph(3, 2, "Signed")},
                  .engine = "anthropic/claude-opus-4-8",
                  .mean_confidence = std::nullopt}}));

    // Read once; a second run finds text.
    EXPECT_EQ(error_of(ocr(id, client)), "only a scan can be read — this document already has text");
}

// The pictures of `count` pages, each showing its number, and the replies that read them.
[[nodiscard]] std::pair<std::vector<std::string>, std::vector<std::string>> numbered_pages(int count) {
    // The texts differ from page to page so that the pictures differ too: the fakes look a page up
    // by its picture and could not tell two equal ones apart. The picture says "page 2" and the
    // reply "Page 2".
    std::pair<std::vector<std::string>, std::vector<std::string>> pages;
    for (int page = 1; page <= count; ++page) {
        pages.first.push_back(extraction::testing::text_jpeg({"page " + std::to_string(page)}));
        pages.second.push_back("Page " + std::to_string(page));
    }
    return pages;
}

// Answers each page from what its picture shows, failing the pages listed; a client that
// carries PDFs when given the whole file's reply.
[[nodiscard]] std::shared_ptr<FakeModelClient> page_reader(const std::vector<std::string>& jpegs,
                                                           const std::vector<std::string>& replies,
                                                           std::map<std::size_t, std::string> failing = {},
                                                           std::optional<std::string> whole = std::nullopt) {
    // Pages are keyed by picture and numbered from 0, and so are the keys of `failing`: an entry
    // for 2 fails page 3. If two pictures were equal, emplace would keep the first and both would
    // be answered as that page.
    std::map<std::string, std::size_t> page_of;
    for (std::size_t i = 0; i < jpegs.size(); ++i) page_of.emplace(to_base64(jpegs[i]), i);
    const bool carries_pdf = whole.has_value();
    // Everything is captured by copy because the client outlives this call and answers from the
    // reading's worker threads.
    return std::make_shared<FakeModelClient>(
        [page_of, replies, failing, whole](const ModelRequest& request) -> std::expected<std::string, ToolError> {
            // A whole-file request has an empty picture, which is not in the map, so it gets the
            // whole reply if there is one. Without one it is answered with an error.
            auto found = page_of.find(picture_of(request));
            if (found == page_of.end() && whole) return *whole;
            if (found == page_of.end()) return std::unexpected(ToolError{ToolErrorKind::Other, "not a page picture"});
            // A failing page answers at once, ahead of the delay below. With three pages the
            // others wait 15, 10 and 5 ms, so page 3 tends to come back first.
            if (auto failed = failing.find(found->second); failed != failing.end()) {
                return std::unexpected(ToolError{ToolErrorKind::Other, failed->second});
            }
            // Later pages answer first, so the order cannot come from the replies.
            std::this_thread::sleep_for(std::chrono::milliseconds(5 * (page_of.size() - found->second)));
            return replies[found->second];
        },
        carries_pdf);
}

[[nodiscard]] std::size_t whole_file_requests(const FakeModelClient& client) {
    // A request without a page picture counts as one for the whole file.
    const auto requests = client.requests();
    return static_cast<std::size_t>(
        std::ranges::count_if(requests, [](const ModelRequest& request) { return picture_of(request).empty(); }));
}

// A whole transcript whose marks did not tally was kept with its marks as paragraphs
// ("<<<PAGE 1000000000>>>" reached chat and tables), and a skipped page was not named missing.
TEST_F(OcrDocument, AWholeTranscriptWhoseMarksDoNotTallyIsReadAgainPageByPage) {
    // The page replies say "Page 1" where the whole transcripts say "One", so the paragraphs show
    // which of the two readings was kept.
    const auto [jpegs, replies] = numbered_pages(3);
    int scans = 0;
    // Each transcript breaks the marks in one way for a scan of three pages. Marks tally when they
    // run 1, 2, 3 with nothing before the first; the malformed one has spaces inside the brackets,
    // so page 2 goes without a proper mark.
    for (const std::string_view whole : {
             "<<<PAGE 1>>>\nOne\n<<<PAGE 3>>>\nThree",                              // a page skipped
             "<<<PAGE 1>>>\nOne\n<<<PAGE 1000000000>>>\nTwo\n<<<PAGE 3>>>\nThree",  // out of range
             "<<<PAGE 1>>>\nOne\n<<<PAGE 1>>>\nTwo\n<<<PAGE 3>>>\nThree",           // repeated
             "<<<PAGE 2>>>\nTwo\n<<<PAGE 1>>>\nOne\n<<<PAGE 3>>>\nThree",           // out of order
             "<<<PAGE 1>>>\nOne\n<<< PAGE 2 >>>\nTwo\n<<<PAGE 3>>>\nThree",         // malformed
             "NEWS\n<<<PAGE 1>>>\nOne\n<<<PAGE 2>>>\nTwo\n<<<PAGE 3>>>\nThree",     // text before the first
         }) {
        SCOPED_TRACE(whole);
        // A scan that has been read in full is refused a second time, so each transcript gets a
        // document of its own under a numbered name.
        const ids::Uuid id =
            extracted("Scan " + std::to_string(++scans) + ".pdf", extraction::testing::jpeg_pages_pdf(jpegs));
        route_reading_to("anthropic", "claude-reader");
        auto client = page_reader(jpegs, replies, {}, std::string(whole));

        ASSERT_EQ(error_of(ocr(id, client)), "<ok> null");
        // One request for the whole file and three for its pages. The whole file is not asked for
        // again.
        EXPECT_EQ(client->requests().size(), 4U);
        EXPECT_EQ(whole_file_requests(*client), 1U);
        const auto recorded = extraction(id);
        ASSERT_NE(ocr_of(recorded), nullptr);
        EXPECT_EQ(
            ocr_of(recorded)->paragraphs,
            (std::vector<Paragraph>{paragraph(1, 0, "Page 1"), paragraph(2, 1, "Page 2"), paragraph(3, 2, "Page 3")}));
        EXPECT_TRUE(ocr_of(recorded)->missing_pages.empty());
        EXPECT_FALSE(ocr_of(recorded)->pages_unknown);
    }
}

// A two-page bulletin read whole gave every paragraph page 1.
TEST_F(OcrDocument, AWholeTranscriptWhoseMarksDoNotTallyIsKeptAsFarAsTheyPlaceItWhenNoPageCanBeReadApart) {
    // Here the whole reply is doubtful and the page requests fail as well, so the transcript in
    // hand is kept with as much of its paging as the marks support.
    const auto [jpegs, replies] = numbered_pages(3);
    int scans = 0;
    // The last two fields are the two ways of saying what is not known: pages named as missing
    // when the marks can still be followed, or the paging given up altogether.
    struct Case {
        std::string_view whole;
        std::vector<Paragraph> paragraphs;
        std::vector<std::uint32_t> missing;
        bool pages_unknown;
    };
    // Marks 1 and 3 rise and stay within three pages, so the text keeps its pages and page 2 is
    // named missing. Text before the first mark, or a mark of 1000000000 in a three-page scan,
    // leaves the paging in doubt: every paragraph then gets page 0, pages_unknown is set and no
    // page is named. In all rows the marks themselves are gone from the paragraphs.
    for (const auto& [whole, paragraphs, missing, pages_unknown] : std::vector<Case>{
             {"<<<PAGE 1>>>\nOne\n<<<PAGE 3>>>\nThree", {paragraph(1, 0, "One"), paragraph(3, 1, "Three")}, {2}, false},
             {"NEWS\n<<<PAGE 2>>>\nmore news", {paragraph(0, 0, "NEWS"), paragraph(0, 1, "more news")}, {}, true},
             {"<<<PAGE 1>>>\nOne\n<<<PAGE 1000000000>>>\nTwo",
              {paragraph(0, 0, "One"), paragraph(0, 1, "Two")},
              {},
              true},
         }) {
        SCOPED_TRACE(whole);
        const ids::Uuid id =
            extracted("Scan " + std::to_string(++scans) + ".pdf", extraction::testing::jpeg_pages_pdf(jpegs));
        route_reading_to("gemini", "gemini-reader");
        // The keys 0, 1 and 2 fail all three pages, so the whole reply is the sole text the
        // reading gets.
        auto client =
            page_reader(jpegs, replies, {{0, "gemini: HTTP 503"}, {1, "gemini: HTTP 503"}, {2, "gemini: HTTP 503"}},
                        std::string(whole));

        ASSERT_EQ(error_of(ocr(id, client)), "<ok> null");
        // The three page requests were tried after the whole file, even though none of them gave
        // text.
        EXPECT_EQ(client->requests().size(), 4U);
        const auto recorded = extraction(id);
        ASSERT_NE(ocr_of(recorded), nullptr);
        EXPECT_EQ(ocr_of(recorded)->paragraphs, paragraphs);
        EXPECT_EQ(ocr_of(recorded)->missing_pages, missing);
        EXPECT_EQ(ocr_of(recorded)->pages_unknown, pages_unknown);
        // When the paging is unknown there is no page to ask for again, so this applies to the
        // first row alone.
        if (!missing.empty()) {
            // The page the marks skipped is read on its own by the next run.
            auto next = page_reader(jpegs, replies);
            ASSERT_EQ(error_of(ocr(id, next)), "<ok> null");
            // A single request goes out, for jpegs[1], which is page 2. Its text is put between
            // the kept pages and "Three" moves from index 1 to index 2.
            ASSERT_EQ(next->requests().size(), 1U);
            EXPECT_EQ(picture_of(next->requests()[0]), to_base64(jpegs[1]));
            EXPECT_EQ(ocr_paragraphs(id), (std::vector<Paragraph>{paragraph(1, 0, "One"), paragraph(2, 1, "Page 2"),
                                                                  paragraph(3, 2, "Three")}));
        }
    }
}

// A 150-page scan was refused whole and the reading failed outright.
TEST_F(OcrDocument, AScanBeyondWhatTheProviderTakesWholeIsReadPageByPageWithoutAskingForIt) {
    // A client that states its limits is not sent a file beyond them. The reading goes straight to
    // the pages and no request is spent on a refusal.
    const auto [jpegs, replies] = numbered_pages(3);
    int scans = 0;
    const std::string pdf = extraction::testing::jpeg_pages_pdf(jpegs);
    // `whole_requests` is 0 when a limit rules the whole file out and 1 when the file fits.
    struct Case {
        const char* name;
        tavix::llm::DocumentLimits limits;
        std::size_t whole_requests;
    };
    // Three pages against a limit of 2 is too many, while a limit of exactly 3 still fits. Base64
    // turns 3 bytes into 4, so a byte limit equal to the file's own size is passed by a third;
    // twice the size leaves room for the encoding and the rest of the request.
    for (const auto& [name, limits, whole_requests] : std::vector<Case>{
             {"too many pages", {.pdf_pages = 2, .request_bytes = {}}, 0},
             // the base64 of the file alone is past the limit
             {"too many bytes", {.pdf_pages = 100, .request_bytes = pdf.size()}, 0},
             {"within both", {.pdf_pages = 3, .request_bytes = pdf.size() * 2}, 1},
         }) {
        SCOPED_TRACE(name);
        const ids::Uuid id = extracted("Scan " + std::to_string(++scans) + ".pdf", pdf);
        route_reading_to("anthropic", "claude-reader");
        // The whole reply and the page replies give the same paragraphs, so the request counts are
        // what tells the two ways apart.
        auto client =
            page_reader(jpegs, replies, {}, "<<<PAGE 1>>>\nPage 1\n<<<PAGE 2>>>\nPage 2\n<<<PAGE 3>>>\nPage 3");
        client->set_document_limits(limits);

        ASSERT_EQ(error_of(ocr(id, client)), "<ok> null");
        EXPECT_EQ(whole_file_requests(*client), whole_requests);
        // One request when the whole file went out, otherwise one for each of the three pages.
        EXPECT_EQ(client->requests().size(), whole_requests == 1 ? 1U : 3U);
        EXPECT_EQ(ocr_paragraphs(id), (std::vector<Paragraph>{paragraph(1, 0, "Page 1"), paragraph(2, 1, "Page 2"),
                                                              paragraph(3, 2, "Page 3")}));
    }
}

TEST_F(OcrDocument, AClientThatCannotCarryPdfsReadsThePagePicturesInPageOrder) {
    // The replies have different shapes: two lines, nothing at all, and two lines with spaces and
    // a blank line between them.
    const std::vector<std::string> jpegs = {extraction::testing::text_jpeg({"LEASE"}),
                                            extraction::testing::text_jpeg({"Rent"}),
                                            extraction::testing::text_jpeg({"Signed"})};
    const ids::Uuid id = extracted("Scan.pdf", extraction::testing::jpeg_pages_pdf(jpegs));
    route_reading_to("openai", "gpt-5-chat-latest");
    // No whole reply is given, so page_reader builds a client that does not carry PDFs.
    auto client = page_reader(jpegs, {"LEASE\nbetween the parties", "", "  Signed  \n\nWitness"});

    ASSERT_EQ(error_of(ocr(id, client)), "<ok> null");

    const auto requests = client->requests();  // the refused first attempt never left
    ASSERT_EQ(requests.size(), 3U);
    // The requests may arrive in any order, so the loop checks what they have in common. The
    // prompt is the bare transcription prompt: a request for one page has no use for page marks.
    for (const auto& request : requests) {
        EXPECT_EQ(request.label, "ocr-" + id.to_string());
        ASSERT_EQ(request.messages.size(), 2U);
        EXPECT_EQ(request.messages[0],
                  (tavix::llm::RequestMessage{tavix::llm::MessageRole::System,
                                              {tavix::llm::text_part(std::string(domain::transcription_prompt))}}));
        const auto* block = std::get_if<tavix::protocol::ContentBlock>(&request.messages[1].parts.at(0));
        ASSERT_NE(block, nullptr);
        const auto* image = std::get_if<tavix::protocol::ImageContent>(block);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->mime_type, "image/jpeg");
    }
    // The empty reply for page 2 adds no paragraph and takes no index: page 1 ends at index 1 and
    // page 3 goes on at 2.
    EXPECT_EQ(ocr_paragraphs(id),
              (std::vector<Paragraph>{paragraph(1, 0, "LEASE"), paragraph(1, 1, "between the parties"),
                                      paragraph(3, 2, "Signed"), paragraph(3, 3, "Witness")}));
    const auto recorded = extraction(id);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(std::get<domain::ExtractionOutcome::Ocr>(recorded->outcome.value).engine, "openai/gpt-5-chat-latest");
}

TEST_F(OcrDocument, AFailedPageIsLeftOutAndTheOthersNumberOn) {
    const std::vector<std::string> jpegs = {
        extraction::testing::text_jpeg({"one"}), extraction::testing::text_jpeg({"two"}),
        extraction::testing::text_jpeg({"three"}), extraction::testing::text_jpeg({"four"})};
    const ids::Uuid id = extracted("Scan.pdf", extraction::testing::jpeg_pages_pdf(jpegs));
    route_reading_to("fireworks", "kimi");
    // The key 2 is page 3, as the failing pages are numbered from 0.
    auto client = page_reader(jpegs, {"One", "Two a\nTwo b", "Three", "Four"}, {{2, "fireworks: overloaded"}});

    ASSERT_EQ(error_of(ocr(id, client)), "<ok> null");
    // Page 2 fills two indexes, 1 and 2, and page 4 goes on at 3. The index closes over the lost
    // page while the page numbers keep the gap.
    EXPECT_EQ(ocr_paragraphs(id), (std::vector<Paragraph>{paragraph(1, 0, "One"), paragraph(2, 1, "Two a"),
                                                          paragraph(2, 2, "Two b"), paragraph(4, 3, "Four")}));
    const auto recorded = extraction(id);
    ASSERT_NE(ocr_of(recorded), nullptr);
    // A page that failed is named, which sets it apart from a blank one.
    EXPECT_EQ(ocr_of(recorded)->missing_pages, std::vector<std::uint32_t>{3});
}

// A 45-page scan was stored with 40 pages of text and a 10-page one whose 9 page requests
// failed as a one-page transcript, each as if whole, and a retry was refused.
TEST_F(OcrDocument, PagesNotReadAreNamedAndTheNextRunReadsOnlyThem) {
    // One run asks for at most 40 pages, so 45 pages need a second run even when nothing goes
    // wrong.
    const auto [jpegs, replies] = numbered_pages(45);
    const ids::Uuid id = extracted("Long scan.pdf", extraction::testing::jpeg_pages_pdf(jpegs));
    route_reading_to("openai", "gpt-5-chat-latest");
    // Page 3 fails, page 5 is cut at the output limit and page 7 refused.
    auto first = page_reader(jpegs, replies, {{2, "openai: HTTP 503"}});
    // Keyed by picture, like the replies: jpegs[4] is page 5 and jpegs[6] is page 7.
    std::map<std::string, tavix::llm::StopReason> stops = {{to_base64(jpegs[4]), tavix::llm::StopReason::MaxTokens},
                                                           {to_base64(jpegs[6]), tavix::llm::StopReason::Refusal}};
    // These pages still come back with text, and the stop reason alone makes them count as not
    // read. A half page or a refusal must not be stored as the page's words.
    first->set_stop([stops](const ModelRequest& request) {
        auto found = stops.find(picture_of(request));
        return found != stops.end() ? found->second : tavix::llm::StopReason::EndTurn;
    });

    ASSERT_EQ(error_of(ocr(id, first)), "<ok> null");
    // Failed, cut and refused pages count towards the 40 and are not asked for again in the same
    // run.
    EXPECT_EQ(first->requests().size(), 40U);
    auto recorded = extraction(id);
    ASSERT_NE(ocr_of(recorded), nullptr);
    // Pages 3, 5 and 7 were asked for without success, and 41 to 45 were not reached. The 37
    // paragraphs are the 40 pages asked for less those three.
    EXPECT_EQ(ocr_of(recorded)->missing_pages, (std::vector<std::uint32_t>{3, 5, 7, 41, 42, 43, 44, 45}));
    EXPECT_FALSE(ocr_of(recorded)->pages_unknown);
    EXPECT_EQ(ocr_of(recorded)->paragraphs.size(), 37U);
    // With page 3 missing, the third paragraph is page 4's, at index 2.
    EXPECT_EQ(ocr_of(recorded)->paragraphs[2], paragraph(4, 2, "Page 4"));
    EXPECT_EQ(recorded->page_count, 45U);

    auto second = page_reader(jpegs, replies);
    ASSERT_EQ(error_of(ocr(id, second)), "<ok> null");
    // Several requests run at once and their order is not fixed, so both lists are sorted before
    // they are compared. Equal lists also show that no page was asked for twice.
    std::vector<std::string> asked;
    for (const auto& request : second->requests()) asked.push_back(picture_of(request));
    std::vector<std::string> missing;
    for (const std::size_t page : {3U, 5U, 7U, 41U, 42U, 43U, 44U, 45U}) missing.push_back(to_base64(jpegs[page - 1]));
    std::sort(asked.begin(), asked.end());
    std::sort(missing.begin(), missing.end());
    EXPECT_EQ(asked, missing);
    recorded = extraction(id);
    ASSERT_NE(ocr_of(recorded), nullptr);
    EXPECT_TRUE(ocr_of(recorded)->missing_pages.empty());
    const auto& paragraphs = ocr_of(recorded)->paragraphs;
    ASSERT_EQ(paragraphs.size(), 45U);
    // The filled gaps shift the later indexes: page 4 moves from index 2 to 3, and in the end page
    // n sits at index n - 1.
    for (std::uint32_t i = 0; i < 45; ++i)
        EXPECT_EQ(paragraphs[i], paragraph(i + 1, i, "Page " + std::to_string(i + 1)));

    EXPECT_EQ(error_of(ocr(id, second)), "only a scan can be read — this document already has text");
}

// A page kept in the log but not in the row (its write failed) left the row a scan marked as being
// read: the next reading marked it again over the transcript, so the page paid for was lost, and
// read every page anew.
TEST_F(OcrDocument, WhatAReadingReadsAndMarksIsTheLogsEvenWhenTheRowLagsBehind) {
    // The log and the row are set apart on purpose here, to show which of them the next reading
    // goes by.
    const std::vector<std::string> jpegs = {extraction::testing::text_jpeg({"one"}),
                                            extraction::testing::text_jpeg({"two"})};
    const ids::Uuid id = extracted("Scan.pdf", extraction::testing::jpeg_pages_pdf(jpegs));
    route_reading_to("openai", "gpt-5-chat-latest");
    // The trigger aborts an update that would write a transcript to the row, while other updates
    // of the row still pass. The event is appended to the log all the same.
    ASSERT_TRUE(state().read_pool->execute(
        "CREATE TRIGGER transcripts_lost BEFORE UPDATE OF extraction_json ON documents "
        "WHEN NEW.extraction_json LIKE '%\"type\":\"ocr\"%' BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END",
        {}));
    // Page 1 is read and page 2 fails, so the log holds a transcript with one page missing. The
    // reading still answers with success although the row could not follow.
    ASSERT_EQ(error_of(ocr(id, page_reader(jpegs, {"One", "Two"}, {{1, "openai: HTTP 503"}}))), "<ok> null");
    ASSERT_EQ(ocr_of(extraction(id)), nullptr);  // the row is still the scan
    // Dropped before the second reading so that the row can take a transcript again.
    ASSERT_TRUE(state().read_pool->execute("DROP TRIGGER transcripts_lost", {}));

    auto again = page_reader(jpegs, {"One", "Two"});
    ASSERT_EQ(error_of(ocr(id, again)), "<ok> null");
    const auto requests = again->requests();
    // Had the reading gone by the row, which still shows an unread scan, both pages would have
    // been asked for.
    ASSERT_EQ(requests.size(), 1U);  // page 2 alone
    EXPECT_EQ(picture_of(requests[0]), to_base64(jpegs[1]));

    // What a relaunch's rebuild makes of the log.
    ASSERT_TRUE(infra::projection::rebuild_read_model(*state().event_log, *state().read_pool));
    // Page 1 comes from the first reading and page 2 from the second. Seeing both after the
    // rebuild shows that the second reading did not overwrite the first one's page in the log.
    EXPECT_EQ(ocr_paragraphs(id), (std::vector<Paragraph>{paragraph(1, 0, "One"), paragraph(2, 1, "Two")}));
    ASSERT_NE(ocr_of(extraction(id)), nullptr);
    EXPECT_TRUE(ocr_of(extraction(id))->missing_pages.empty());
}

TEST_F(OcrDocument, AScanWhosePageRequestsAllFailRecordsNothingAndFailsWithTheFirstError) {
    // The two pages fail with different errors, so the answer shows which one was taken.
    const std::vector<std::string> jpegs = {extraction::testing::text_jpeg({"one"}),
                                            extraction::testing::text_jpeg({"two"})};
    const ids::Uuid id = extracted("Scan.pdf", extraction::testing::jpeg_pages_pdf(jpegs));
    route_reading_to("openai", "gpt-5-chat-latest");
    // Counted after attaching and extracting, so that a later difference can come from the reading
    // alone.
    const std::size_t events = event_count(id);
    auto client = page_reader(jpegs, {"One", "Two"}, {{0, "openai: HTTP 503"}, {1, "openai: HTTP 500"}});

    // Page 1's error is the answer, and page 2's HTTP 500 is not mentioned.
    EXPECT_EQ(error_of(ocr(id, client)), "openai: HTTP 503");
    EXPECT_EQ(client->requests().size(), 2U);
    EXPECT_EQ(event_count(id), events);
    const auto kept = extraction(id);
    ASSERT_TRUE(kept);
    // The outcome is still the one a scan has before it is read, so it can be read again.
    EXPECT_TRUE(std::holds_alternative<domain::ExtractionOutcome::NoTextLayer>(kept->outcome.value));
}

TEST_F(OcrDocument, AWholeTranscriptCutAtTheOutputLimitIsReadAgainPageByPage) {
    // The whole reply carries both marks in good order and merely ends in "Tw". The stop reason is
    // what gives the cut away, since the marks alone would tally.
    const std::vector<std::string> jpegs = {extraction::testing::text_jpeg({"one"}),
                                            extraction::testing::text_jpeg({"two"})};
    const ids::Uuid id = extracted("Scan.pdf", extraction::testing::jpeg_pages_pdf(jpegs));
    route_reading_to("anthropic", "claude-reader");
    auto client = std::make_shared<FakeModelClient>(
        [&jpegs](const ModelRequest& request) -> std::expected<std::string, ToolError> {
            const std::string picture = picture_of(request);
            if (picture == to_base64(jpegs[0])) return "One";
            if (picture == to_base64(jpegs[1])) return "Two";
            return "<<<PAGE 1>>>\nOne\n<<<PAGE 2>>>\nTw";
        },
        true);
    // An empty picture means the whole file, so that reply is reported as cut and the page replies
    // as finished.
    client->set_stop([](const ModelRequest& request) {
        return picture_of(request).empty() ? tavix::llm::StopReason::MaxTokens : tavix::llm::StopReason::EndTurn;
    });

    ASSERT_EQ(error_of(ocr(id, client)), "<ok> null");
    // One for the whole file and two for the pages, whose text replaces the cut transcript.
    EXPECT_EQ(client->requests().size(), 3U);
    EXPECT_EQ(ocr_paragraphs(id), (std::vector<Paragraph>{paragraph(1, 0, "One"), paragraph(2, 1, "Two")}));
}

TEST_F(OcrDocument, AWholeTranscriptRefusedOrCutWithNoPageToReadAloneFailsAndRecordsNothing) {
    // The stop reason is given to every request of a row, so no request in it ends normally.
    struct Case {
        const char* name;
        std::string pdf;
        tavix::llm::StopReason stop;
        std::string_view message;
    };
    // The cut row uses a PDF whose pictures are not JPEG, so there is no page picture to fall back
    // on and the cut itself becomes the answer.
    for (const auto& [name, pdf, stop, message] : std::vector<Case>{
             {"refused", extraction::testing::scan_pdf({{"LEASE"}}), tavix::llm::StopReason::Refusal,
              "the model declined to answer"},
             {"cut, pictures no JPEG", extraction::testing::image_and_blank_pdf(), tavix::llm::StopReason::MaxTokens,
              "the answer was cut off at the model's output limit"},
         }) {
        SCOPED_TRACE(name);
        const ids::Uuid id = extracted(std::string(name) + ".pdf", pdf);
        route_reading_to("anthropic", "claude-reader");
        const std::size_t events = event_count(id);
        auto client = std::make_shared<FakeModelClient>(
            [](const ModelRequest&) -> std::expected<std::string, ToolError> { return "LEASE"; }, true);
        client->set_stop([stop](const ModelRequest&) { return stop; });
        // The client did return the text "LEASE", yet the reading fails: a refused or cut reply is
        // not kept as a transcript here.
        EXPECT_EQ(error_of(ocr(id, client)), message);
        EXPECT_EQ(event_count(id), events);
    }
}

TEST_F(OcrDocument, AStreamCutOrStalledAnywhereFailsTheReadAndRecordsNothing) {
    // These readings go over HTTP to a scripted server, so that a broken stream passes through the
    // real client.
    tavix::llm::testing::FakeProvider fake;
    const ids::Uuid id = extracted("Scan.pdf", extraction::testing::scan_pdf({{"LEASE"}}));
    route_reading_to("anthropic", "claude-reader");
    const std::size_t events = event_count(id);
    // The second piece holds a pound sign and a dash, which take two and three bytes in UTF-8, so
    // the text has places where a cut would split a character.
    const auto answer = testing::anthropic_answer({"LEASE AGREEMENT\n", "Rent \u00a3100 \u2014 monthly."});
    const std::uint32_t seed = testing::fault_seed();
    // The server's address and "/v1" make up the base, and the client adds "/messages", which is
    // the path scripted below.
    const ReadingClient client_for =
        [&fake](const RequiredSelection&) -> std::expected<tavix::llm::SharedModelClient, std::string> {
        return testing::impatient_client(fake.base_url() + "/v1");
    };
    // The same document serves for all faults. That works because a failed reading must leave it
    // an unread scan, and the checks in the loop make sure of it after each fault.
    for (const auto& fault : testing::stream_faults(answer, seed, 3)) {
        SCOPED_TRACE(fault.name);
        fake.script("POST", "/v1/messages", {fault.response});
        const Answer read = ocr_document_with(state(), pool_, id, client_for);
        ASSERT_FALSE(read);
        EXPECT_FALSE(read.error().empty());
        EXPECT_EQ(event_count(id), events);
        const auto kept = extraction(id);
        ASSERT_TRUE(kept);
        EXPECT_TRUE(std::holds_alternative<domain::ExtractionOutcome::NoTextLayer>(kept->outcome.value));
    }

    // The unbroken answer is then read on the same document, which shows that the failures before
    // it left nothing behind that would refuse a new reading.
    fake.script("POST", "/v1/messages", {tavix::llm::testing::FakeProvider::sse(answer)});
    ASSERT_EQ(error_of(ocr_document_with(state(), pool_, id, client_for)), "<ok> null");
    // The answer has no page marks, and for a scan of one page none are needed: both lines are
    // placed on page 1.
    EXPECT_EQ(ocr_paragraphs(id), (std::vector<Paragraph>{paragraph(1, 0, "LEASE AGREEMENT"),
                                                          paragraph(1, 1, "Rent \u00a3100 \u2014 monthly.")}));
}

TEST_F(OcrDocument, AtMostFourPageRequestsRunAtOnce) {
    // Ten pages are more than the limit of four, so a reading without a limit could go past it.
    const auto [jpegs, replies] = numbered_pages(10);
    const ids::Uuid id = extracted("Long scan.pdf", extraction::testing::jpeg_pages_pdf(jpegs));
    route_reading_to("openai", "gpt-5-chat-latest");
    auto client = page_reader(jpegs, replies);
    client->hold_until_at_once(2);

    ASSERT_EQ(error_of(ocr(id, client)), "<ok> null");
    // The upper bound is the limit itself. The lower bound shows that requests did overlap,
    // without which the upper one would hold for a reading that went page by page.
    EXPECT_LE(client->most_at_once(), 4);
    EXPECT_GE(client->most_at_once(), 2);
    const auto paragraphs = ocr_paragraphs(id);
    ASSERT_EQ(paragraphs.size(), 10U);
    // Later pages answer sooner in page_reader, so this order has to come from the page numbers
    // and not from the arrival of the replies.
    for (std::uint32_t i = 0; i < 10; ++i)
        EXPECT_EQ(paragraphs[i], paragraph(i + 1, i, "Page " + std::to_string(i + 1)));
}

// A 150-page scan read with Anthropic got "A maximum of 100 PDF pages may be provided" (or a
// 413) and the reading failed outright.
TEST_F(OcrDocument, AWholeFileTheProviderRefusesForItsSizeIsReadPageByPage) {
    struct Case {
        const char* name;
        tavix::llm::testing::ScriptedResponse refusal;
        std::string_view failure;  // empty: read page by page
    };
    int scans = 0;
    // Two of the rows are both HTTP 400 with the same error type and differ in their message
    // alone, so the status is not enough to decide whether the pages are worth trying.
    for (
        const auto& [name, refusal, failure] : std::vector<Case>{
            {"too many pages",
             tavix::llm::testing::FakeProvider::json(
                 400,
                 R"({"type":"error","error":{"type":"invalid_request_error","message":"A maximum of 100 PDF pages may be provided."}})"),
             ""},
            {"too many bytes",
             tavix::llm::testing::FakeProvider::json(
                 413,
                 R"({"type":"error","error":{"type":"request_too_large","message":"Request exceeds the maximum allowed number of bytes."}})"),
             ""},
            {"another refusal",
             tavix::llm::testing::FakeProvider::json(
                 400, R"({"type":"error","error":{"type":"invalid_request_error","message":"messages.0: invalid"}})"),
             "Anthropic turned the request down (HTTP 400) — its reason is in the log"},
        }) {
        SCOPED_TRACE(name);
        // A new server for each row, so that the requests counted below belong to that row.
        tavix::llm::testing::FakeProvider fake;
        // The general script answers with text, and the one for bodies holding "application/pdf"
        // answers with the refusal. The whole file is thus turned down while the page pictures are
        // read.
        fake.script("POST", "/v1/messages",
                    {tavix::llm::testing::FakeProvider::sse(testing::anthropic_answer({"Rent is due."}))});
        fake.script_for("POST", "/v1/messages", "application/pdf", {refusal});
        const ids::Uuid id = extracted("Scan " + std::to_string(++scans) + ".pdf",
                                       extraction::testing::scan_pdf({{"Rent is due."}, {"Rent is due."}}));
        route_reading_to("anthropic", "claude-reader");
        const ReadingClient client_for =
            [&fake](const RequiredSelection&) -> std::expected<tavix::llm::SharedModelClient, std::string> {
            return testing::impatient_client(fake.base_url() + "/v1");
        };

        const Answer read = ocr_document_with(state(), pool_, id, client_for);
        const auto requests = fake.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_NE(requests[0].body.find("application/pdf"), std::string::npos);
        if (!failure.empty()) {
            EXPECT_EQ(error_of(read), failure);
            // A refusal that is not about size ends the reading after one request, as sending the
            // pages would not answer the complaint.
            EXPECT_EQ(requests.size(), 1U);
            continue;
        }
        ASSERT_EQ(error_of(read), "<ok> null");
        // The refused whole file, then one request for each of the two pages.
        ASSERT_EQ(requests.size(), 3U);
        // Starts at 1 because request 0 is the whole file. The others must carry a picture and no
        // PDF.
        for (std::size_t i = 1; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].body.find("application/pdf"), std::string::npos);
            EXPECT_NE(requests[i].body.find("image/jpeg"), std::string::npos);
        }
        EXPECT_EQ(ocr_paragraphs(id),
                  (std::vector<Paragraph>{paragraph(1, 0, "Rent is due."), paragraph(2, 1, "Rent is due.")}));
    }
}

// Polls until `probe` gives a value; a guard, not a pace: under the sanitizers on a busy
// machine a step takes well under a second.
template <class Probe>
[[nodiscard]] auto wait_for(Probe probe) -> decltype(probe()) {
    // When the time is up the last empty value is returned and the test goes on, so a caller that
    // needs the value must check it. The probe runs at least once, and its result must convert to
    // bool.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (true) {
        auto seen = probe();
        if (seen || std::chrono::steady_clock::now() > until) return seen;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Numbers pages from 0, as page_reader does. The tests look pages up with at(), which throws for a
// request without a known picture.
[[nodiscard]] std::map<std::string, std::size_t> pages_by_picture(const std::vector<std::string>& jpegs) {
    std::map<std::string, std::size_t> page_of;
    for (std::size_t i = 0; i < jpegs.size(); ++i) page_of.emplace(to_base64(jpegs[i]), i);
    return page_of;
}

// An OCR run killed after 28 of 40 paid pages kept none.
TEST_F(OcrDocument, EachPageIsRecordedAsItsReplyComesInAndASecondReadingIsRefusedMeanwhile) {
    // Six pages with four requests at once: pages 1 to 3 answer straight away, page 4 looks at
    // what has been recorded, and pages 5 and 6 are held until it has looked.
    const auto [jpegs, replies] = numbered_pages(6);
    const ids::Uuid id = extracted("Long scan.pdf", extraction::testing::jpeg_pages_pdf(jpegs));
    route_reading_to("openai", "gpt-5-chat-latest");
    const auto page_of = pages_by_picture(jpegs);
    // Set by page 4's reply and waited on by those of pages 5 and 6, which may run on different
    // threads, hence the shared future.
    std::promise<void> observed;
    const std::shared_future<void> page_four_saw = observed.get_future().share();
    // Both are written on the worker thread that answers page 4 and read here after the reading
    // has returned.
    std::optional<domain::ExtractionOutcome::Ocr> during;
    std::string second_reading;
    auto client = std::make_shared<FakeModelClient>(
        [&](const ModelRequest& request) -> std::expected<std::string, ToolError> {
            const std::size_t page = page_of.at(picture_of(request));
            // Index 3 is page 4.
            if (page == 3) {
                // Page 4 answers once the first three are in the read model, before any later page.
                during = wait_for([&]() -> std::optional<domain::ExtractionOutcome::Ocr> {
                    const auto recorded = extraction(id);
                    const auto* ocr = ocr_of(recorded);
                    // Missing pages of exactly 4, 5 and 6 mean that the first three are recorded
                    // and nothing later is. Until then the probe gives nothing and is run again.
                    if (ocr == nullptr || ocr->missing_pages != std::vector<std::uint32_t>{4, 5, 6})
                        return std::nullopt;
                    return *ocr;
                });
                // Started from within a reply of the first reading, so that one is certainly still
                // running. It has to be refused at once, since the first cannot finish while this
                // reply waits.
                second_reading = error_of(ocr(id, page_reader(jpegs, replies)));
                // Releases pages 5 and 6. It comes after the second reading, so the state that
                // reading met was still the half-read one.
                observed.set_value();
            } else if (page > 3) {
                (void)page_four_saw.wait_for(std::chrono::minutes(5));
            }
            return replies[page];
        },
        false);

    ASSERT_EQ(error_of(ocr(id, client)), "<ok> null");
    // Empty if the wait above ran out, in which case the lines below would have nothing to look
    // at.
    ASSERT_TRUE(during);
    EXPECT_EQ(during->paragraphs, (std::vector<Paragraph>{paragraph(1, 0, "Page 1"), paragraph(2, 1, "Page 2"),
                                                          paragraph(3, 2, "Page 3")}));
    EXPECT_EQ(during->engine, "openai/gpt-5-chat-latest");
    EXPECT_EQ(second_reading, "this scan is being read already — wait for that reading to finish");
    const auto recorded = extraction(id);
    ASSERT_NE(ocr_of(recorded), nullptr);
    EXPECT_TRUE(ocr_of(recorded)->missing_pages.empty());
    EXPECT_EQ(ocr_of(recorded)->paragraphs.size(), 6U);
    EXPECT_EQ(recorded->page_count, 6U);
    // Each page was asked for once, and recording them one by one cost no further requests.
    EXPECT_EQ(client->requests().size(), 6U);
    // Read whole, it is read no more.
    EXPECT_EQ(error_of(ocr(id, client)), "only a scan can be read — this document already has text");
}

TEST_F(OcrDocument, AStoppedReadingKeepsThePagesReadAndSaysSo) {
    // Page 1 is read, page 2's reply brings about the stop, and the pages in flight then fail as
    // cancelled ones do.
    const auto [jpegs, replies] = numbered_pages(6);
    const ids::Uuid id = extracted("Long scan.pdf", extraction::testing::jpeg_pages_pdf(jpegs));
    route_reading_to("openai", "gpt-5-chat-latest");
    const auto page_of = pages_by_picture(jpegs);
    // Written by the thread that answers page 2 and polled by those of the other pages, hence
    // atomic.
    std::atomic<bool> stopped = false;
    const ToolError cancelled{.text = std::string(tavix::llm::cancelled_text)};
    auto client = std::make_shared<FakeModelClient>(
        [&](const ModelRequest& request) -> std::expected<std::string, ToolError> {
            const std::size_t page = page_of.at(picture_of(request));
            // Page 1 answers without waiting, because page 2 does not stop the run until it sees
            // that page recorded.
            if (page == 0) return replies[0];
            if (page == 1) {
                // The lawyer stops once the first page is kept.
                (void)wait_for([&] { return ocr_of(extraction(id)) != nullptr; });
                // A run is stopped by its document's id. The flag is set after the stop has been
                // answered, so no other page fails before the run is known to be stopped.
                EXPECT_EQ(stop_run(state(), id), Answer("null"));
                stopped = true;
            }
            (void)wait_for([&] { return stopped.load(); });
            return std::unexpected(cancelled);
        },
        false);

    // The sentence speaks of one page because one was kept. The cancelled requests' own error is
    // not what the lawyer is told.
    EXPECT_EQ(error_of(ocr(id, client)),
              "stopped \u2014 the page read so far is kept; read the scan again for the rest");
    // The four asked at first, and one more the worker that read page 1 may have taken before
    // the stop; none after it.
    EXPECT_LE(client->requests().size(), 5U);
    const auto recorded = extraction(id);
    ASSERT_NE(ocr_of(recorded), nullptr);
    EXPECT_EQ(ocr_of(recorded)->paragraphs, (std::vector<Paragraph>{paragraph(1, 0, "Page 1")}));
    // The five pages without text are all named, whether they were cancelled or not asked for, so
    // a later reading can take them up.
    EXPECT_EQ(ocr_of(recorded)->missing_pages, (std::vector<std::uint32_t>{2, 3, 4, 5, 6}));
    // The run must be off the live list once the reading has returned, or the advice to read the
    // scan again would meet a refusal.
    EXPECT_FALSE(state().live_runs->is_live(id));
}

// A run went on paying for pages it could no longer keep.
TEST_F(OcrDocument, APageThatCannotBeRecordedStopsTheReadingBeforeAnotherPageIsAsked) {
    const auto [jpegs, replies] = numbered_pages(10);
    const ids::Uuid id = extracted("Long scan.pdf", extraction::testing::jpeg_pages_pdf(jpegs));
    route_reading_to("openai", "gpt-5-chat-latest");
    // Taken before the reading, as the last check counts the events added since.
    const std::size_t events = event_count(id);
    const auto page_of = pages_by_picture(jpegs);
    // True when the lookup succeeds and finds nothing. A failed query does not count as gone, and
    // the wait goes on.
    const auto gone = [&] {
        auto found = infra::repository::find_document(*state().read_pool, id);
        return found && !*found;
    };
    auto client = std::make_shared<FakeModelClient>(
        [&](const ModelRequest& request) -> std::expected<std::string, ToolError> {
            // Numbered from 0, so index 1 is page 2. Page 1 answers without waiting and is the
            // page that gets recorded.
            const std::size_t index = page_of.at(picture_of(request));
            if (index == 1) {
                // Page 2's reply removes the document once page 1 is kept; every later reply waits for that.
                (void)wait_for([&] { return ocr_of(extraction(id)) != nullptr; });
                // Detaching waits for page 1 to be recorded, so that exactly one page is kept
                // before the document goes.
                EXPECT_TRUE(detach_document(state(), id));
            } else if (index > 1) {
                (void)wait_for(gone);
            }
            return replies[index];
        },
        false);

    EXPECT_EQ(error_of(ocr(id, client)), "document was detached; a removed document is not extracted");
    // Pages 1 to 4, in flight when the document went, and page 5, taken once page 1 was kept.
    const auto requests = client->requests();
    // An upper bound and not an exact count, because the fifth page may or may not have been taken
    // by then. Without the stop all ten would have been asked for.
    EXPECT_LE(requests.size(), 5U);
    for (const auto& request : requests) EXPECT_LT(page_of.at(picture_of(request)), 5U);
    // Page 1 recorded, then the removal.
    EXPECT_EQ(event_count(id), events + 2);
}

// The disk full or the data folder read-only is said in the lawyer's words, as a table's run
// says it, whether the whole transcript or a page could not be kept.
TEST_F(OcrDocument, AFullOrReadOnlyDiskIsSaidInPlainWords) {
    // One page is enough, since the first attempt to record anything is what fails here.
    const std::string whole = extraction::testing::scan_pdf({{"LEASE"}});
    const std::vector<std::string> jpegs = {extraction::testing::text_jpeg({"LEASE"})};
    // `refusal` is what the interposed command path answers, and `words` is what the lawyer is
    // expected to read instead of the database's own message.
    struct Case {
        actors::CommandError refusal;
        std::string_view words;
    };
    for (const auto& [refusal, words] : std::initializer_list<Case>{
             {actors::CommandError(actors::CommandErrorKind::StorageFull, "database or disk is full"),
              "could not save the reading: the disk is full"},
             {actors::CommandError(actors::CommandErrorKind::StorageReadOnly, "attempt to write a readonly database"),
              "could not save the reading: the data folder is read-only"},
         }) {
        // Each refusal is tried on both ways of recording: a whole transcript is one command and a
        // page read apart is another.
        for (const bool by_pages : {false, true}) {
            SCOPED_TRACE(refusal.message + (by_pages ? " by pages" : " whole"));
            // The name takes in the way of reading and the refusal, so the four documents do not
            // share a file.
            const ids::Uuid id =
                extracted(by_pages ? "Pages " + refusal.message + ".pdf" : "Whole " + refusal.message + ".pdf",
                          by_pages ? extraction::testing::jpeg_pages_pdf(jpegs) : whole);
            route_reading_to(by_pages ? "openai" : "anthropic", by_pages ? "gpt-5-chat-latest" : "claude-opus-4-8");
            // The client decides which way is taken: page_reader without a whole reply cannot
            // carry PDFs, and the other client can.
            auto client = by_pages ? page_reader(jpegs, {"LEASE"})
                                   : std::make_shared<FakeModelClient>(
                                         [](const ModelRequest&) -> std::expected<std::string, ToolError> {
                                             return "<<<PAGE 1>>>\nLEASE";
                                         },
                                         true);
            // The interposer sees commands before they are carried out: an error it returns
            // becomes the command's answer, and an empty result lets the command through.
            const AppState through = testing::interposed(
                state(), [&](const actors::command::CommandMessage& m) -> std::optional<actors::CommandError> {
                    // A page read apart is recorded as that page alone.
                    if (std::holds_alternative<actors::command::message::RecordTranscribedPage>(m)) return refusal;
                    // An extraction is refused only when it records a transcript. Other outcomes
                    // go through the same command and are let past.
                    const auto* record = std::get_if<actors::command::message::RecordExtraction>(&m);
                    if (record == nullptr ||
                        !std::holds_alternative<domain::ExtractionOutcome::Ocr>(record->extraction.outcome.value)) {
                        return std::nullopt;
                    }
                    return refusal;
                });
            EXPECT_EQ(
                error_of(ocr_document_with(
                    through, pool_, id,
                    [client](const RequiredSelection&) -> std::expected<tavix::llm::SharedModelClient, std::string> {
                        return client;
                    })),
                words);
        }
    }
}

// A reading cut short by the end of the program once left no trace: after the relaunch the
// scan read "no text layer" as if it had never been asked.
TEST_F(OcrDocument, AScanIsMarkedWhileItIsReadAndALaunchAfterTheProgramEndedMidReadingSaysItStopped) {
    using Scan = domain::ExtractionOutcome::NoTextLayer;
    // The mark is part of the outcome a scan has before it is read, so the checks follow its two
    // fields, reading_since and reading_stopped.
    const ids::Uuid scan = extracted("Scan.pdf", extraction::testing::scan_pdf({{"LEASE"}}));
    const auto before = extraction(scan);
    ASSERT_TRUE(before && std::holds_alternative<Scan>(before->outcome.value));
    // A fresh copy of the scan's outcome, empty once the document has some other outcome such as a
    // transcript.
    const auto mark = [&] {
        auto now = extraction(scan);
        const auto* shown = now ? std::get_if<Scan>(&now->outcome.value) : nullptr;
        return shown != nullptr ? std::optional<Scan>(*shown) : std::nullopt;
    };

    // A reading that fails in this process is marked while it runs, and leaves the scan as it was.
    const Answer failed = with_reading_marked(state(), scan, [&]() -> Answer {
        // Looked at from inside the reading, the one time the mark should be there.
        EXPECT_TRUE(mark() && mark()->reading_since);
        return std::unexpected(std::string("timeout: the provider did not answer in time"));
    });
    EXPECT_EQ(error_of(failed), "timeout: the provider did not answer in time");
    // The whole extraction is compared, so the mark must be gone and no sign of a stop may be
    // left: an error in a program that goes on is not a stopped reading.
    EXPECT_EQ(extraction(scan), before);

    // The program ends mid-reading: the next launch finds the mark and records the scan stopped.
    (void)with_reading_marked(state(), scan, [&]() -> Answer {
        // Run inside the reading, while the mark still stands, which is what a new launch finds
        // after the program has ended. The error returned next must not undo what was recorded
        // here.
        fail_stopped_runs(state().command_actor, *state().read_pool, *state().clock);
        return std::unexpected(std::string("the program ended"));
    });
    // The start time is cleared and the stop noted, and this holds after with_reading_marked has
    // done its own tidying up.
    EXPECT_EQ(mark(), (Scan{.reading_since = std::nullopt, .reading_stopped = true}));
    EXPECT_EQ(extraction(scan)->page_count, before->page_count);
    // Another launch changes nothing more.
    const std::size_t events = event_count(scan);
    // The mark was cleared the first time, so a second pass finds nothing to record and adds no
    // event.
    fail_stopped_runs(state().command_actor, *state().read_pool, *state().clock);
    EXPECT_EQ(event_count(scan), events);

    // Read again, the scan takes its transcript and says nothing of the stop.
    route_reading_to("anthropic", "claude-opus-4-8");
    auto client = std::make_shared<FakeModelClient>(
        [](const ModelRequest&) -> std::expected<std::string, ToolError> { return "<<<PAGE 1>>>\nLEASE"; }, true);
    // The scan is read in the ordinary way under a mark, to show that an earlier stop does not
    // stand in the way of a new reading.
    ASSERT_EQ(error_of(with_reading_marked(state(), scan, [&] { return ocr(scan, client); })), "<ok> null");
    EXPECT_EQ(ocr_paragraphs(scan).size(), 1U);

    // A document that is no scan is read unmarked.
    const ids::Uuid text = extracted("Lease.pdf", testing::make_text_pdf({{"1. Definitions"}}));
    // The second document has text, so its reading is refused. The unchanged count below shows
    // that neither a mark nor its removal was recorded around the refusal.
    const std::size_t text_events = event_count(text);
    (void)with_reading_marked(state(), text, [&] { return ocr(text, client); });
    EXPECT_EQ(event_count(text), text_events);
}

// Two readings of one scan sent together: the one refused because the other was live once took
// the live one's mark off, and a program ended during that reading left no trace of it.
TEST_F(OcrDocument, AReadingRefusedWhileAnotherIsLiveLeavesTheLiveOnesMark) {
    using Scan = domain::ExtractionOutcome::NoTextLayer;
    // One page and a transcript whose mark tallies, so the reading that wins makes a single model
    // request.
    const ids::Uuid scan = extracted("Scan.pdf", extraction::testing::scan_pdf({{"LEASE"}}));
    route_reading_to("anthropic", "claude-opus-4-8");
    // `live` is set once the model is asked and `refused` once a reading is turned away. A promise
    // can be set only once, so the test also relies on one winner and one loser.
    std::promise<void> live;
    std::promise<void> refused;
    const std::shared_future<void> is_live = live.get_future().share();
    const std::shared_future<void> was_refused = refused.get_future().share();
    // Written by the reply on the live reading's side and read here at the end.
    std::atomic<bool> marked_while_live = false;
    // The live reading looks at the scan once the other has been refused.
    auto client = std::make_shared<FakeModelClient>(
        [&](const ModelRequest&) -> std::expected<std::string, ToolError> {
            // Holds the live reading open in its model request until the other has been refused,
            // so the look at the row falls after anything the refused one might have done to the
            // mark.
            live.set_value();
            (void)was_refused.wait_for(std::chrono::minutes(1));
            const auto now = extraction(scan);
            const auto* shown = now ? std::get_if<Scan>(&now->outcome.value) : nullptr;
            marked_while_live = shown != nullptr && shown->reading_since.has_value();
            return "<<<PAGE 1>>>\nLEASE";
        },
        true);
    // Both readings go through this, with the shared client. No test line calls
    // with_reading_marked here, yet the interposer below waits for a mark, so ocr_document_with
    // records it itself when its last argument is true.
    const auto reading = [&](const AppState& through) {
        Answer answer = ocr_document_with(
            through, pool_, scan,
            [client](const RequiredSelection&) -> std::expected<tavix::llm::SharedModelClient, std::string> {
                return client;
            },
            true);
        // Releases the live reading. The winner gets another answer and leaves the promise alone.
        if (error_of(answer) == scan_already_reading_message) refused.set_value();
        return answer;
    };
    // The second reading is sent as the first records its mark, and goes as far as it can.
    std::future<Answer> second;
    // The first reading's commands pass through here, and the second goes through the plain state,
    // so its own mark does not start a third.
    const AppState through =
        testing::interposed(state(), [&](const actors::command::CommandMessage& m) -> std::optional<std::string> {
            const auto* record = std::get_if<actors::command::message::RecordExtraction>(&m);
            const auto* shown = record != nullptr ? std::get_if<Scan>(&record->extraction.outcome.value) : nullptr;
            // Lets past whatever is not a mark being set. Once the second reading exists, later
            // marks pass too, so it is started once.
            if (shown == nullptr || !shown->reading_since || second.valid()) return std::nullopt;
            second = std::async(std::launch::async, [&] { return reading(state()); });
            // Holds the first reading's mark back until the second has either reached the model or
            // been answered. One of the two must happen, whichever reading wins, so the loop ends.
            while (is_live.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
                   second.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
            }
            return std::nullopt;
        });

    // Blocks until the first reading is done. By then the interposer has started the second, which
    // the next line checks before asking for its result.
    const std::string first = error_of(reading(through));
    ASSERT_TRUE(second.valid());
    const std::string other = error_of(second.get());
    // Either reading may win, so the two answers are compared without regard to order.
    EXPECT_EQ(std::multiset<std::string>({first, other}),
              std::multiset<std::string>({"<ok> null", std::string(scan_already_reading_message)}));
    // Would be false if the refused reading had cleared the mark on its way out.
    EXPECT_TRUE(marked_while_live);
    EXPECT_EQ(ocr_paragraphs(scan).size(), 1U);
}

TEST_F(OcrDocument, RefusalsLeaveTheDocumentAsItWas) {
    // Four kinds of document: a readable scan, one that has text, a scan whose pictures cannot be
    // sent, and one attached but not extracted.
    const ids::Uuid scan = extracted("Scan.pdf", extraction::testing::scan_pdf({{"LEASE"}}));
    const ids::Uuid text = extracted("Lease.pdf", testing::make_text_pdf({{"1. Definitions"}}));
    const ids::Uuid flate_pictures = extracted("Photo.pdf", extraction::testing::image_and_blank_pdf());
    const ids::Uuid never_extracted = attached("Later.pdf", extraction::testing::scan_pdf({{"LATER"}}));
    const ids::Uuid unknown = ids::Uuid::new_v4();
    // Clients that do not carry PDFs, so these readings go by page pictures.
    const auto answers = [](std::expected<std::string, ToolError> reply) {
        return std::make_shared<FakeModelClient>([reply](const ModelRequest&) { return reply; }, false);
    };
    const auto reads = answers("text");
    // Carries PDFs, so the timeout meets the request for the whole file.
    const auto times_out = std::make_shared<FakeModelClient>(
        [](const ModelRequest&) -> std::expected<std::string, ToolError> {
            return std::unexpected(ToolError{ToolErrorKind::Timeout, "the provider did not answer in time"});
        },
        true);

    // No model for the job yet.
    EXPECT_EQ(error_of(ocr(scan, reads)),
              "No model is set for reading scanned documents. Open Settings → Model access and route this job to a "
              "provider and model.");
    // Set after the first check, which needs the job to be without a model. The checks below would
    // otherwise stop at that same refusal.
    route_reading_to("anthropic", "claude-opus-4-8");

    EXPECT_EQ(error_of(ocr(unknown, reads)), "document not found: " + unknown.to_string());
    EXPECT_EQ(error_of(ocr(text, reads)), "only a scan can be read — this document already has text");
    // A document with no extraction gets the same words as one with text, since it is not known to
    // be a scan.
    EXPECT_EQ(error_of(ocr(never_extracted, reads)), "only a scan can be read — this document already has text");
    // The "timeout: " in front comes from the error's kind and is not part of the text given
    // above.
    EXPECT_EQ(error_of(ocr(scan, times_out)), "timeout: the provider did not answer in time");
    // The pictures in this file are not JPEG, and the client cannot take the PDF itself, so there
    // is nothing to send.
    EXPECT_EQ(error_of(ocr(flate_pictures, reads)), "no page of this scan holds a picture the model can read");
    // When no client can be built, the reason given is passed on word for word.
    EXPECT_EQ(error_of(ocr_document_with(
                  state(), pool_, scan,
                  [](const RequiredSelection&) -> std::expected<tavix::llm::SharedModelClient, std::string> {
                      return std::unexpected(std::string("No API key for anthropic."));
                  })),
              "No API key for anthropic.");

    // The file replaced by another of a different size, then gone.
    testing::write_bytes(folder_.path() / "Scan.pdf", "%PDF-1.4 replaced");
    // Just the start of the message is compared. This check has to come before the file is
    // removed, as a missing file has a message of its own.
    EXPECT_TRUE(error_of(ocr(scan, reads)).starts_with("the file has changed since it was attached"));
    fs::remove(folder_.path() / "Scan.pdf");
    EXPECT_EQ(error_of(ocr(scan, reads)), file_gone_message);

    // After all these refusals both scans are still unread scans, so none of the failed attempts
    // left a transcript behind.
    for (const auto& id : {scan, flate_pictures}) {
        const auto kept = extraction(id);
        ASSERT_TRUE(kept);
        EXPECT_TRUE(std::holds_alternative<domain::ExtractionOutcome::NoTextLayer>(kept->outcome.value));
    }
}

}  // namespace
}  // namespace qlmr::commands
