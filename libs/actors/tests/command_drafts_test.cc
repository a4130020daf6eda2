/*
 * Drives the draft commands against temporary databases and checks the reply, the events on the
 * draft's stream and the read-model rows projected from them. Tests that start from make_draft
 * find two events on the stream, so the next one they expect has version 2. Expected events are
 * built as values and turned by stored into the text that the database helper returns. A refusal
 * is checked by its message and an unchanged event count. A projection that fails after the append
 * must appear in the log while the command still succeeds.
 */
#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "actors/command/drafts.h"
#include "domain/drafting/draft.h"
#include "domain/drafting/draft_events.h"
#include "infra/repository/draft.h"
#include "jsonio/codec.h"
#include "support/databases.h"

namespace {

using actors::testing::default_now;
using actors::testing::TempDatabases;
using namespace actors::command;
namespace drafting = domain::drafting;
using Outcome = std::expected<void, actors::CommandError>;

// Gives an event the form in which db.events returns it: version, stream kind and JSON, joined by
// bars, so Created as the first event becomes "0|draft|{...}". The JSON comes from the codec and
// not from a literal, so a comparison pins version, order and field values but not the spelling of
// the JSON.
std::string stored(std::uint32_t version, const drafting::DraftEvent& event) {
    return fmt::format("{}|draft|{}", version, jsonio::write_json(event));
}

// A draft "Lease" with one section "Term", both made through the handlers.
struct Draft {
    ids::Uuid id;
    // Kept because the Created event carries the matter's id, and a test needs it to rebuild that
    // event.
    ids::Uuid matter_id;
    // The section as add_section replied with it, new id included, so that it can be compared
    // whole with an event or a row.
    drafting::DraftSection section;
};

// Leaves the stream with Created at version 0 and SectionAdded at version 1; the version numbers
// expected by the callers rest on this. The checks use EXPECT because gtest's ASSERT macros return
// without a value and so cannot stand in a function that returns one.
Draft make_draft(TempDatabases& db) {
    const ids::Uuid matter_id = ids::Uuid::new_v4();
    auto draft = create_draft(db.context, matter_id, "Lease", db.log);
    EXPECT_TRUE(draft) << draft.error();
    auto section = add_section(db.context, draft->id, "Term", "State the term of the lease", db.log);
    EXPECT_TRUE(section) << section.error();
    return Draft{draft->id, matter_id, *section};
}

// Loads the draft through the read pool, so it sees the projected rows and not the event stream.
// The result has two layers: the outer one fails when the query does, the inner one is empty when
// there is no such draft.
infra::repository::DraftWithContents read_back(const TempDatabases& db, const ids::Uuid& draft_id) {
    auto loaded = infra::repository::load_draft_with_contents(*db.context.read_pool, draft_id);
    EXPECT_TRUE(loaded && *loaded);
    // An empty value stands in for a draft that could not be read, so the caller's own comparisons
    // fail in the normal way instead of dereferencing nothing.
    return loaded && *loaded ? **loaded : infra::repository::DraftWithContents{};
}

TEST(CreateDraft, RepliesWithTheStoredDraftAndKeepsTheTitleUntrimmed) {
    TempDatabases db;
    const ids::Uuid matter_id = ids::Uuid::new_v4();
    auto draft = create_draft(db.context, matter_id, " Lease ", db.log);
    ASSERT_TRUE(draft) << draft.error();

    EXPECT_EQ(draft->matter_id, matter_id);
    // The blanks around the title survive in the reply, in the event and in the row, although a
    // title made of blanks alone is refused in the next test.
    EXPECT_EQ(draft->title, " Lease ");
    EXPECT_FALSE(draft->brief);
    EXPECT_TRUE(draft->sections.empty());
    EXPECT_EQ(draft->created_at, draft->updated_at);
    const std::string stream = drafting::draft_stream_id(draft->id);
    EXPECT_EQ(db.events(stream), std::vector{stored(0, drafting::Created{matter_id, " Lease "})});
    const auto appended_at =
        db.event_rows(fmt::format("SELECT created_utc FROM quillmere_events WHERE stream_id = '{}'", stream));
    ASSERT_EQ(appended_at.size(), 1U);
    // The Created event built above holds no time, and the draft's creation time must equal the
    // one the event log recorded for the append. The logged text is parsed first so that instants
    // are compared and not spellings.
    EXPECT_EQ(datetime::parse_rfc3339(appended_at[0]).value(), draft->created_at);

    auto row = infra::repository::load_draft(*db.context.read_pool, draft->id);
    ASSERT_TRUE(row && *row);
    // Comparing whole values ties each compared field of the reply to the projected row, the two
    // timestamps included.
    EXPECT_EQ(**row, *draft);
    EXPECT_TRUE(db.logged.empty());
}

TEST(CreateDraft, RefusesABadTitleWithoutAppending) {
    struct Case {
        std::string title;
        std::string_view error;
    };
    // The second title shows that blanks of several kinds count as empty, and the third is one
    // character past the limit of 200.
    for (const auto& [title, error] : std::initializer_list<Case>{
             {"", "a draft title must not be empty"},
             {"\t \n", "a draft title must not be empty"},
             {std::string(201, 't'), "a draft title must be at most 200 characters"},
         }) {
        // A new database for each title means that the zero counts below speak for this case
        // alone.
        TempDatabases db;
        auto draft = create_draft(db.context, ids::Uuid::new_v4(), title, db.log);
        ASSERT_FALSE(draft) << title;
        EXPECT_EQ(draft.error().message, error);
        EXPECT_EQ(db.event_count(), 0U);
        EXPECT_TRUE(db.rows("SELECT id FROM drafts").empty());
    }
}

TEST(AddSection, GivesEachSectionAFreshIdAndProjectsItInOrder) {
    TempDatabases db;
    const Draft d = make_draft(db);
    // The title repeats that of the first section on purpose: titles need not be unique within a
    // draft, and the id is what tells two sections apart.
    auto again = add_section(db.context, d.id, "Term", "State the renewal options", db.log);
    ASSERT_TRUE(again) << again.error();

    EXPECT_NE(again->id, d.section.id);
    EXPECT_EQ(again->title, "Term");
    EXPECT_EQ(again->brief, "State the renewal options");
    EXPECT_EQ(db.events(drafting::draft_stream_id(d.id)),
              (std::vector{stored(0, drafting::Created{d.matter_id, "Lease"}),
                           stored(1, drafting::SectionAdded{d.section}), stored(2, drafting::SectionAdded{*again})}));
    // The vector comparison also fixes the order: the section added first comes first.
    EXPECT_EQ(read_back(db, d.id).draft.sections, (std::vector{d.section, *again}));
}

TEST(DraftChanges, EachChangeAppendsItsEventAndUpdatesTheRows) {
    TempDatabases db;
    const Draft d = make_draft(db);
    const std::string stream = drafting::draft_stream_id(d.id);
    // One change, the event it must append and a check of the rows afterwards. The change is a
    // closure so that it runs inside the loop, after the checks of the step before it.
    struct Step {
        std::string_view what;
        std::function<Outcome()> change;
        drafting::DraftEvent event;
        std::function<void(const infra::repository::DraftWithContents&)> check;
    };
    // The order matters. Both section edits need the section to be there, so its removal comes
    // last, and the brief must be set before clearing it can show anything.
    const std::vector<Step> steps{
        {"set the brief", [&] { return set_draft_brief(db.context, d.id, "  A five-year lease  ", db.log); },
         drafting::BriefSet{"  A five-year lease  "},
         // The event keeps the blanks; the read model shows the brief without them.
         [](const auto& r) { EXPECT_EQ(r.draft.brief, std::optional<std::string>("A five-year lease")); }},
        {"edit the section",
         [&] { return edit_section(db.context, d.id, d.section.id, "Duration", "The term", db.log); },
         drafting::SectionEdited{d.section.id, "Duration", "The term", true},
         [&](const auto& r) {
             // The edit replaces title and brief but keeps the section's id, so the draft still
             // has one section and not two.
             EXPECT_EQ(r.draft.sections, (std::vector{drafting::DraftSection{d.section.id, "Duration", "The term"}}));
         }},
        {"edit the section's text",
         [&] { return edit_section_text(db.context, d.id, d.section.id, "Five years.", db.log); },
         drafting::SectionTextEdited{d.section.id, "Five years.", default_now()},
         [&](const auto& r) {
             // ASSERT stops this check before contents[0] is read if the content row is not there.
             ASSERT_EQ(r.contents.size(), 1U);
             // Text written by hand puts the content straight into the Done state, with no
             // SectionStarted event before it.
             EXPECT_EQ(r.contents[0], (drafting::SectionContent{d.section.id, domain::RunState::Done, "Five years.",
                                                                std::nullopt, true}));
         }},
        {"clear the brief", [&] { return set_draft_brief(db.context, d.id, "", db.log); }, drafting::BriefSet{""},
         [](const auto& r) { EXPECT_FALSE(r.draft.brief); }},
        {"remove the section", [&] { return remove_section(db.context, d.id, d.section.id, db.log); },
         drafting::SectionRemoved{d.section.id},
         [](const auto& r) {
             EXPECT_TRUE(r.draft.sections.empty());
             // The text edit two steps earlier left a content row, so this shows that removing a
             // section takes its content with it.
             EXPECT_TRUE(r.contents.empty());
         }},
    };
    // Versions 0 and 1 were used by make_draft. The five steps take versions 2 to 6, which leaves
    // 7 for the deletion after the loop.
    std::uint32_t version = 2;
    for (const auto& step : steps) {
        auto done = step.change();
        ASSERT_TRUE(done) << step.what << ": " << done.error();
        // Looking at the last event with its expected version shows that the step appended exactly
        // one event: a second one would shift the version or be last itself.
        EXPECT_EQ(db.events(stream).back(), stored(version++, step.event)) << step.what;
        step.check(read_back(db, d.id));
    }

    ASSERT_TRUE(delete_draft(db.context, d.id, db.log));
    EXPECT_EQ(db.events(stream).back(), stored(version, drafting::Deleted{default_now()}));
    auto gone = infra::repository::load_draft(*db.context.read_pool, d.id);
    // The query itself must succeed; that the draft is gone shows in the empty optional checked
    // next, not in an error.
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
    EXPECT_TRUE(db.logged.empty());
}

TEST(DraftChanges, RefusalsAppendNothing) {
    struct Case {
        std::string_view what;
        bool deleted;      // the draft is deleted before the change
        bool other_draft;  // the change names a draft id without a stream
        // The ids are parameters and not captures because the loop creates a new draft for each
        // case and may pass an id that belongs to no draft.
        std::function<Outcome(TempDatabases&, const ids::Uuid& draft, const ids::Uuid& section)> change;
        std::string_view error;
    };
    // This helper and the ones like it return a closure that copies its texts with [=]. A
    // reference would dangle, since the parameters are gone by the time the loop calls the
    // closure.
    const auto brief = [](std::string text) {
        return [=](TempDatabases& db, const ids::Uuid& draft, const ids::Uuid&) {
            return set_draft_brief(db.context, draft, text, db.log);
        };
    };
    const auto add = [](std::string title, std::string text) {
        // The return type is spelled out because the two returns, an unexpected error and an empty
        // brace, would not deduce to one type. The section of a successful reply is dropped to fit
        // Outcome.
        return [=](TempDatabases& db, const ids::Uuid& draft, const ids::Uuid&) -> Outcome {
            auto s = add_section(db.context, draft, title, text, db.log);
            if (!s) return std::unexpected(s.error());
            return {};
        };
    };
    const auto edit = [](std::string title, std::string text) {
        return [=](TempDatabases& db, const ids::Uuid& draft, const ids::Uuid& section) {
            return edit_section(db.context, draft, section, title, text, db.log);
        };
    };
    const auto edit_text = [](std::string text) {
        return [=](TempDatabases& db, const ids::Uuid& draft, const ids::Uuid& section) {
            return edit_section_text(db.context, draft, section, text, db.log);
        };
    };
    // Wraps another change and replaces the section id it is given with a new one, so the draft
    // exists but the section does not.
    const auto unknown_section = [](std::function<Outcome(TempDatabases&, const ids::Uuid&, const ids::Uuid&)> f) {
        return [=](TempDatabases& db, const ids::Uuid& draft, const ids::Uuid&) {
            return f(db, draft, ids::Uuid::new_v4());
        };
    };
    const auto remove = [](TempDatabases& db, const ids::Uuid& draft, const ids::Uuid& section) {
        return remove_section(db.context, draft, section, db.log);
    };
    // The long texts are one character past their limits: 100001 for a draft brief, 201 for a
    // section title and 20001 for a section brief. Each row breaks one rule, so the expected
    // message can have only that cause.
    const std::vector<Case> cases{
        {"brief of a missing draft", false, true, brief("Brief"), "this draft does not exist"},
        {"brief of a deleted draft", true, false, brief("Brief"), "this draft does not exist"},
        {"long brief", false, false, brief(std::string(100001, 'b')),
         "a draft brief must be at most 100000 characters — attach long source material as a document instead"},
        {"section on a missing draft", false, true, add("Rent", "State the rent"), "this draft does not exist"},
        {"blank section title", false, false, add(" ", "State the rent"), "a section title must not be empty"},
        {"long section title", false, false, add(std::string(201, 't'), "State the rent"),
         "a section title must be at most 200 characters"},
        {"blank section brief", false, false, add("Rent", "\n"), "a section brief must not be empty"},
        {"long section brief", false, false, add("Rent", std::string(20001, 'b')),
         "a section brief must be at most 20000 characters"},
        {"edit on a deleted draft", true, false, edit("Rent", "State the rent"), "this draft does not exist"},
        {"edit of an unknown section", false, false, unknown_section(edit("Rent", "State the rent")),
         "this section does not exist on the draft"},
        {"edit to a blank brief", false, false, edit("Rent", " "), "a section brief must not be empty"},
        {"blank section text", false, false, edit_text(" \t "),
         "a section's text must not be empty — remove the section instead"},
        {"text of an unknown section", false, false, unknown_section(edit_text("Five years.")),
         "this section does not exist on the draft"},
        {"remove an unknown section", false, false, unknown_section(remove),
         "this section does not exist on the draft"},
        {"remove from a missing draft", false, true, remove, "this draft does not exist"},
    };
    for (const auto& c : cases) {
        TempDatabases db;
        const Draft d = make_draft(db);
        if (c.deleted) {
            ASSERT_TRUE(delete_draft(db.context, d.id, db.log));
        }
        // Counted after the optional deletion, which appends an event of its own: the base is 2
        // events for a live draft and 3 for a deleted one.
        const std::size_t before = db.event_count();
        auto done = c.change(db, c.other_draft ? ids::Uuid::new_v4() : d.id, d.section.id);
        ASSERT_FALSE(done) << c.what;
        EXPECT_EQ(done.error().message, c.error) << c.what;
        EXPECT_EQ(db.event_count(), before) << c.what;
    }
}

TEST(DeleteDraft, AMissingOrDeletedDraftAppendsNothingAndSucceeds) {
    TempDatabases db;
    const Draft d = make_draft(db);
    ASSERT_TRUE(delete_draft(db.context, d.id, db.log));
    // The first deletion appends its event, so the count is taken after it; the three calls below
    // must leave it as it is.
    const std::size_t after_first = db.event_count();
    EXPECT_TRUE(delete_draft(db.context, d.id, db.log));
    EXPECT_TRUE(delete_draft(db.context, ids::Uuid::new_v4(), db.log));
    // The same rule holds when the Delete command is dispatched directly and not through
    // delete_draft: a draft without a stream is a success with no event.
    EXPECT_TRUE(dispatch_draft_command(db.context, ids::Uuid::new_v4(), drafting::Delete{default_now()}, db.log));
    EXPECT_EQ(db.event_count(), after_first);
}

TEST(RecordSectionProgress, AppendsEachStepAtTheNextVersionAndProjectsTheContent) {
    TempDatabases db;
    const Draft d = make_draft(db);
    auto second = add_section(db.context, d.id, "Rent", "State the rent", db.log);
    ASSERT_TRUE(second);
    // The steps of the two sections are interleaved, so the content of each has to be followed by
    // section id and not by position in the stream. One section ends drafted, the other failed.
    const std::vector<drafting::DraftEvent> steps{
        drafting::SectionStarted{d.section.id},
        drafting::SectionStarted{second->id},
        drafting::SectionDrafted{d.section.id, "The term is five years."},
        drafting::SectionFailed{second->id, "the model did not answer"},
    };
    for (const auto& step : steps) {
        auto done = record_section_progress(db.context, d.id, step, db.log);
        ASSERT_TRUE(done) << done.error();
    }

    const auto events = db.events(drafting::draft_stream_id(d.id));
    // Three events come from the setup, one Created and two SectionAdded, and four from the steps.
    // ASSERT guards the indexing below.
    ASSERT_EQ(events.size(), 7U);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // The setup took versions 0 to 2, so step 0 is at version 3 and step 3 at version 6.
        EXPECT_EQ(events[i + 3], stored(static_cast<std::uint32_t>(i + 3), steps[i]));
    }
    const auto contents = read_back(db, d.id).contents;
    ASSERT_EQ(contents.size(), 2U);
    // Matched by section id because the order of the content rows is not part of what is tested.
    for (const auto& content : contents) {
        if (content.section_id == d.section.id) {
            EXPECT_EQ(content, (drafting::SectionContent{d.section.id, domain::RunState::Done,
                                                         "The term is five years.", std::nullopt}));
        } else {
            // A failed section keeps the failure's message and has no text, the reverse of the
            // drafted one above.
            EXPECT_EQ(content, (drafting::SectionContent{second->id, domain::RunState::Error, std::nullopt,
                                                         "the model did not answer"}));
        }
    }
    EXPECT_TRUE(db.logged.empty());
}

// A section run's model reply may come back after its draft, its section or the whole matter
// is gone; it must not put events on the stream. Nor may a run record anything but a step.
TEST(RecordSectionProgress, RefusesAnythingButAStepOfALiveSection) {
    // What happens to the draft between its setup and the reply of the run.
    enum class Before { Nothing, DeleteDraft, RemoveSection };
    struct Case {
        std::string_view what;
        Before before;
        bool other_draft;
        bool step;  // a section step rather than another draft event
        std::string_view error;
    };
    // The last case breaks two rules at once, a missing draft and an event that is not a step. It
    // expects the message about the event, which fixes the order: the kind of event is reported
    // ahead of the missing draft.
    for (const auto& c : std::initializer_list<Case>{
             {"draft without a stream", Before::Nothing, true, true, "this draft does not exist"},
             {"late reply after the deletion", Before::DeleteDraft, false, true, "this draft does not exist"},
             {"late reply after the section's removal", Before::RemoveSection, false, true,
              "this section does not exist on the draft"},
             {"not a section step", Before::Nothing, false, false, not_section_progress_message},
             {"not a section step on a missing draft", Before::Nothing, true, false, not_section_progress_message},
         }) {
        TempDatabases db;
        const Draft d = make_draft(db);
        if (c.before == Before::DeleteDraft) {
            ASSERT_TRUE(delete_draft(db.context, d.id, db.log));
        }
        if (c.before == Before::RemoveSection) {
            ASSERT_TRUE(remove_section(db.context, d.id, d.section.id, db.log));
        }
        const ids::Uuid draft_id = c.other_draft ? ids::Uuid::new_v4() : d.id;
        const ids::Uuid s = d.section.id;
        // Either the three kinds of step or seven other draft events. They are tried in turn on
        // one stream, which works because each must be refused and so leaves the stream as the
        // next one needs it.
        const std::vector<drafting::DraftEvent> events =
            c.step ? std::vector<drafting::DraftEvent>{drafting::SectionStarted{s},
                                                       drafting::SectionDrafted{s, "Five years."},
                                                       drafting::SectionFailed{s, "timed out"}}
                   : std::vector<drafting::DraftEvent>{
                         drafting::Created{d.matter_id, "Renamed"},
                         drafting::BriefSet{"Brief"},
                         drafting::SectionAdded{drafting::DraftSection{ids::Uuid::new_v4(), "Rent", "State the rent"}},
                         drafting::SectionRemoved{s},
                         drafting::SectionEdited{s, "Rent", "State the rent"},
                         drafting::SectionTextEdited{s, "Five years.", default_now()},
                         drafting::Deleted{default_now()}};
        const std::size_t before = db.event_count();
        for (const auto& event : events) {
            auto done = record_section_progress(db.context, draft_id, event, db.log);
            ASSERT_FALSE(done) << c.what << ": " << event.tag();
            EXPECT_EQ(done.error().message, c.error) << c.what << ": " << event.tag();
        }
        EXPECT_EQ(db.event_count(), before) << c.what;
        // No content row may appear either, so a refused step touches neither the event log nor
        // the read model.
        EXPECT_TRUE(db.rows("SELECT section_id FROM draft_section_content").empty()) << c.what;
    }
}

TEST(DraftChanges, AStreamWithoutANextVersionTakesNoMoreEvents) {
    TempDatabases db;
    auto draft = create_draft(db.context, ids::Uuid::new_v4(), "Lease", db.log);
    ASSERT_TRUE(draft);
    const std::string stream = drafting::draft_stream_id(draft->id);
    // From here on the stream has no version left for another event, while the draft itself still
    // exists.
    db.exhaust_versions(stream);

    // The section id is unknown to this draft, yet the overflow is what is reported, so the
    // exhausted version takes precedence over the missing section.
    auto progress =
        record_section_progress(db.context, draft->id, drafting::SectionStarted{ids::Uuid::new_v4()}, db.log);
    ASSERT_FALSE(progress);
    // This wording belongs to record_section_progress; the other commands below report the same
    // condition in different words.
    EXPECT_EQ(progress.error().message, fmt::format("draft stream {} has overflowed u32::MAX", stream));
    // Both commands run while the list is built, before the loop body looks at the first outcome.
    for (const auto& outcome :
         {set_draft_brief(db.context, draft->id, "Brief", db.log), delete_draft(db.context, draft->id, db.log)}) {
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message, "Stream version overflow for stream " + stream);
    }
    auto section = add_section(db.context, draft->id, "Term", "State the term", db.log);
    ASSERT_FALSE(section);
    EXPECT_EQ(section.error().message, "Stream version overflow for stream " + stream);
    EXPECT_EQ(db.event_count(), 1U);
}

TEST(DraftChanges, AReadModelFailureIsLoggedOncePerEventAndTheChangeSucceeds) {
    TempDatabases db;
    const Draft d = make_draft(db);
    // Without these two tables the projection of section events fails, while the event log still
    // takes them.
    db.exec("DROP TABLE draft_section_content");
    db.exec("DROP TABLE draft_sections");

    ASSERT_TRUE(record_section_progress(db.context, d.id, drafting::SectionStarted{d.section.id}, db.log));
    auto section = add_section(db.context, d.id, "Rent", "State the rent", db.log);
    ASSERT_TRUE(section) << section.error();
    // The section added just above could not be projected and has no row, yet its text can be
    // edited. The command must therefore find the section in the stream and not in the read model.
    ASSERT_TRUE(edit_section_text(db.context, d.id, section->id, "Ten pounds.", db.log));

    EXPECT_EQ(db.events(drafting::draft_stream_id(d.id)).size(), 5U);
    // Three changes after the setup, one log line for each. The event count of 5 is the two events
    // of the setup plus these three.
    ASSERT_EQ(db.logged.size(), 3U);
    for (const auto& line : db.logged) {
        // Only the start of the line is compared, up to the opening quote of the error, since what
        // follows is the database's own wording.
        EXPECT_TRUE(
            line.starts_with("ERROR actors::command message=\"post-append projection apply failed; event is "
                             "durable, read model will recover on next rebuild\" draft_id=" +
                             d.id.to_string() + " error=\""))
            << line;
    }
}

}  // namespace
