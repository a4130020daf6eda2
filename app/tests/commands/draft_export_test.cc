/*
 * Drives the draft export commands against the test backend and reads the resulting docx package
 * back. A fixture creates a matter and a draft, then puts sections into chosen states by sending
 * progress events to the command actor, so no model is involved. The package is checked in two
 * ways: as paragraphs seen by the extraction reader, and as raw body XML for the counts and
 * escaping that the reader hides. The last two tests compare the written file with the bytes
 * returned as JSON, and check that a refused export leaves no file behind.
 */
#include "commands/draft_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "actors/command/messages.h"
#include "commands/export_file.h"
#include "exporters_testing/zip_reading.h"
#include "commands/matters.h"
#include "domain/drafting/draft_events.h"
#include "extraction/docx.h"
#include "ids/uuid.h"
#include "infra/repository/draft.h"
#include "jsonio/value.h"
#include "support/backend.h"
#include "test_support/read_file.h"
#include "test_support/scratch_dir.h"

namespace qlmr::commands {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
namespace message = actors::command::message;
namespace dr = domain::drafting;
using actors::command::CommandMessage;
using actors::command::Reply;

// The package's body part; empty when it has none.
[[nodiscard]] std::string document_xml(const std::string& package) {
    return ::exporters::testing::zip_entry(package, "word/document.xml").value_or(std::string());
}

// Counts matches that do not overlap, since the search resumes after the whole match. The part
// must not be empty: the position would then stay the same and the loop would not end.
[[nodiscard]] std::size_t count(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

[[nodiscard]] std::vector<std::string> paragraphs(const std::string& package) {
    auto read = extraction::read_docx(package);
    EXPECT_TRUE(read) << (read ? "" : read.error());
    std::vector<std::string> texts;
    if (read) {
        for (const auto& paragraph : *read) texts.push_back(paragraph.text);
    }
    return texts;
}

// SetUp gives each test one matter and one draft without sections; the helpers act on whichever
// draft draft_ names at the time.
class DraftExport : public testing::BackendTest {
protected:
    void SetUp() override {
        auto created = create_matter(
            state(), domain::matters::NewMatter{
                         "Acquisition", "Harbour Foods Ltd", domain::Jurisdiction::GbEw, {domain::Jurisdiction::GbEw}});
        ASSERT_TRUE(created);
        // The create command answers with a JSON string holding the matter's id, hence the parse
        // before the id is read.
        matter_ = *ids::Uuid::parse_hyphenated(jsonio::parse(*created)->text());
        new_draft();
    }

    // Points draft_ at a new draft of the same matter, so a loop can start over without the
    // sections of its last case. The brief carries the word BRIEF, which a test searches for in
    // the body.
    void new_draft() {
        draft_ = ask<infra::repository::Draft>([&](Reply<infra::repository::Draft> reply) -> CommandMessage {
                     return message::CreateDraft{
                         .matter_id = matter_, .title = "Share Purchase Agreement", .reply = std::move(reply)};
                 }).id;
        ask<void>([&](Reply<void> reply) -> CommandMessage {
            return message::SetDraftBrief{
                .draft_id = draft_, .brief = "BRIEF: a sale of all shares", .reply = std::move(reply)};
        });
    }

    // The section's own brief also contains BRIEF, so one search of the body catches either brief
    // leaking into the export.
    ids::Uuid section(const std::string& title) {
        return ask<dr::DraftSection>([&](Reply<dr::DraftSection> reply) -> CommandMessage {
                   return message::AddSection{.draft_id = draft_,
                                              .title = title,
                                              .brief = "SECTION BRIEF " + title,
                                              .reply = std::move(reply)};
               })
            .id;
    }

    // Records one event without a run, which lets a test leave a section started, failed or
    // drafted as it needs.
    void step(dr::DraftEvent event) {
        ask<void>([&](Reply<void> reply) -> CommandMessage {
            return message::RecordSectionProgress{
                .draft_id = draft_, .event = std::move(event), .reply = std::move(reply)};
        });
    }

    void drafted(const ids::Uuid& section_id, std::string text) {
        step(dr::SectionStarted{section_id});
        step(dr::SectionDrafted{section_id, std::move(text)});
    }

    [[nodiscard]] std::string render() {
        auto package = render_draft_docx(state(), draft_);
        EXPECT_TRUE(package) << package.error();
        return package ? *package : std::string();
    }

    test_support::ScratchDir out_;
    ids::Uuid matter_;
    ids::Uuid draft_;
};

TEST_F(DraftExport, WithoutADoneSectionOnlyTheBoldTitleIsWritten) {
    const ids::Uuid pending = section("Parties");
    const ids::Uuid failed = section("Price");
    step(dr::SectionStarted{failed});
    step(dr::SectionFailed{failed, "the model did not answer"});
    (void)pending;
    const std::string package = render();
    EXPECT_EQ(paragraphs(package), std::vector<std::string>{"Share Purchase Agreement"});
    const std::string body = document_xml(package);
    EXPECT_EQ(count(body, "<w:p>"), 1u);
    EXPECT_EQ(count(body, "<w:b/>"), 1u);
    EXPECT_EQ(count(body, "<w:ind"), 0u);  // the title has no indentation of its own
}

TEST_F(DraftExport, DoneSectionsAreNumberedInOrderAndNothingElseOfTheDraftIsWritten) {
    const ids::Uuid parties = section("Parties");
    const ids::Uuid price = section("Price");
    const ids::Uuid completion = section("Completion");
    drafted(parties, "This agreement is made between the Seller and the Buyer.");
    step(dr::SectionStarted{price});  // still generating
    drafted(completion, "Completion takes place on the Completion Date.");

    const std::string package = render();
    // Numbers follow the sections written, not their place in the draft: Completion is the third
    // section but, with Price still generating, it is number 2.
    EXPECT_EQ(paragraphs(package), (std::vector<std::string>{
                                       "Share Purchase Agreement",
                                       "1. This agreement is made between the Seller and the Buyer.",
                                       "2. Completion takes place on the Completion Date.",
                                   }));
    const std::string body = document_xml(package);
    EXPECT_EQ(count(body, "<w:p>"), 3u);
    EXPECT_EQ(count(body, "<w:b/>"), 1u);
    EXPECT_EQ(count(body, R"(<w:ind w:left="0"/>)"), 2u);
    EXPECT_EQ(count(body, R"(<w:t xml:space="preserve">)"), 3u);
    // Completion is searched with a following < because the drafted text itself starts with that
    // word; a title standing alone as a run's text would still match.
    for (std::string_view absent : {"BRIEF", "Parties", "Price", "Completion<"}) {
        EXPECT_EQ(body.find(absent), std::string::npos) << absent;
    }
}

// Control characters in a model's answer made the package invalid XML, which the word
// processors refused to open.
TEST_F(DraftExport, CharactersXmlForbidsAreDroppedAndMarkupIsEscaped) {
    const ids::Uuid first = section("First");
    // XML 1.0 allows none of U+0001, U+0002, U+001B, U+000C and U+FFFF (the bytes EF BF BF).
    // Dropping the escape character leaves its [0m behind as ordinary text.
    drafted(first, std::string("Price: <b>\x01\x02\x1b[0m</b> & costs\x0c\xEF\xBF\xBF."));
    const std::string package = render();
    EXPECT_EQ(paragraphs(package),
              (std::vector<std::string>{"Share Purchase Agreement", "1. Price: <b>[0m</b> & costs."}));
    // The reader turns the entities back into characters, so the escaping shows only in the raw
    // XML.
    EXPECT_NE(document_xml(package).find("1. Price: &lt;b&gt;[0m&lt;/b&gt; &amp; costs."), std::string::npos);
}

// A section shown as two paragraphs came out of Word as one, its line feeds read as spaces;
// and a list under its lead-in ran into one line.
TEST_F(DraftExport, EachBlockOfASectionThatBlankLinesSeparateIsAParagraphOfItsOwn) {
    struct Case {
        std::string_view text;
        std::vector<std::string> paragraphs;  // a break read as a space, as our reader reads it
        std::size_t breaks;
    };
    // In the second case the leading blank lines add nothing, the line of a space and a tab
    // separates blocks, the single line feed becomes one break, and the run of blank lines
    // separates once: three paragraphs and one break. A section left with no visible text still
    // gives a paragraph holding its number.
    for (const auto& [text, expected, breaks] : std::initializer_list<Case>{
             {"Clause one.\n\nClause two.\n", {"1. Clause one.", "Clause two.", "2. The end."}, 0},
             {"\n\nFirst.\r\n \t\r\nA line\nand the next\n\n\n\nLast.",
              {"1. First.", "A line and the next", "Last.", "2. The end."},
              1},
             {"The Tenant shall:\n(a) pay the rent;\n(b) keep the premises.",
              {"1. The Tenant shall: (a) pay the rent; (b) keep the premises.", "2. The end."},
              2},
             {"One block only.", {"1. One block only.", "2. The end."}, 0},
             {" \n\n", {"1.", "2. The end."}, 0},
             // A line Word shows as empty separates blocks, and writes no invisible character.
             {"\u200b", {"1.", "2. The end."}, 0},
             {"First.\n\u200b\u00a0\nLast.", {"1. First.", "Last.", "2. The end."}, 0},
         }) {
        new_draft();
        drafted(section("First"), std::string(text));
        // The second section shows that a number counts sections, not paragraphs: it stays 2
        // however many blocks the first one has.
        drafted(section("Second"), "The end.");
        const std::string package = render();
        std::vector<std::string> want = {"Share Purchase Agreement"};
        want.insert(want.end(), expected.begin(), expected.end());
        EXPECT_EQ(paragraphs(package), want) << text;
        const std::string body = document_xml(package);
        EXPECT_EQ(count(body, "<w:p>"), want.size()) << text;
        // Each paragraph of a section is indented, later blocks included, while the title is not.
        // The first case has three such paragraphs and four in all.
        EXPECT_EQ(count(body, R"(<w:ind w:left="0"/>)"), expected.size()) << text;
        EXPECT_EQ(count(body, "<w:b/>"), 1u) << text;
        EXPECT_EQ(count(body, "<w:br/>"), breaks) << text;
    }
}

TEST_F(DraftExport, TheExportedFileAndTheRenderedBytesHoldTheSameDocument) {
    const ids::Uuid first = section("First");
    drafted(first, "The Seller sells the Shares.");
    const fs::path path = out_.path() / "spa.docx";
    // The temporary stream closes at the end of this statement, so the old content is written
    // before the export has to replace it.
    std::ofstream(path) << "an older export, longer than nothing";
    auto exported = export_draft(state(), draft_, path.string());
    ASSERT_TRUE(exported) << exported.error();
    EXPECT_EQ(*exported, "null");
    const std::string file = read_file(path);

    auto rendered = render_draft(state(), draft_);
    ASSERT_TRUE(rendered) << rendered.error();
    auto array = jsonio::parse(*rendered);
    ASSERT_TRUE(array && array->kind() == jsonio::Value::Kind::Array);
    std::string bytes;
    // The rendered package comes as a JSON array with one number per byte.
    for (const jsonio::Value& item : array->items()) bytes.push_back(static_cast<char>(item.as_unsigned()));
    // Only the body part is compared, not the whole package byte for byte.
    EXPECT_EQ(document_xml(bytes), document_xml(file));
    EXPECT_EQ(paragraphs(file),
              (std::vector<std::string>{"Share Purchase Agreement", "1. The Seller sells the Shares."}));
}

TEST_F(DraftExport, AMissingDraftOrABadPathWritesNothing) {
    const ids::Uuid unknown = ids::Uuid::new_v4();
    const fs::path path = out_.path() / "spa.docx";
    for (const Answer& answer : {export_draft(state(), unknown, path.string()), render_draft(state(), unknown)}) {
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "draft not found");
    }
    EXPECT_FALSE(fs::exists(path));

    struct Case {
        std::string path;
        std::string message;
    };
    const std::string folderless = (out_.path() / "missing" / "spa.docx").string();
    // The draft exists here, so the path alone is the cause of each refusal.
    for (const auto& [bad, message] : std::vector<Case>{
             {"", std::string(export_path_empty_message)},
             {"spa.docx", std::string(export_path_relative_message)},
             {(backend_.data_dir() / "spa.docx").string(), std::string(export_path_in_data_message)},
             {folderless, "could not write " + folderless + ": No such file or directory"},
         }) {
        auto refused = export_draft(state(), draft_, bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error(), message);
    }
    EXPECT_FALSE(fs::exists(backend_.data_dir() / "spa.docx"));
}

}  // namespace
}  // namespace qlmr::commands
