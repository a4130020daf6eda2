/*
 * Checks how a draft is put together from its own row, its sections and their contents, and how
 * sections that have text become views. The database tests write rows with SQL and load them with
 * or without contents; the last test works on values in memory and needs no database. Several
 * tests fix the order in which things are read, since that order decides which error a caller sees
 * when more than one value is bad. A draft that does not exist loads as an empty optional, while a
 * malformed value fails the whole load.
 */
#include "infra/repository/draft.h"

#include <gtest/gtest.h>

#include "../support/read_model.h"

namespace infra::repository {
namespace {

constexpr std::string_view matter = "10000000-0000-4000-8000-000000000001";
constexpr std::string_view draft = "df000000-0000-4000-8000-000000000001";
constexpr std::string_view later_draft = "df000000-0000-4000-8000-000000000002";
constexpr std::string_view s_a = "5a000000-0000-4000-8000-000000000000";
constexpr std::string_view s_b = "5b000000-0000-4000-8000-000000000000";
constexpr std::string_view s_c = "5c000000-0000-4000-8000-000000000000";

// Only for literals known to be valid, because the parse result is dereferenced unchecked.
ids::Uuid uuid(std::string_view text) { return *ids::Uuid::parse(text); }

using domain::RunState;
using domain::drafting::SectionContent;

// Adds one writer for each of the three draft tables. They check nothing about their arguments, so
// a test can store malformed values on purpose.
class DraftQueries : public testing::ReadModelTest {
protected:
    // The brief is a database argument rather than text, so that a test can pass null for a draft
    // without one. The creation time is fixed; the update time can be set because the draft
    // listing sorts by it.
    void insert_draft(std::string_view id, sqldb::Arg brief, std::string_view updated_at = "2025-03-02T10:00:00+00:00",
                      std::string_view matter_id = matter) {
        exec("INSERT INTO drafts (id, matter_id, title, brief, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
             {id, matter_id, "Board minutes", brief, "2025-03-01T10:00:00+00:00", updated_at});
    }
    // The position is taken as given: gaps and equal positions are accepted, and the ordering test
    // relies on both.
    void insert_section(std::string_view id, std::int64_t position, std::string_view draft_id = draft) {
        exec("INSERT INTO draft_sections (draft_id, section_id, title, brief, position) VALUES (?, ?, ?, ?, ?)",
             {draft_id, id, "Title", "Brief", position});
    }
    // Rows go to the main test draft, with no error. The state is JSON text, so callers pass it
    // with its quotes.
    void insert_content(std::string_view id, std::string_view state, sqldb::Arg text) {
        exec("INSERT INTO draft_section_content (draft_id, section_id, state, text, error) VALUES (?, ?, ?, ?, ?)",
             {draft, id, state, text, sqldb::Null{}});
    }
};

TEST_F(DraftQueries, UnknownDraftIsAbsentWithoutReadingSections) {
    // Without the sections table a query on it would fail, so absence proves it was not run.
    exec("DROP TABLE draft_sections", {});
    auto loaded = load_draft(pool(), uuid(draft));
    ASSERT_TRUE(loaded.has_value()) << message(loaded.error());
    EXPECT_FALSE(loaded->has_value());
    // The loader that also reads contents must stop at the missing draft row in the same way.
    auto with_contents = load_draft_with_contents(pool(), uuid(draft));
    ASSERT_TRUE(with_contents.has_value()) << message(with_contents.error());
    EXPECT_FALSE(with_contents->has_value());
}

TEST_F(DraftQueries, DraftWithoutBriefOrSectionsLoads) {
    insert_draft(draft, sqldb::Null{});
    auto loaded = load_draft(pool(), uuid(draft));
    ASSERT_TRUE(loaded.has_value()) << message(loaded.error());
    ASSERT_TRUE(loaded->has_value());
    const Draft& d = **loaded;
    EXPECT_EQ(d.id, uuid(draft));
    EXPECT_EQ(d.matter_id, uuid(matter));
    EXPECT_EQ(d.title, "Board minutes");
    EXPECT_EQ(d.brief, std::nullopt);
    EXPECT_TRUE(d.sections.empty());
    EXPECT_EQ(d.created_at, datetime::Instant::from_civil(2025, 3, 1, 10, 0, 0));
    EXPECT_EQ(d.updated_at, datetime::Instant::from_civil(2025, 3, 2, 10, 0, 0));
}

TEST_F(DraftQueries, ChosenDocumentsLoadAsRecordedAndABadListFails) {
    // The insert does not name the document list, which then loads as nullopt: no choice has been
    // recorded, which is not the same as an empty choice.
    insert_draft(draft, sqldb::Null{});
    auto loaded = load_draft(pool(), uuid(draft));
    ASSERT_TRUE(loaded.has_value()) << message(loaded.error());
    EXPECT_EQ((**loaded).document_ids, std::nullopt);

    // The ids are stored with s_b before s_a, so a loader that sorted them would fail. The UPDATE
    // needs no WHERE because the table holds a single draft.
    exec("UPDATE drafts SET document_ids = ?",
         {std::string("[\"") + std::string(s_b) + "\",\"" + std::string(s_a) + "\"]"});
    loaded = load_draft(pool(), uuid(draft));
    ASSERT_TRUE(loaded.has_value()) << message(loaded.error());
    EXPECT_EQ((**loaded).document_ids, (std::vector<ids::Uuid>{uuid(s_b), uuid(s_a)}));

    // One malformed entry fails the whole draft; it is not dropped from the list.
    exec("UPDATE drafts SET document_ids = '[\"not an id\"]'", {});
    EXPECT_FALSE(load_draft(pool(), uuid(draft)).has_value());
}

TEST_F(DraftQueries, SectionsComeByPositionThenIdText) {
    insert_draft(draft, "Summarise the meeting");
    // s_b and s_a share position 4 and s_b is written first, so s_a can only come ahead of it
    // through its id. The jump from 0 to 4 is not an error.
    insert_section(s_c, 0);
    insert_section(s_b, 4);
    insert_section(s_a, 4);
    // The same section id may occur under another draft. At position 0 it would show up near the
    // front if the query did not filter by draft.
    insert_section(s_a, 0, later_draft);
    auto loaded = load_draft(pool(), uuid(draft));
    ASSERT_TRUE(loaded.has_value() && loaded->has_value());
    EXPECT_EQ((*loaded)->brief, "Summarise the meeting");
    std::vector<ids::Uuid> order;
    for (const auto& s : (*loaded)->sections) order.push_back(s.id);
    EXPECT_EQ(order, (std::vector{uuid(s_c), uuid(s_a), uuid(s_b)}));
    EXPECT_EQ((*loaded)->sections[0].title, "Title");
    EXPECT_EQ((*loaded)->sections[0].brief, "Brief");
}

TEST_F(DraftQueries, ASectionFailureIsReportedBeforeTheDraftRowsOwnValues) {
    // Three values are bad at once, and the length in the message tells which one was met: the
    // section id "s1" has 2 characters, the matter id "not-a-uuid" has 10.
    insert_draft(draft, sqldb::Null{}, "yesterday", "not-a-uuid");
    exec("INSERT INTO draft_sections (draft_id, section_id, title, brief, position) VALUES (?, ?, ?, ?, ?)",
         {draft, "s1", "T", "B", std::int64_t{0}});
    auto loaded = load_draft(pool(), uuid(draft));
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(message(loaded.error()), "invalid length: expected 32 or 36 characters, found 2");

    // With the section gone, the draft row's own values are reached. The matter id is reported and
    // not the unreadable update time, so the ids are converted before that instant.
    exec("DELETE FROM draft_sections", {});
    loaded = load_draft(pool(), uuid(draft));
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(message(loaded.error()), "invalid length: expected 32 or 36 characters, found 10");
}

TEST_F(DraftQueries, ContentsAreTheRowsThatExist) {
    insert_draft(draft, sqldb::Null{});
    insert_section(s_a, 0);
    insert_section(s_b, 1);
    insert_section(s_c, 2);
    // Only the middle section gets a content row. The draft still lists all three sections, and no
    // placeholder is made up for the other two, so a reader of the contents must cope with
    // sections that have no entry.
    insert_content(s_b, R"("done")", "Resolved to approve.");
    auto loaded = load_draft_with_contents(pool(), uuid(draft));
    ASSERT_TRUE(loaded.has_value()) << message(loaded.error());
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ((*loaded)->draft.sections.size(), 3U);
    EXPECT_EQ((*loaded)->contents,
              (std::vector{SectionContent{uuid(s_b), RunState::Done, "Resolved to approve.", std::nullopt}}));

    // The state is valid JSON but not a known value, and this one row makes the whole load fail
    // although the earlier content is still good.
    insert_content(s_c, R"("finished")", sqldb::Null{});
    auto bad = load_draft_with_contents(pool(), uuid(draft));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(message(bad.error()),
              "unknown variant `finished`, expected one of `pending`, `generating`, `done`, `error`");
}

TEST_F(DraftQueries, DraftIdsOfAMatterAreMostRecentlyUpdatedFirst) {
    // The two drafts differ by half a second, so the fraction has to count in the order. The third
    // is the newest of all but sits under another matter and must stay out.
    insert_draft(draft, sqldb::Null{}, "2025-03-02T10:00:00+00:00");
    insert_draft(later_draft, sqldb::Null{}, "2025-03-02T10:00:00.5+00:00");
    insert_draft("df000000-0000-4000-8000-000000000003", sqldb::Null{}, "2025-04-01T10:00:00+00:00",
                 "10000000-0000-4000-8000-000000000009");
    auto ids = list_draft_ids_for_matter(pool(), uuid(matter));
    ASSERT_TRUE(ids.has_value()) << message(ids.error());
    EXPECT_EQ(*ids, (std::vector{uuid(later_draft), uuid(draft)}));
}

// A redraft going or failed keeps the section's earlier text, which is still the draft's.
TEST(SectionViews, SectionsWithTextInSectionOrder) {
    Draft d;
    // This order decides the result; the contents below are deliberately given in other orders.
    d.sections = {{uuid(s_a), "A", "a"}, {uuid(s_b), "B", "b"}, {uuid(s_c), "C", "c"}};
    // Pairs the content rows with the texts expected from them, listed in section order.
    struct Case {
        std::vector<SectionContent> contents;
        std::vector<std::string> texts;
    };
    // A section counts when its first row holds a text and is not pending. In the third case s_a
    // is done but has no text, s_b failed yet keeps "old", and s_c has a text but is pending, so
    // only "old" remains. An empty string is still a text, which is why the sixth case yields one
    // empty entry and not none.
    const std::vector<Case> cases = {
        {{{uuid(s_b), RunState::Done, "B text", {}}, {uuid(s_a), RunState::Generating, "earlier", {}}},
         {"earlier", "B text"}},
        {{{uuid(s_c), RunState::Done, "C", {}}, {uuid(s_a), RunState::Done, "A", {}}}, {"A", "C"}},
        {{{uuid(s_a), RunState::Done, std::nullopt, {}},
          {uuid(s_b), RunState::Error, "old", "failed"},
          {uuid(s_c), RunState::Pending, "x", {}}},
         {"old"}},
        {{{uuid(s_a), RunState::Generating, {}, {}}, {uuid(s_b), RunState::Error, {}, "failed"}}, {}},
        // The first row of a section decides, even when a later one would qualify.
        {{{uuid(s_a), RunState::Generating, {}, {}}, {uuid(s_a), RunState::Done, "late", {}}}, {}},
        {{{uuid(s_b), RunState::Done, "", {}}}, {""}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> texts;
        for (const auto& node : collect_section_views(d, c.contents)) {
            // The views form a flat list: a draft section does not nest.
            EXPECT_TRUE(node.children.empty());
            texts.push_back(node.text);
        }
        EXPECT_EQ(texts, c.texts);
    }
}

}  // namespace
}  // namespace infra::repository
