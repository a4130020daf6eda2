/*
 * Checks what is derived from a loaded draft and how it is written as JSON. Building the view
 * takes the sections that have text, numbers them in draft order and scans them for bracketed
 * markers that become warnings, while the content rows are passed through unchanged. The
 * serializers then write the draft or the whole view into a writer. No database is involved: the
 * tests build the draft in memory and compare exact text, so key order and the leaving out of
 * absent keys are part of what is fixed here.
 */
#include "infra/repository/draft_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datetime/instant.h"
#include "jsonio/writer.h"

namespace infra::repository {
namespace {

using domain::RunState;
using domain::drafting::SectionContent;
using domain::drafting::WarningKind;

// Dereferences the parse result unchecked; the ids below are all well-formed literals.
ids::Uuid uuid(std::string_view text) { return *ids::Uuid::parse(text); }

const ids::Uuid s_a = uuid("5a000000-0000-4000-8000-000000000000");
const ids::Uuid s_b = uuid("5b000000-0000-4000-8000-000000000000");
const ids::Uuid s_c = uuid("5c000000-0000-4000-8000-000000000000");

// The common starting point, returned by value so that a test can change its copy. It has no brief
// and names no document list, which leaves both keys out of its JSON. Designated initializers must
// follow the order in which the fields are declared.
Draft three_sections() {
    return Draft{.id = uuid("df000000-0000-4000-8000-000000000001"),
                 .matter_id = uuid("10000000-0000-4000-8000-000000000001"),
                 .title = "Board minutes",
                 .brief = std::nullopt,
                 .sections = {{s_a, "A", "a"}, {s_b, "B", "b"}, {s_c, "C", "c"}},
                 .created_at = datetime::Instant::from_civil(2025, 3, 1, 10, 0, 0),
                 .updated_at = datetime::Instant::from_civil(2025, 3, 1, 10, 0, 0)};
}

// Uses a fresh writer for each call, since taking the text ends its use here. The last test also
// calls it to build its expected value.
std::string json_of(const Draft& draft) {
    jsonio::Writer w;
    serialize_draft(w, draft);
    return w.take();
}

TEST(DraftJson, BriefKeyOnlyWhenTheDraftHasOne) {
    Draft draft = three_sections();
    // One section is enough here and keeps the expected text short.
    draft.sections.resize(1);
    // The expected JSON is split where the brief belongs, between the title and the sections, so
    // that the same two halves serve with and without it.
    const std::string head =
        R"({"id":"df000000-0000-4000-8000-000000000001","matterId":"10000000-0000-4000-8000-000000000001",)"
        R"("title":"Board minutes",)";
    const std::string tail = R"("sections":[{"id":"5a000000-0000-4000-8000-000000000000","title":"A","brief":"a"}],)"
                             R"("createdAt":"2025-03-01T10:00:00Z","updatedAt":"2025-03-01T10:00:00Z"})";
    EXPECT_EQ(json_of(draft), head + tail);
    // An empty brief is present and is written; only an unset one drops the key.
    draft.brief = "";
    EXPECT_EQ(json_of(draft), head + R"("brief":"",)" + tail);
    // The documents only once chosen, and then also when none is.
    draft.brief.reset();
    // Cuts off the closing brace, because the document list comes after the update time as the
    // last key. The brace returns with each appended piece.
    const std::string open_tail = tail.substr(0, tail.size() - 1);
    draft.document_ids = std::vector<ids::Uuid>{};
    EXPECT_EQ(json_of(draft), head + open_tail + R"(,"documentIds":[]})");
    // s_b is put before s_a to show that the chosen order is written as it stands.
    draft.document_ids = std::vector<ids::Uuid>{s_b, s_a};
    EXPECT_EQ(json_of(draft), head + open_tail +
                                  R"(,"documentIds":["5b000000-0000-4000-8000-000000000000",)"
                                  R"("5a000000-0000-4000-8000-000000000000"]})");
}

TEST(DraftViewOutline, SectionsWithTextAreNumberedAndScanned) {
    // The numbered lines are compared in full, the warnings only by their count; their content is
    // checked in the next test.
    struct Case {
        std::string name;
        std::vector<SectionContent> contents;
        std::vector<NumberedLine> numbered;
        std::size_t warnings;
    };
    // Numbers go to sections that have text, not to positions in the draft. In the second case s_b
    // is generating and has none, so s_c, third in the draft, is numbered "2.". The one marker in
    // s_a accounts for the single warning.
    const std::vector<Case> cases = {
        {"all pending", {{s_a, RunState::Pending, {}, {}}, {s_b, RunState::Pending, {}, {}}}, {}, 0},
        {"the second still generating",
         {{s_a, RunState::Done, "First [citation needed].", {}},
          {s_b, RunState::Generating, {}, {}},
          {s_c, RunState::Done, "Third.", {}}},
         {{"1.", "First [citation needed]."}, {"2.", "Third."}},
         1},
        {"a failed section without text is left out", {{s_a, RunState::Error, {}, "timeout: slow"}}, {}, 0},
        // A redraft going or failed has not replaced the text: the draft still reads it.
        {"a failed redraft keeps its earlier text in",
         {{s_a, RunState::Error, "Earlier [citation needed].", "timeout: slow"},
          {s_b, RunState::Generating, "Being redrafted.", {}}},
         {{"1.", "Earlier [citation needed]."}, {"2.", "Being redrafted."}},
         1},
    };
    for (const auto& c : cases) {
        const DraftView view = build_draft_view(DraftWithContents{three_sections(), c.contents});
        // Contents without text are missing from the numbered lines but must still be in the view,
        // so that a section's state can be shown.
        EXPECT_EQ(view.sections_content, c.contents) << c.name;
        EXPECT_EQ(view.numbered, c.numbered) << c.name;
        EXPECT_EQ(view.warnings.size(), c.warnings) << c.name;
    }
}

TEST(DraftViewOutline, WarningsOfOneNodeComeInKindOrderAndCarryItsNumber) {
    // s_a has no content row, so s_b becomes "1." and s_c "2.", the number both warnings must
    // carry. The second marker is written with capitals and with spaces inside its brackets and is
    // recognised all the same.
    const std::vector<SectionContent> contents = {
        {s_b, RunState::Done, "Intro.", {}},
        {s_c, RunState::Done, "The sum [citation needed] is due on [ Lawyer to Confirm ] the date.", {}},
    };
    const DraftView view = build_draft_view(DraftWithContents{three_sections(), contents});
    ASSERT_EQ(view.warnings.size(), 2U);
    EXPECT_EQ(view.warnings[0].node_number, "2.");
    EXPECT_EQ(view.warnings[0].kind, WarningKind::CitationNeeded);
    EXPECT_EQ(view.warnings[1].node_number, "2.");
    EXPECT_EQ(view.warnings[1].kind, WarningKind::LawyerToConfirm);

    jsonio::Writer w;
    serialize_draft_view(w, view);
    const std::string json = w.take();
    // Looks for fragments rather than the whole output, so that each check concerns one array. The
    // snippet is a piece of the text around the marker: it opens at "The sum" and stops after
    // "Lawyer", before the sentence ends.
    EXPECT_NE(json.find(R"("warnings":[{"nodeNumber":"2.","kind":"citationNeeded","snippet":"The sum [citation )"
                        R"(needed] is due on [ Lawyer"},)"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("numbered":[{"number":"1.","text":"Intro."},{"number":"2.","text":"The sum )"),
              std::string::npos)
        << json;
    // The object closes right after the text, which shows that a content row without an error
    // writes no error key.
    EXPECT_NE(json.find(R"("sectionsContent":[{"sectionId":"5b000000-0000-4000-8000-000000000000","state":"done",)"
                        R"("text":"Intro."},)"),
              std::string::npos)
        << json;
}

TEST(DraftViewJson, EmptyDraftWritesEveryKey) {
    // With no sections the three arrays are empty but still written, so a reader can count on the
    // keys being there. The draft inside the view must be the very text that serializing it alone
    // gives.
    Draft draft = three_sections();
    draft.sections.clear();
    jsonio::Writer w;
    serialize_draft_view(w, build_draft_view(DraftWithContents{draft, {}}));
    EXPECT_EQ(w.take(), R"({"draft":)" + json_of(draft) + R"(,"sectionsContent":[],"warnings":[],"numbered":[]})");
}

}  // namespace
}  // namespace infra::repository
