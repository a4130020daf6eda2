/*
 * Exercises the document commands against a test backend and scratch folders, and checks their
 * JSON answers and error texts, then checks the two text-matching commands on plain strings. A
 * document test usually writes files, creates a matter, trusts a folder for it, attaches files by
 * name and then reads, extracts, lists or detaches them. The order matters: attaching needs a
 * trusted folder, and the file's size at that moment is what later reads are held to. Extraction
 * answers through a completion, so the tests block on it before looking at the stored result.
 * Several tests also count the events in a document's stream, to show that a refused command
 * recorded nothing.
 */
#include "commands/documents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "actors/command/messages.h"
#include "commands/matters.h"
#include "datetime/instant.h"
#include "domain/documents/document_events.h"
#include "domain/matters/matter_details.h"
#include "domain/prompts/fences.h"
#include "ids/uuid.h"
#include "infra/repository/documents.h"
#include "jsonio/value.h"
#include "support/answers.h"
#include "support/backend.h"
#include "support/document_fixtures.h"
#include "tavix-llm/tokens.h"
#include "test_support/scratch_dir.h"
#include "zoret-sql/event_db.h"

namespace qlmr::commands {
namespace {

using testing::error_of;
using testing::keys_of;
using testing::parsed;

namespace fs = std::filesystem;
namespace message = actors::command::message;
using testing::make_docx;
using testing::make_text_pdf;
using testing::write_bytes;

// Reading bytes and extracting both answer with this exact text when the attached name is missing
// from the folder, so the tests for both compare against one constant.
constexpr std::string_view file_gone =
    "the file is no longer in the folder — if it was moved or renamed, attach it again under its new name and detach "
    "this one";

// The extraction answers from its queue; this waits for that answer.
[[nodiscard]] Answer extract_and_wait(const AppState& state, const ids::Uuid& document_id) {
    // The completion captures this local promise by reference, so the function must not return
    // before the completion has run; the blocking get() below ensures that. The completion may run
    // only once, because a second set_value on the same promise throws.
    std::promise<Answer> answered;
    auto answer = answered.get_future();
    extract_document(state, document_id, Completion([&answered](Answer a) { answered.set_value(std::move(a)); }));
    return answer.get();
}

// GoogleTest builds a new fixture for each test, so every test starts with its own backend and its
// own scratch folder. The helpers return values and therefore use EXPECT rather than ASSERT, which
// can only return from void functions; after a failed parse they hand back a default id and the
// test goes on.
class DocumentCommands : public ::testing::Test {
protected:
    [[nodiscard]] const AppState& state() const { return backend_.state(); }
    [[nodiscard]] const fs::path& folder() const { return folder_.path(); }

    // The matter starts without a trusted folder, which the tests of that refusal depend on. The
    // answer is a JSON string holding the new id, so it is parsed as JSON first and as a
    // hyphenated UUID second.
    [[nodiscard]] ids::Uuid create() {
        auto answer = create_matter(
            state(),
            domain::matters::NewMatter{
                "Lease of Unit 4", "Harbour Foods Ltd", domain::Jurisdiction::GbEw, {domain::Jurisdiction::GbEw}});
        auto id = ids::Uuid::parse_hyphenated(parsed(answer).text());
        EXPECT_TRUE(id);
        return id ? *id : ids::Uuid();
    }

    // Sends the message straight to the command actor and waits for its reply. The path need not
    // exist at this point, since one test trusts a missing directory and sees the error only on
    // attaching. A second call for the same matter replaces the folder, which another test uses to
    // move a matter between folders.
    void trust(const ids::Uuid& matter_id, const fs::path& path) {
        testing::ask_ok<void>(state(), [&](actors::command::Reply<void> reply) -> actors::command::CommandMessage {
            return message::TrustMatterDirectory{
                .matter_id = matter_id, .path = path.string(), .reply = std::move(reply)};
        });
    }

    [[nodiscard]] ids::Uuid trusted_matter() {
        const ids::Uuid id = create();
        trust(id, folder());
        return id;
    }

    // For attachments that are expected to succeed; refusals are tested by calling attach_document
    // directly. The name is added to the failure output because a test often attaches several
    // files.
    [[nodiscard]] ids::Uuid attach(const ids::Uuid& matter_id, const std::string& name) {
        auto answer = attach_document(state(), matter_id, name);
        auto id = ids::Uuid::parse_hyphenated(parsed(answer).text());
        EXPECT_TRUE(id) << name;
        return id ? *id : ids::Uuid();
    }

    [[nodiscard]] jsonio::Value document(const ids::Uuid& id) { return parsed(get_document(state(), id)); }

    // Counts the rows of the document's stream over all versions. Comparing the count before and
    // after a command shows whether it recorded anything, which the document's JSON alone might
    // not reveal. A failed fetch fails the test and counts as 0.
    [[nodiscard]] std::size_t event_count(const ids::Uuid& document_id) const {
        auto rows = state().event_log->fetch_stream_rows(domain::documents::document_stream_id(document_id),
                                                         zoret::sql::VersionRange::all());
        EXPECT_TRUE(rows);
        return rows ? rows->size() : 0;
    }

    testing::TestBackend backend_;
    test_support::ScratchDir folder_;
};

TEST_F(DocumentCommands, AttachChecksTheFolderListing) {
    // The contents are mere stubs, since attaching goes by name and extension and does not parse
    // the file. This one is 8 bytes long, which is the sizeBytes expected below.
    write_bytes(folder() / "Lease 2023.pdf", "%PDF-1.4");
    write_bytes(folder() / "SCAN.PDF", "%PDF");
    write_bytes(folder() / "Notes.xlsx", "x");
    const ids::Uuid matter = trusted_matter();

    // The name must match the folder listing exactly, including case: "lease 2023.pdf" is refused
    // although "Lease 2023.pdf" is there. The extension is treated differently, as SCAN.PDF
    // further down is accepted with kind "pdf".
    EXPECT_EQ(error_of(attach_document(state(), matter, "lease 2023.pdf")),
              "`lease 2023.pdf` was not found in the trusted folder");
    EXPECT_EQ(error_of(attach_document(state(), matter, "Notes.xlsx")), "only PDF and DOCX files can be attached");

    const ids::Uuid lease = attach(matter, "Lease 2023.pdf");
    const jsonio::Value row = document(lease);
    // The comparison covers the order of the keys as well as their names. There is no "extraction"
    // key yet, because it is left out until a reading has been recorded.
    EXPECT_EQ(keys_of(row),
              (std::vector<std::string>{"id", "matterId", "title", "kind", "sourcePath", "sizeBytes", "attachedAt"}));
    EXPECT_EQ(jsonio::first_member(row, "id")->text(), lease.to_string());
    EXPECT_EQ(jsonio::first_member(row, "matterId")->text(), matter.to_string());
    EXPECT_EQ(jsonio::first_member(row, "title")->text(), "Lease 2023.pdf");
    EXPECT_EQ(jsonio::first_member(row, "kind")->text(), "pdf");
    EXPECT_EQ(jsonio::first_member(row, "sourcePath")->text(), "Lease 2023.pdf");
    EXPECT_EQ(jsonio::first_member(row, "sizeBytes")->as_unsigned(), 8U);
    EXPECT_TRUE(jsonio::first_member(row, "attachedAt")->text().ends_with("Z"));

    EXPECT_EQ(jsonio::first_member(document(attach(matter, "SCAN.PDF")), "kind")->text(), "pdf");
    // A second attach of the same name to the same matter is refused, so the listing below holds
    // two documents and not three.
    EXPECT_EQ(error_of(attach_document(state(), matter, "Lease 2023.pdf")),
              "Lease 2023.pdf is already attached to this matter");
    EXPECT_EQ(parsed(list_documents(state(), matter)).items().size(), 2U);
}

TEST_F(DocumentCommands, AttachNeedsAMatterWithAFolder) {
    const ids::Uuid bare = create();
    const ids::Uuid unknown = ids::Uuid::new_v4();
    EXPECT_EQ(error_of(attach_document(state(), bare, "a.pdf")), "this matter has no trusted folder yet");
    EXPECT_EQ(error_of(attach_all_documents(state(), bare)), "this matter has no trusted folder yet");
    EXPECT_EQ(error_of(attach_document(state(), unknown, "a.pdf")), "matter not found: " + unknown.to_string());
    EXPECT_EQ(error_of(attach_all_documents(state(), unknown)), "matter not found: " + unknown.to_string());

    // Trusting a directory that does not exist succeeds, and the failure surfaces when attach
    // tries to open it. Only the start of the message is compared, so more detail may follow the
    // system error.
    const ids::Uuid moved = create();
    trust(moved, folder() / "gone");
    EXPECT_TRUE(error_of(attach_document(state(), moved, "a.pdf"))
                    .starts_with("the trusted folder could not be opened: No such file or directory (os error 2)"));
}

TEST_F(DocumentCommands, AttachAllCountsAttachedAndSkipped) {
    const ids::Uuid matter = trusted_matter();
    // An empty folder is a success with zero counts, not an error. Comparing the raw string also
    // fixes the order of the fields and the absence of spaces.
    EXPECT_EQ(*attach_all_documents(state(), matter), R"({"attached":0,"skipped":0,"failed":[]})");

    write_bytes(folder() / "a.pdf", "%PDF");
    write_bytes(folder() / "b.pdf", "%PDF");
    write_bytes(folder() / "c.docx", "PK");
    write_bytes(folder() / "d.xlsx", "PK");
    (void)attach(matter, "c.docx");
    // The folder holds four files. a.pdf and b.pdf are new and get attached; c.docx is skipped
    // because it is already attached and d.xlsx because of its type, giving 2 and 2. A second run
    // finds nothing new and skips all 4, so repeating the command adds no duplicates.
    EXPECT_EQ(*attach_all_documents(state(), matter), R"({"attached":2,"skipped":2,"failed":[]})");
    EXPECT_EQ(parsed(list_documents(state(), matter)).items().size(), 3U);
    EXPECT_EQ(*attach_all_documents(state(), matter), R"({"attached":0,"skipped":4,"failed":[]})");
}

TEST_F(DocumentCommands, DetachRemovesTheDocumentForGood) {
    write_bytes(folder() / "Lease.pdf", "%PDF");
    const ids::Uuid matter = trusted_matter();
    const ids::Uuid lease = attach(matter, "Lease.pdf");

    // A command with no result to give answers with the JSON text null.
    EXPECT_EQ(*detach_document(state(), lease), "null");
    EXPECT_EQ(error_of(get_document(state(), lease)), "document not found: " + lease.to_string());
    EXPECT_EQ(*list_documents(state(), matter), "[]");
    // Detaching twice is an error, and an id that was never attached gets the same message, so the
    // answer does not tell the two apart.
    EXPECT_EQ(error_of(detach_document(state(), lease)), "document is not attached");
    EXPECT_EQ(error_of(detach_document(state(), ids::Uuid::new_v4())), "document is not attached");
    // Extracting it is refused before anything is read or recorded.
    const std::size_t events = event_count(lease);
    EXPECT_EQ(error_of(extract_and_wait(state(), lease)), "document not found: " + lease.to_string());
    EXPECT_EQ(event_count(lease), events);

    // Detaching frees the name for the same matter, but the new attachment gets a fresh id; the
    // old one does not come back to life.
    const ids::Uuid again = attach(matter, "Lease.pdf");
    EXPECT_NE(again, lease);
    // Listing an unknown matter gives an empty array, whereas attaching to one is an error.
    EXPECT_EQ(*list_documents(state(), ids::Uuid::new_v4()), "[]");
}

TEST_F(DocumentCommands, ReadDocumentBytes) {
    write_bytes(folder() / "abc.pdf", "abc");
    write_bytes(folder() / "moved.pdf", "x");
    write_bytes(folder() / "big.pdf", "");
    // One byte over 64 MB, set before attaching so that the recorded size agrees with the file and
    // the size limit is what refuses it. The message says 65 MB because the size is rounded up;
    // rounding down would print "64 MB; the limit is 64 MB".
    fs::resize_file(folder() / "big.pdf", std::uintmax_t{64} * 1024 * 1024 + 1);
    const ids::Uuid matter = trusted_matter();
    const ids::Uuid abc = attach(matter, "abc.pdf");
    const ids::Uuid moved = attach(matter, "moved.pdf");
    const ids::Uuid big = attach(matter, "big.pdf");

    // The bytes come back as a JSON array of numbers: "abc" is 97, 98, 99.
    EXPECT_EQ(*read_document_bytes(state(), abc), "[97,98,99]");

    fs::create_directory(folder() / "sub");
    // The file still exists one level down, but subfolders are not searched, so it counts as gone
    // just like the deleted one below.
    fs::rename(folder() / "moved.pdf", folder() / "sub" / "moved.pdf");
    EXPECT_EQ(error_of(read_document_bytes(state(), moved)), file_gone);
    fs::remove(folder() / "abc.pdf");
    EXPECT_EQ(error_of(read_document_bytes(state(), abc)), file_gone);

    // A sparse file: refused from its size, nothing is read.
    EXPECT_EQ(error_of(read_document_bytes(state(), big)), "the file is too large to read (65 MB); the limit is 64 MB");

    const ids::Uuid unknown = ids::Uuid::new_v4();
    EXPECT_EQ(error_of(read_document_bytes(state(), unknown)), "document not found: " + unknown.to_string());
}

TEST_F(DocumentCommands, ExtractRecordsTheTextOfPdfAndDocx) {
    write_bytes(folder() / "lease.pdf",
                make_text_pdf({{"1. Definitions", "The Tenant shall pay the rent."}, {"2. Term", "Five years."}}));
    write_bytes(folder() / "memo.docx", make_docx({"First paragraph.", "Second paragraph."}));
    const ids::Uuid matter = trusted_matter();
    const ids::Uuid pdf = attach(matter, "lease.pdf");
    const ids::Uuid docx = attach(matter, "memo.docx");

    // ASSERT rather than EXPECT, because the lines below dereference members that exist only after
    // a recorded extraction.
    ASSERT_EQ(*extract_and_wait(state(), pdf), "null");
    const jsonio::Value row = document(pdf);
    ASSERT_NE(jsonio::first_member(row, "extraction"), nullptr) << *get_document(state(), pdf);
    const jsonio::Value& extraction = *jsonio::first_member(row, "extraction");
    EXPECT_EQ(jsonio::first_member(extraction, "pageCount")->as_unsigned(), 2U);
    const jsonio::Value& outcome = *jsonio::first_member(extraction, "outcome");
    EXPECT_EQ(jsonio::first_member(outcome, "type")->text(), "text");
    std::vector<std::string> texts;
    for (const auto& p : jsonio::first_member(outcome, "paragraphs")->items())
        texts.push_back(jsonio::first_member(p, "text")->text());
    // The fixture PDF has two pages of two lines each. The lines of a page are joined with a
    // space, so each page here yields one paragraph: "1. Definitions" and "The Tenant shall pay
    // the rent." become a single text.
    EXPECT_EQ(texts, (std::vector<std::string>{"1. Definitions The Tenant shall pay the rent.", "2. Term Five years."}))
        << *get_document(state(), pdf);

    ASSERT_EQ(*extract_and_wait(state(), docx), "null");
    // Copied by value on purpose: document() returns a temporary, and a reference into it would
    // dangle after this statement.
    const jsonio::Value memo = *jsonio::first_member(document(docx), "extraction");
    // A DOCX has no fixed pages, so both the page count and each paragraph's page are 0. Zero here
    // means "no page", not the first page.
    EXPECT_EQ(jsonio::first_member(memo, "pageCount")->as_unsigned(), 0U);
    const auto& paragraphs = jsonio::first_member(*jsonio::first_member(memo, "outcome"), "paragraphs")->items();
    ASSERT_EQ(paragraphs.size(), 2U);
    EXPECT_EQ(jsonio::first_member(paragraphs[1], "text")->text(), "Second paragraph.");
    EXPECT_EQ(jsonio::first_member(paragraphs[1], "page")->as_unsigned(), 0U);
}

// The rows a screen shows carry each reading's figures, never its paragraphs; the size is the one
// the runs weigh the document's block by, and follows a reading recorded anew.
TEST_F(DocumentCommands, ListingWithoutParagraphsCarriesTheFiguresOfEachReading) {
    write_bytes(folder() / "lease.pdf",
                make_text_pdf({{"1. Definitions", "The Tenant shall pay the rent."}, {"2. Term", "Five years."}}));
    write_bytes(folder() / "memo.docx", make_docx({"First paragraph.", "Second paragraph.", "Third."}));
    write_bytes(folder() / "unread.docx", make_docx({"Not read."}));
    const ids::Uuid matter = trusted_matter();
    const ids::Uuid pdf = attach(matter, "lease.pdf");
    const ids::Uuid docx = attach(matter, "memo.docx");
    const ids::Uuid unread = attach(matter, "unread.docx");
    ASSERT_EQ(*extract_and_wait(state(), pdf), "null");
    ASSERT_EQ(*extract_and_wait(state(), docx), "null");
    const std::string full = *list_documents(state(), matter);
    // Passing true gives the same answer as leaving the argument out, so callers that omit it get
    // the paragraphs.
    EXPECT_EQ(*list_documents(state(), matter, true), full);

    // Computes the expected token figure independently, by rendering the stored document's prompt
    // block and estimating its tokens. The lookup has two layers: the outer one says the query
    // worked, the inner one that a row was found. A document with no block to render counts as 0,
    // hence the check further down that the figure is above zero.
    auto block_tokens = [&](const ids::Uuid& id) {
        auto stored = infra::repository::find_document(*state().read_pool, id);
        EXPECT_TRUE(stored && *stored);
        const auto block = domain::prompts::render_document_block(**stored);
        return block ? tavix::llm::estimated_tokens(*block) : 0;
    };
    const jsonio::Value listed = parsed(list_documents(state(), matter, false));
    ASSERT_EQ(listed.items().size(), 3U);
    struct Case {
        ids::Uuid id;
        std::uint64_t pages;
        std::uint64_t paragraphs;
    };
    // The rows are matched by position, so this also checks that the listing follows the order of
    // attachment. The third document has no reading and is checked after the loop.
    for (std::size_t i = 0; const auto& [id, pages, paragraphs] : {Case{pdf, 2, 2}, Case{docx, 0, 3}}) {
        const jsonio::Value& row = listed.items()[i++];
        EXPECT_EQ(jsonio::first_member(row, "id")->text(), id.to_string());
        const jsonio::Value& extraction = *jsonio::first_member(row, "extraction");
        EXPECT_EQ(keys_of(extraction), (std::vector<std::string>{"pageCount", "outcome", "extractedAt"}));
        EXPECT_EQ(jsonio::first_member(extraction, "pageCount")->as_unsigned(), pages);
        const jsonio::Value& outcome = *jsonio::first_member(extraction, "outcome");
        EXPECT_EQ(keys_of(outcome), (std::vector<std::string>{"type", "paragraphCount", "tokens"}));
        EXPECT_EQ(jsonio::first_member(outcome, "paragraphCount")->as_unsigned(), paragraphs);
        EXPECT_EQ(jsonio::first_member(outcome, "tokens")->as_unsigned(), block_tokens(id));
        EXPECT_GT(block_tokens(id), 0U);
        // Fetching one document without paragraphs must give the very same row as the listing, so
        // a screen can refresh a single row from it.
        EXPECT_TRUE(parsed(get_document(state(), id, false)) == row);
    }
    EXPECT_EQ(jsonio::first_member(listed.items()[2], "id")->text(), unread.to_string());
    EXPECT_EQ(jsonio::first_member(listed.items()[2], "extraction"), nullptr);
    EXPECT_EQ(full.find("paragraphCount"), std::string::npos);

    // A reading recorded anew replaces the figures kept for the one before.
    testing::ask_ok<void>(state(), [&](actors::command::Reply<void> reply) -> actors::command::CommandMessage {
        return message::RecordExtraction{
            .document_id = docx,
            .extraction = {0,
                           {domain::ExtractionOutcome::Failed{"this file could not be read"}},
                           datetime::Instant::from_civil(2026, 5, 6, 7, 0, 0)},
            .reply = std::move(reply)};
    });
    // The failed outcome carries a reason in place of paragraphCount and tokens. If the earlier
    // figures were kept beside it, the key comparison below would fail.
    const jsonio::Value again = parsed(get_document(state(), docx, false));
    const jsonio::Value& outcome = *jsonio::first_member(*jsonio::first_member(again, "extraction"), "outcome");
    EXPECT_EQ(keys_of(outcome), (std::vector<std::string>{"type", "reason"}));
    const ids::Uuid unknown = ids::Uuid::new_v4();
    EXPECT_EQ(error_of(get_document(state(), unknown, false)), "document not found: " + unknown.to_string());
}

TEST_F(DocumentCommands, ExtractionProblemsAreRecordedAsFailed) {
    write_bytes(folder() / "broken.pdf", "this is no PDF");
    write_bytes(folder() / "broken.docx", "this is no package");
    write_bytes(folder() / "huge.pdf", "");
    fs::resize_file(folder() / "huge.pdf", std::uintmax_t{64} * 1024 * 1024 + 1);
    const ids::Uuid matter = trusted_matter();
    const ids::Uuid broken_pdf = attach(matter, "broken.pdf");
    const ids::Uuid broken_docx = attach(matter, "broken.docx");
    const ids::Uuid huge = attach(matter, "huge.pdf");

    // Each call runs an extraction and returns the recorded reason. "<ok> null" is how error_of
    // shows a success: a file that cannot be read is a recorded outcome, not a failed command. The
    // placeholder returned for a missing member makes the caller's comparison fail with a readable
    // text instead of dereferencing null.
    const auto reason = [&](const ids::Uuid& id) -> std::string {
        EXPECT_EQ(error_of(extract_and_wait(state(), id)), "<ok> null");
        const jsonio::Value row = document(id);
        const jsonio::Value* extraction = jsonio::first_member(row, "extraction");
        if (extraction == nullptr) return "<no extraction>";
        EXPECT_EQ(jsonio::first_member(*extraction, "pageCount")->as_unsigned(), 0U);
        const jsonio::Value& outcome = *jsonio::first_member(*extraction, "outcome");
        EXPECT_EQ(jsonio::first_member(outcome, "type")->text(), "failed");
        const jsonio::Value* text = jsonio::first_member(outcome, "reason");
        return text != nullptr ? text->text() : "<no reason>";
    };
    // The streamed reason(...) is evaluated only when the check fails, so a passing run extracts
    // the file once.
    EXPECT_TRUE(reason(broken_pdf).starts_with("this PDF could not be read: ")) << reason(broken_pdf);
    EXPECT_FALSE(reason(broken_docx).empty());
    EXPECT_EQ(reason(huge), "too large to process (65 MB); the limit is 64 MB");
}

TEST_F(DocumentCommands, ExtractOfAVanishedFileKeepsTheEarlierExtraction) {
    write_bytes(folder() / "memo.docx", make_docx({"Only paragraph."}));
    const ids::Uuid matter = trusted_matter();
    const ids::Uuid memo = attach(matter, "memo.docx");
    ASSERT_EQ(*extract_and_wait(state(), memo), "null");
    const std::string before = *get_document(state(), memo);
    const std::size_t events = event_count(memo);

    fs::remove(folder() / "memo.docx");
    // Unlike an unreadable file, a missing one makes the command itself fail. Nothing is recorded,
    // so the text read earlier stays available and the event count does not move.
    EXPECT_EQ(error_of(extract_and_wait(state(), memo)), file_gone);
    EXPECT_EQ(*get_document(state(), memo), before);
    EXPECT_EQ(event_count(memo), events);
}

// A document's text once came from whatever file bore its name: another folder's contract,
// or a file replaced in place.
TEST_F(DocumentCommands, AFileThatIsNoLongerTheAttachedOneLendsNoText) {
    const std::string lease = make_text_pdf({{"1. Rent", "The Tenant shall pay the rent."}});
    const std::string other = make_text_pdf({{"1. Price", "The Buyer shall pay the price of the goods."}});
    // The expected messages quote both sizes, so the two PDFs must differ in length for the
    // replacement cases to mean anything.
    ASSERT_NE(lease.size(), other.size());
    test_support::ScratchDir other_folder;
    write_bytes(other_folder.path() / "Contract.pdf", other);

    // One way of changing the file after it was attached, with the byte count the refusal should
    // report as the current one.
    struct Case {
        std::string_view what;
        std::function<void(const fs::path& folder)> change;  // may re-trust the matter
        std::uint64_t size_now;
    };
    const std::vector<Case> cases = {
        {"replaced in place", [&](const fs::path& f) { write_bytes(f / "Contract.pdf", other); }, other.size()},
        {"grown by one byte", [&](const fs::path& f) { write_bytes(f / "Contract.pdf", lease + "\n"); },
         lease.size() + 1},
        {"cut short", [&](const fs::path& f) { write_bytes(f / "Contract.pdf", lease.substr(0, 10)); }, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::ScratchDir own;
        write_bytes(own.path() / "Contract.pdf", lease);
        const ids::Uuid matter = create();
        trust(matter, own.path());
        const ids::Uuid doc = attach(matter, "Contract.pdf");
        // This must come after attaching, because the size recorded then is the one the changed
        // file is compared with. For the "cut short" case the message reads "now 10".
        c.change(own.path());

        const std::string expected =
            fmt::format("the file has changed since it was attached ({} bytes, now {}); detach it and attach it again",
                        lease.size(), c.size_now);
        EXPECT_EQ(error_of(read_document_bytes(state(), doc)), expected);
        // With no earlier reading to protect, the extraction succeeds as a command and stores the
        // refusal as a failed outcome. Its reason is the same text that reading the bytes returns
        // as an error.
        ASSERT_EQ(error_of(extract_and_wait(state(), doc)), "<ok> null");
        const jsonio::Value row = document(doc);
        // Extracting does not adopt the new size. The document keeps the size from attachment, so
        // the mismatch lasts until the file is detached and attached again.
        EXPECT_EQ(jsonio::first_member(row, "sizeBytes")->as_unsigned(), lease.size());
        const jsonio::Value& outcome = *jsonio::first_member(*jsonio::first_member(row, "extraction"), "outcome");
        EXPECT_EQ(jsonio::first_member(outcome, "type")->text(), "failed");
        EXPECT_EQ(jsonio::first_member(outcome, "reason")->text(), expected);
    }

    // The matter's folder moved to another that holds a different file of the same name.
    write_bytes(folder() / "Contract.pdf", lease);
    const ids::Uuid matter = trusted_matter();
    const ids::Uuid doc = attach(matter, "Contract.pdf");
    // The document stores just a file name, so after this it resolves to the other folder's
    // Contract.pdf. The size check is what keeps that file's text from being taken for the
    // attached one.
    trust(matter, other_folder.path());
    EXPECT_EQ(
        error_of(read_document_bytes(state(), doc)),
        fmt::format("the file has changed since it was attached ({} bytes, now {}); detach it and attach it again",
                    lease.size(), other.size()));
    // Back in its own folder, the unchanged file reads as before.
    trust(matter, folder());
    ASSERT_EQ(error_of(extract_and_wait(state(), doc)), "<ok> null");
    const jsonio::Value row = document(doc);
    const jsonio::Value& outcome = *jsonio::first_member(*jsonio::first_member(row, "extraction"), "outcome");
    EXPECT_EQ(jsonio::first_member(outcome, "type")->text(), "text");

    // Read again once the file has changed: refused, and the good reading is kept as it was.
    const auto before = get_document(state(), doc);
    ASSERT_TRUE(before);
    const std::size_t events_before = event_count(doc);
    write_bytes(folder() / "Contract.pdf", other);
    // The same change as in the table above, but now a good reading exists. The command returns
    // the error instead of storing a failed outcome, which would have replaced the text.
    EXPECT_EQ(
        error_of(extract_and_wait(state(), doc)),
        fmt::format("the file has changed since it was attached ({} bytes, now {}); detach it and attach it again",
                    lease.size(), other.size()));
    EXPECT_EQ(get_document(state(), doc), before);
    EXPECT_EQ(event_count(doc), events_before);
}

// The document view opened from a citation marks what the citation's check found and nothing
// else; Find in the view keeps its own matching.
TEST(QuoteCommands, LocateMarksOnlyWhatTheCitationCheckFinds) {
    // Slices are given as run index, start and length. In run 0, "The Borrower" starts at 4, "USD"
    // at 27, "of demand" at 56 and the last "demand" at 87.
    const std::vector<std::string> runs = {
        "(i) The Borrower shall pay USD 1,500,000 within 30 days of demand. (ii) The Lender may demand repayment at "
        "any time.",
        "Notices are given in writing."};
    // The json member is the exact answer expected, with null meaning that the quote was not found
    // and nothing is to be marked.
    struct Case {
        std::string_view name;
        std::string quote;
        std::string json;
    };
    // The "USD 1" piece is refused because it stops inside 1,500,000, and an omission may not
    // reach past the end of a sentence. "of demand" is too short alone but counts as a piece of a
    // longer quote. In the found elision the first slice covers 4 to 39 and the second 56 to 64,
    // leaving the omitted words between them unmarked. The quote across runs ends its first slice
    // at "time", without the full stop.
    const std::vector<Case> cases = {
        {"a figure cut into", "The Borrower shall pay USD 1 \u2026 within 30 days", "null"},
        {"an omission across a sentence's end", "The Borrower shall pay \u2026 demand repayment at any time", "null"},
        {"too short to check", "of demand", "null"},
        {"a found elision, its quoted pieces alone", "The Borrower shall pay USD 1,500,000 \u2026 of demand",
         R"({"slices":[{"runIndex":0,"charStart":4,"charLen":36},{"runIndex":0,"charStart":56,"charLen":9}]})"},
        {"a whole quote across runs", "demand repayment at any time. Notices",
         R"({"slices":[{"runIndex":0,"charStart":87,"charLen":28},{"runIndex":1,"charStart":0,"charLen":7}]})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(*locate_quote_in_runs(runs, c.quote), c.json) << c.name;
    }
    // Find accepts the same "USD 1" that the citation check refuses, since it matches part of a
    // figure: 5 characters from 27. Its answer is an array of matches, each with its own slices.
    EXPECT_EQ(*find_in_runs(runs, "USD 1"), R"([{"slices":[{"runIndex":0,"charStart":27,"charLen":5}]}])");
}

TEST(QuoteCommands, AnswerSpanMatchesAsJson) {
    // Matching ignores case, and the space in the quote between "pay" and "the" bridges the break
    // between runs. The match becomes one slice per run: "Tenant shall pay" is 16 characters from
    // 4, "the rent" is 8 from 0.
    EXPECT_EQ(*locate_quote_in_runs({"The Tenant shall pay", "the rent monthly."}, "tenant shall pay the rent"),
              R"({"slices":[{"runIndex":0,"charStart":4,"charLen":16},{"runIndex":1,"charStart":0,"charLen":8}]})");
    EXPECT_EQ(*locate_quote_in_runs({"The Tenant shall pay"}, "..."), "null");
    EXPECT_EQ(*locate_quote_in_runs({"The Tenant shall pay"}, "the landlord"), "null");
    // Matches do not overlap: after the one at 0 the search goes on at 2, so "aaaa" gives two
    // matches and not three.
    EXPECT_EQ(*find_in_runs({"aaaa"}, "aa"), R"([{"slices":[{"runIndex":0,"charStart":0,"charLen":2}]},)"
                                             R"({"slices":[{"runIndex":0,"charStart":2,"charLen":2}]}])");
    EXPECT_EQ(*find_in_runs({"aaaa"}, "?!"), "[]");
}

}  // namespace
}  // namespace qlmr::commands
