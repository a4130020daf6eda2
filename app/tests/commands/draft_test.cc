/*
 * Runs the draft commands against a test backend and compares their JSON answers and refusal texts
 * exactly. The fixture's helpers create drafts and sections through the same commands and return
 * the ids parsed from the answers, so later calls can refer to them. Changes are then read back
 * through the list, the view or the number of rows in the draft's event stream, which shows
 * whether a call recorded anything.
 */
#include "commands/draft.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/mod.h"
#include "domain/drafting/draft_events.h"
#include "ids/uuid.h"
#include "jsonio/value.h"
#include "support/answers.h"
#include "support/backend.h"
#include "zoret-sql/event_db.h"

namespace qlmr::commands {
namespace {

using testing::error_of;
using testing::keys_of;
using testing::parsed;
using testing::text_of;

const ids::Uuid matter = *ids::Uuid::parse("10000000-0000-4000-8000-000000000001");

// Repeats a whole string, so a character of several bytes can be repeated, which the
// count-and-char constructor of std::string cannot do.
[[nodiscard]] std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

class DraftCommands : public ::testing::Test {
protected:
    [[nodiscard]] const AppState& state() const { return backend_.state(); }

    // An answer without a well-formed id marks the test as failed but still returns a default id,
    // because EXPECT_TRUE does not end the function. The same holds for section().
    [[nodiscard]] ids::Uuid draft(std::string title = "Share purchase agreement") {
        const jsonio::Value created = parsed(create_draft(state(), matter, std::move(title)));
        auto id = ids::Uuid::parse_hyphenated(text_of(created, "id"));
        EXPECT_TRUE(id);
        return id ? *id : ids::Uuid();
    }

    // Sections made here share one brief, so two calls with the same title differ only in their
    // ids.
    [[nodiscard]] ids::Uuid section(const ids::Uuid& draft_id, std::string title = "Definitions") {
        const jsonio::Value added = parsed(add_section(state(), draft_id, std::move(title), "Defined terms"));
        auto id = ids::Uuid::parse_hyphenated(text_of(added, "id"));
        EXPECT_TRUE(id);
        return id ? *id : ids::Uuid();
    }

    // Counts the rows over all versions of the draft's own stream. A failed fetch also returns 0,
    // but it fails the test first, so it cannot pass for an empty stream.
    [[nodiscard]] std::size_t event_count(const ids::Uuid& id) const {
        auto rows = state().event_log->fetch_stream_rows(domain::drafting::draft_stream_id(id),
                                                         zoret::sql::VersionRange::all());
        EXPECT_TRUE(rows);
        return rows ? rows->size() : 0;
    }

    // GoogleTest builds a new fixture for each test, so each has its own backend object; the exact
    // list comparisons below rely on seeing no other test's drafts.
    testing::TestBackend backend_;
};

TEST_F(DraftCommands, CreatedDraftIsReturnedAndReadsBackAsTheSameRecord) {
    // The matter is never looked up: none exists here.
    const Answer created = create_draft(state(), matter, "  Board minutes  ");
    const jsonio::Value draft = parsed(created);
    // Compares names and order. A new draft has no "brief" member at all; the member is there once
    // a brief has been set.
    EXPECT_EQ(keys_of(draft),
              (std::vector<std::string>{"id", "matterId", "title", "sections", "createdAt", "updatedAt"}));
    // The title keeps its outer spaces, although one made only of spaces is refused.
    EXPECT_EQ(text_of(draft, "title"), "  Board minutes  ");
    EXPECT_EQ(text_of(draft, "matterId"), matter.to_string());
    EXPECT_EQ(*jsonio::first_member(draft, "sections"), jsonio::Value::array({}));
    EXPECT_EQ(text_of(draft, "createdAt"), text_of(draft, "updatedAt"));

    const Answer listed = list_drafts(state(), matter);
    ASSERT_TRUE(listed) << listed.error();
    // The list must hold the created record byte for byte, so both commands have to write a draft
    // in the same way.
    EXPECT_EQ(*listed, "[" + *created + "]");
    const jsonio::Value view = parsed(get_draft_view(state(), ids::Uuid::parse(text_of(draft, "id")).value()));
    EXPECT_EQ(keys_of(view), (std::vector<std::string>{"draft", "sectionsContent", "warnings", "numbered"}));
    EXPECT_EQ(*jsonio::first_member(view, "draft"), draft);
}

TEST_F(DraftCommands, TheAggregatesRefusalsComeBackUnchanged) {
    const ids::Uuid d = draft();
    const ids::Uuid s = section(d);
    // Serves both as an unknown draft and as an unknown section, so the expected text shows which
    // of the two lookups refused.
    const ids::Uuid nowhere = *ids::Uuid::parse("df000000-0000-4000-8000-00000000dead");
    const std::string draft_missing = "this draft does not exist";
    const std::string section_missing = "this section does not exist on the draft";
    struct Case {
        std::string name;
        Answer answer;
        std::string error;
    };
    // The commands run while this table is built, in the order written, and all of them share one
    // draft and section. Each case therefore relies on the earlier refusals having changed
    // nothing.
    const std::vector<Case> cases = {
        {"blank title", create_draft(state(), matter, "   "), "a draft title must not be empty"},
        {"201 characters", create_draft(state(), matter, std::string(201, 't')),
         "a draft title must be at most 200 characters"},
        {"long brief", set_draft_brief(state(), d, std::string(100001, 'b')),
         "a draft brief must be at most 100000 characters — attach long source material as a document instead"},
        {"brief of no draft", set_draft_brief(state(), nowhere, "b"), draft_missing},
        {"blank section brief", add_section(state(), d, "Title", " \n\t"), "a section brief must not be empty"},
        {"title checked before brief", add_section(state(), d, "", ""), "a section title must not be empty"},
        {"section of no draft", add_section(state(), nowhere, "T", "B"), draft_missing},
        {"remove unknown section", remove_section(state(), d, nowhere), section_missing},
        {"remove from no draft", remove_section(state(), nowhere, s), draft_missing},
        {"edit unknown section", edit_section(state(), d, nowhere, "T", "B"), section_missing},
        {"edit to a blank title", edit_section(state(), d, s, " ", "B"), "a section title must not be empty"},
        {"blank text", edit_section_text(state(), d, s, "  "),
         "a section's text must not be empty — remove the section instead"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.answer), c.error) << c.name;
    // Only the create and the one section were recorded.
    EXPECT_EQ(event_count(d), 2U);
}

TEST_F(DraftCommands, LimitsCountCharactersNotBytes) {
    EXPECT_TRUE(create_draft(state(), matter, std::string(200, 't')));
    // "é" takes two bytes in UTF-8, so this title is 400 bytes long and still accepted, while 201
    // of them are refused. A limit counted in bytes would already refuse it here.
    EXPECT_TRUE(create_draft(state(), matter, repeated("é", 200)));
    EXPECT_EQ(error_of(create_draft(state(), matter, repeated("é", 201))),
              "a draft title must be at most 200 characters");
}

TEST_F(DraftCommands, ChangesReadBackThroughTheView) {
    const ids::Uuid d = draft();
    // error_of shows a success as "<ok> " followed by the answer, here the JSON null. A draft's
    // brief may be empty, unlike a section's.
    EXPECT_EQ(error_of(set_draft_brief(state(), d, "")), "<ok> null");
    const ids::Uuid first = section(d, "Definitions");
    // Repeating a title is allowed; the edits and the removal below find their section by id.
    const ids::Uuid second = section(d, "Definitions");
    EXPECT_NE(first, second);
    const ids::Uuid third = section(d, "Completion");
    EXPECT_EQ(error_of(set_draft_brief(state(), d, "Sale of the whole issued share capital")), "<ok> null");
    EXPECT_EQ(error_of(edit_section(state(), d, second, "Price", "The consideration")), "<ok> null");
    EXPECT_EQ(error_of(edit_section_text(state(), d, third, "Completion takes place on [date].")), "<ok> null");
    EXPECT_EQ(error_of(remove_section(state(), d, first)), "<ok> null");

    const jsonio::Value view = parsed(get_draft_view(state(), d));
    const jsonio::Value& got = *jsonio::first_member(view, "draft");
    EXPECT_EQ(text_of(got, "brief"), "Sale of the whole issued share capital");
    const auto& sections = jsonio::first_member(got, "sections")->items();
    // Of three sections the first was removed, which leaves the second and third in the order they
    // were added.
    ASSERT_EQ(sections.size(), 2U);
    EXPECT_EQ(keys_of(sections[0]), (std::vector<std::string>{"id", "title", "brief"}));
    EXPECT_EQ(text_of(sections[0], "id"), second.to_string());
    EXPECT_EQ(text_of(sections[0], "title"), "Price");
    EXPECT_EQ(text_of(sections[0], "brief"), "The consideration");
    EXPECT_EQ(text_of(sections[1], "title"), "Completion");
    const auto& numbered = jsonio::first_member(view, "numbered")->items();
    // Only the third section was given text, so it alone is numbered and gets "1.", although it
    // stands second in the draft. The "Price" section has a brief but no text and appears neither
    // here nor in sectionsContent.
    ASSERT_EQ(numbered.size(), 1U);
    EXPECT_EQ(text_of(numbered[0], "number"), "1.");
    EXPECT_EQ(text_of(numbered[0], "text"), "Completion takes place on [date].");
    const auto& warnings = jsonio::first_member(view, "warnings")->items();
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(text_of(warnings[0], "kind"), "placeholder");
    // The text the lawyer wrote is marked as theirs, so a run can ask before replacing it.
    const auto& contents = jsonio::first_member(view, "sectionsContent")->items();
    ASSERT_EQ(contents.size(), 1U);
    EXPECT_EQ(keys_of(contents[0]), (std::vector<std::string>{"sectionId", "state", "text", "edited"}));
    EXPECT_EQ(text_of(contents[0], "sectionId"), third.to_string());
    EXPECT_EQ(*jsonio::first_member(contents[0], "edited"), jsonio::Value::boolean(true));
}

TEST_F(DraftCommands, DeletingAnUnknownDraftChangesNothingAndADeletedDraftIsGone) {
    const ids::Uuid nowhere = *ids::Uuid::parse("df000000-0000-4000-8000-00000000dead");
    EXPECT_EQ(error_of(delete_draft(state(), nowhere)), "<ok> null");
    // The call succeeds without starting a stream for an id that had none.
    EXPECT_EQ(event_count(nowhere), 0U);

    const ids::Uuid d = draft();
    EXPECT_EQ(error_of(delete_draft(state(), d)), "<ok> null");
    EXPECT_EQ(error_of(get_draft_view(state(), d)), "draft not found");
    EXPECT_EQ(error_of(list_drafts(state(), matter)), "<ok> []");
}

TEST_F(DraftCommands, DraftsOfAMatterComeMostRecentlyChangedFirst) {
    const ids::Uuid older = draft("Older");
    // The pauses keep the change times apart, since drafts stamped with the same time would have
    // no order to test.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const ids::Uuid newer = draft("Newer");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const ids::Uuid other = *ids::Uuid::parse("10000000-0000-4000-8000-00000000beef");
    // This is the newest draft of all, so a list that ignored the matter would put it first and
    // hold three entries.
    ASSERT_TRUE(create_draft(state(), other, "Another matter's"));
    const jsonio::Value mine = parsed(list_drafts(state(), matter));
    ASSERT_EQ(mine.items().size(), 2U);
    EXPECT_EQ(text_of(mine.items()[0], "id"), newer.to_string());
    EXPECT_EQ(text_of(mine.items()[1], "id"), older.to_string());
    // A change moves a draft up.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Before this the order is newer, older; setting the brief makes the older draft the last one
    // changed, so it comes first.
    ASSERT_TRUE(set_draft_brief(state(), older, "Now newest"));
    const jsonio::Value again = parsed(list_drafts(state(), matter));
    EXPECT_EQ(text_of(again.items()[0], "id"), older.to_string());
    EXPECT_EQ(error_of(list_drafts(state(), *ids::Uuid::parse("10000000-0000-4000-8000-00000000f00d"))), "<ok> []");
}

}  // namespace
}  // namespace qlmr::commands
