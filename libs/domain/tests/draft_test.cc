/*
 * Checks the draft aggregate in three layers. Text checks judge single titles, briefs and section
 * texts; the decision functions take a state and a command and return events or one refusal; the
 * fold applies events one by one to build the next state. The last tests join these through a
 * temporary store, loading, deciding and appending as one step. Most tables start from a few
 * shared states folded once at start-up and copied before a test changes them.
 */
#include "domain/drafting/draft.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "result/try.h"
#include "support/temp_store.h"
#include "zoret-sql/aggregate.h"

namespace domain::drafting {
namespace {

const ids::Uuid matter = *ids::Uuid::parse_hyphenated("0f8fad5b-d9cb-469f-a165-70867728950e");
const ids::Uuid other_matter = *ids::Uuid::parse_hyphenated("1b4e28ba-2fa1-41d2-883f-0016d3cca427");
const ids::Uuid a = *ids::Uuid::parse_hyphenated("7c9e6679-7425-40de-944b-e07fc1f90ae7");
const ids::Uuid b = *ids::Uuid::parse_hyphenated("16fd2706-8baf-433b-82eb-8c7fada847da");
// This id and the next are in none of the states folded below, so tests can add or choose them as
// new ones.
const ids::Uuid c = *ids::Uuid::parse_hyphenated("886313e1-3b8a-4372-9b90-0c9aee199e5d");
const ids::Uuid d = *ids::Uuid::parse_hyphenated("a8098c1a-f86e-41d5-9e4c-bbb9f4bbd6d0");
// Never added to any draft here: a command naming it must be refused for the missing section.
const ids::Uuid stranger = *ids::Uuid::parse_hyphenated("e4eaaaf2-d142-41c2-9f4f-6c6a7b4c9d10");
// The folded histories below are deleted at t1, while the decision tables pass t2, so a time taken
// from the state instead of the command would show.
const datetime::Instant t1 = datetime::Instant::from_civil(2025, 3, 4, 9, 0, 0);
const datetime::Instant t2 = datetime::Instant::from_civil(2025, 3, 4, 10, 0, 0);

// Repeats bytes, not characters, but whole pieces stay whole: 200 times "é" is 400 bytes in UTF-8
// and still 200 code points, which is what the length checks are tested on.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Starts from no state, as for a stream without events, and hands each result to the next step.
// The order of the events is the order of the list.
std::optional<DraftState> fold(std::initializer_list<DraftEvent> events) {
    std::optional<DraftState> state;
    for (const auto& e : events) state = DraftAggregate::apply(std::move(state), e);
    return state;
}

// The defaults are more than filler: the row "edit to the same values records nothing" passes
// "Title" and "Brief" because the sections of the live draft carry them.
DraftSection sec(const ids::Uuid& id, std::string title = "Title", std::string brief = "Brief") {
    return DraftSection{id, std::move(title), std::move(brief)};
}

// A live draft with sections a and b; a deleted one that had a; one deleted and created again.
const std::optional<DraftState> absent;
// Built before main runs. Objects at namespace scope in one file are initialised in the order they
// are written, so this must stay below the ids, or the fold would read ids that have no value yet.
const std::optional<DraftState> live = fold({Created{matter, "SPA"}, SectionAdded{sec(a)}, SectionAdded{sec(b)}});
// Still holds a state, marked as not existing, unlike the absent one, which holds none. Commands
// other than Create and Delete must refuse both alike.
const std::optional<DraftState> deleted = fold({Created{matter, "SPA"}, SectionAdded{sec(a)}, Deleted{t1}});
// Deletion dropped section a, and creating again does not bring it back, so this draft is live but
// has no sections.
const std::optional<DraftState> recreated =
    fold({Created{matter, "SPA"}, SectionAdded{sec(a)}, Deleted{t1}, Created{matter, "SPA"}});

using Outcome = std::variant<std::vector<DraftEvent>, DraftError>;

// Compares a decision with either the wanted events or the wanted refusal. The ASSERT macros
// return from this helper only, so a failing row is reported under its label and the caller's loop
// goes on with the next one.
void expect_outcome(const std::expected<std::vector<DraftEvent>, DraftError>& got, const Outcome& want,
                    std::string_view label) {
    // Which alternative the wanted outcome holds decides what is checked. An empty event list
    // counts as success, so "nothing to record" and "refused" cannot be confused.
    if (const auto* error = std::get_if<DraftError>(&want)) {
        ASSERT_FALSE(got) << label;
        EXPECT_EQ(got.error(), *error) << label << ": got " << debug_name(got.error());
    } else {
        ASSERT_TRUE(got) << label << ": refused with " << debug_name(got.error());
        EXPECT_EQ(*got, std::get<std::vector<DraftEvent>>(want)) << label;
    }
}

// The limits named in the messages are plain text here, and the next test checks the same numbers
// against the functions. Changing a limit means changing both tables.
TEST(DraftValidate, MessagesAndDebugNames) {
    struct Case {
        DraftError error;
        std::string_view message;
        std::string_view name;
    };
    for (const auto& k : std::initializer_list<Case>{
             {DraftError::EmptyTitle, "a draft title must not be empty", "EmptyTitle"},
             {DraftError::TitleTooLong, "a draft title must be at most 200 characters", "TitleTooLong"},
             {DraftError::EmptySectionTitle, "a section title must not be empty", "EmptySectionTitle"},
             {DraftError::SectionTitleTooLong, "a section title must be at most 200 characters", "SectionTitleTooLong"},
             {DraftError::EmptyBrief, "a section brief must not be empty", "EmptyBrief"},
             {DraftError::BriefTooLong, "a section brief must be at most 20000 characters", "BriefTooLong"},
             {DraftError::DocumentBriefTooLong,
              "a draft brief must be at most 100000 characters — attach long source material as a document instead",
              "DocumentBriefTooLong"},
             {DraftError::EmptyText, "a section's text must not be empty — remove the section instead", "EmptyText"},
             {DraftError::NotFound, "this draft does not exist", "NotFound"},
             {DraftError::SectionNotFound, "this section does not exist on the draft", "SectionNotFound"},
             {DraftError::SectionBeingDrafted, "this section is being drafted — wait for the run or stop it",
              "SectionBeingDrafted"},
         }) {
        EXPECT_EQ(message(k.error), k.message);
        EXPECT_EQ(debug_name(k.error), k.name);
    }
}

// Length is counted on the text as given, emptiness after trimming: 199 letters with a space at
// each end make 201 characters and are too long, although 199 would remain. A section's text is
// judged more strictly than a title: zero-width characters alone pass as a title but are refused
// as a text, since nothing in them can be seen. An empty draft brief is allowed, an empty section
// brief is not.
TEST(DraftValidate, TextChecksCountCodePointsAndTrimUnicodeWhiteSpace) {
    using Check = std::optional<DraftError> (*)(std::string_view);
    struct Case {
        std::string_view label;
        // The four kinds of check share one signature, so a plain function pointer lets them share
        // one table.
        Check check;
        // Owns its characters, because many rows build the text on the spot and a view into that
        // temporary would dangle.
        std::string text;
        std::optional<DraftError> result;
    };
    const std::string ideographic_space = "\u3000";
    for (const auto& k : std::initializer_list<Case>{
             {"title of three spaces", check_draft_title, "   ", DraftError::EmptyTitle},
             {"title of only ideographic spaces", check_draft_title, ideographic_space + "\t", DraftError::EmptyTitle},
             {"zero-width space is not white space", check_draft_title, "\u200B", std::nullopt},
             {"padded word", check_draft_title, " word ", std::nullopt},
             {"title of 200", check_draft_title, repeat("a", 200), std::nullopt},
             {"199 letters padded to 201", check_draft_title, " " + repeat("a", 199) + " ", DraftError::TitleTooLong},
             {"section title of 200 CJK letters", check_section_title, repeat("契", 200), std::nullopt},
             {"section title of 200 accented letters", check_section_title, repeat("é", 200), std::nullopt},
             {"section title of 201 accented letters", check_section_title, repeat("é", 201),
              DraftError::SectionTitleTooLong},
             {"blank section title", check_section_title, "\n", DraftError::EmptySectionTitle},
             {"section brief of 20000", check_section_brief, repeat("b", 20000), std::nullopt},
             {"section brief of 20001", check_section_brief, repeat("b", 20001), DraftError::BriefTooLong},
             {"blank section brief", check_section_brief, " \u00A0", DraftError::EmptyBrief},
             {"draft brief of 100000", check_draft_brief, repeat("é", 100000), std::nullopt},
             {"draft brief of 100001", check_draft_brief, repeat("é", 100001), DraftError::DocumentBriefTooLong},
             {"empty draft brief", check_draft_brief, "", std::nullopt},
             {"text of spaces and line breaks", check_section_text, "  \n \r\n ", DraftError::EmptyText},
             {"text of zero-width characters", check_section_text, "\u200b\n\ufeff", DraftError::EmptyText},
             {"text of one visible character", check_section_text, "\u200b.", std::nullopt},
             {"text of 500000", check_section_text, repeat("t", 500000), std::nullopt},
         }) {
        EXPECT_EQ(k.check(k.text), k.result) << k.label;
    }
    // One each for the CJK letter, the accented letter, the space and the "a"; in UTF-8 the same
    // text takes 3 + 2 + 1 + 1 = 7 bytes.
    EXPECT_EQ(count_chars("契é a"), 4U);
}

// The rows with two faults fix the order of the checks: first the draft must exist, then the
// section, then the title is judged and last the brief. So an add with an empty title and a long
// brief on a deleted draft gives NotFound, and on a live one EmptySectionTitle. Create with a
// choice of documents is the case here that yields two events, the draft first and its documents
// after it.
TEST(DraftDecision, EachCommandChecksInOrderAndYieldsAtMostOneEvent) {
    // One character over the limit of 200, as the brief below is one over 20000.
    const std::string long_title = repeat("x", 201);
    const std::string long_brief = repeat("x", 20001);
    const std::string huge_text = repeat("t", 500000);
    struct Case {
        std::string_view label;
        // A reference, so a row does not copy the state. It must name an object that outlives the
        // loop, which the shared states do; a state folded inside the row would not be a fit
        // choice.
        const std::optional<DraftState>& state;
        DraftCommand command;
        Outcome outcome;
    };
    using Events = std::vector<DraftEvent>;
    // Accepted texts go into the events as typed, including outer spaces. What a run reports is
    // not checked at all: CompleteSection takes " ", while the same text from EditSectionText
    // would be EmptyText. In Create, leaving out the documents differs from giving an empty list:
    // the first records no choice, the second records DocumentsChosen with no ids. Deleting an
    // absent or deleted draft succeeds with no event, whereas removing an unknown section is
    // refused.
    for (const auto& k : std::initializer_list<Case>{
             {"create on a fresh stream keeps the title untrimmed", absent, Create{matter, " SPA "},
              Events{Created{matter, " SPA "}}},
             {"create on a live draft", live, Create{other_matter, "New"}, Events{Created{other_matter, "New"}}},
             {"create with a blank title", absent, Create{matter, "   "}, DraftError::EmptyTitle},
             {"create with a long title", absent, Create{matter, long_title}, DraftError::TitleTooLong},

             {"brief on an absent draft", absent, SetBrief{"b"}, DraftError::NotFound},
             {"existence before the brief's length", deleted, SetBrief{repeat("x", 100001)}, DraftError::NotFound},
             {"blank brief is set as given", live, SetBrief{"  "}, Events{BriefSet{"  "}}},
             {"empty brief is set as given", live, SetBrief{""}, Events{BriefSet{""}}},
             {"long brief", live, SetBrief{repeat("x", 100001)}, DraftError::DocumentBriefTooLong},

             {"add on an absent draft", absent, AddSection{c, "T", "B"}, DraftError::NotFound},
             {"add on a deleted draft, existence first", deleted, AddSection{c, "", long_brief}, DraftError::NotFound},
             {"add: title before brief", live, AddSection{c, "", long_brief}, DraftError::EmptySectionTitle},
             {"add with a long title", live, AddSection{c, long_title, "b"}, DraftError::SectionTitleTooLong},
             {"add with a blank brief", live, AddSection{c, "T", "\t"}, DraftError::EmptyBrief},
             {"add with a long brief", live, AddSection{c, "T", long_brief}, DraftError::BriefTooLong},
             {"add takes the given id and untrimmed texts", live, AddSection{c, " T ", " B "},
              Events{SectionAdded{DraftSection{c, " T ", " B "}}}},
             {"add a duplicate title", live, AddSection{c, "Title", "Brief"},
              Events{SectionAdded{DraftSection{c, "Title", "Brief"}}}},

             {"remove a missing section", live, RemoveSection{stranger}, DraftError::SectionNotFound},
             {"remove on an absent draft", absent, RemoveSection{a}, DraftError::NotFound},
             {"remove on a deleted draft", deleted, RemoveSection{a}, DraftError::NotFound},
             {"remove", live, RemoveSection{b}, Events{SectionRemoved{b}}},

             {"edit on an absent draft", absent, EditSection{a, "T", "B"}, DraftError::NotFound},
             {"edit on a deleted draft, existence first", deleted, EditSection{a, "", ""}, DraftError::NotFound},
             {"edit: section before texts", live, EditSection{stranger, "", ""}, DraftError::SectionNotFound},
             {"edit with a blank title", live, EditSection{a, " ", "B"}, DraftError::EmptySectionTitle},
             {"edit with a long brief", live, EditSection{a, "T", long_brief}, DraftError::BriefTooLong},
             {"edit to the same values records nothing", live, EditSection{a, "Title", "Brief"}, Events{}},
             {"edit keeps the text", live, EditSection{a, "Title", "New brief"},
              Events{SectionEdited{a, "Title", "New brief", true}}},

             {"text edit on an absent draft", absent, EditSectionText{a, "x", t2}, DraftError::NotFound},
             {"text edit: section before text", live, EditSectionText{stranger, " ", t2}, DraftError::SectionNotFound},
             {"blank text edit", live, EditSectionText{a, " \n\n ", t2}, DraftError::EmptyText},
             {"text edit of a never drafted section", live, EditSectionText{a, " x ", t2},
              Events{SectionTextEdited{a, " x ", t2}}},
             {"text edit has no length limit", live, EditSectionText{a, huge_text, t2},
              Events{SectionTextEdited{a, huge_text, t2}}},

             {"delete an absent draft", absent, Delete{t2}, Events{}},
             {"delete a deleted draft", deleted, Delete{t2}, Events{}},
             {"delete", live, Delete{t2}, Events{Deleted{t2}}},

             {"start a missing section", live, StartSection{stranger}, DraftError::SectionNotFound},
             {"start", live, StartSection{a}, Events{SectionStarted{a}}},
             {"complete without a start, text not examined", live, CompleteSection{a, " "},
              Events{SectionDrafted{a, " "}}},
             {"fail, message not examined", live, FailSection{b, ""}, Events{SectionFailed{b, ""}}},

             {"create with documents records them after the draft", absent, Create{matter, "SPA", {{c, d}}},
              Events{Created{matter, "SPA"}, DocumentsChosen{{c, d}}}},
             {"create with no document records the empty choice", absent, Create{matter, "SPA", {{}}},
              Events{Created{matter, "SPA"}, DocumentsChosen{{}}}},
             {"choose on an absent draft", absent, ChooseDocuments{{c}}, DraftError::NotFound},
             {"choose on a deleted draft", deleted, ChooseDocuments{{c}}, DraftError::NotFound},
             {"choose keeps order and repeats", live, ChooseDocuments{{d, c, d}}, Events{DocumentsChosen{{d, c, d}}}},
             {"choosing none is a choice", live, ChooseDocuments{{}}, Events{DocumentsChosen{{}}}},
         }) {
        expect_outcome(handle_draft_command(k.state, k.command), k.outcome, k.label);
    }
}

// A change by the lawyer to a section that a run is drafting would be replaced by the run's
// answer, or leave it nowhere to go: it waits for the run. Any other state allows it.
TEST(DraftDecision, ASectionBeingDraftedRefusesTheLawyersChanges) {
    struct Case {
        std::string_view label;
        // Applied in order on top of a copy of the live draft; what counts is whether the last of
        // them leaves section a generating.
        std::vector<DraftEvent> events;  // after a live draft with sections a and b
        bool refused;
    };
    // A start closes the section to changes whether or not it already has a text, and a finished
    // or failed run opens it again. The last row starts b and changes a, which shows that the
    // refusal goes by section and not by draft.
    for (const auto& k : std::initializer_list<Case>{
             {"drafting for the first time", {SectionStarted{a}}, true},
             {"redrafting a drafted text", {SectionDrafted{a, "t"}, SectionStarted{a}}, true},
             {"redrafting the lawyer's text", {SectionTextEdited{a, "mine", t2}, SectionStarted{a}}, true},
             {"never drafted", {}, false},
             {"drafted", {SectionStarted{a}, SectionDrafted{a, "t"}}, false},
             {"failed, keeping a text", {SectionDrafted{a, "t"}, SectionStarted{a}, SectionFailed{a, "e"}}, false},
             {"another section is being drafted", {SectionStarted{b}}, false},
         }) {
        auto state = live;
        for (const auto& e : k.events) state = DraftAggregate::apply(std::move(state), e);
        // Each change really alters something, because an edit to the same title and brief would
        // record no event and the accepted rows would then fail.
        const std::initializer_list<std::pair<DraftCommand, DraftEvent>> changes = {
            {RemoveSection{a}, SectionRemoved{a}},
            {EditSection{a, "New", "Other"}, SectionEdited{a, "New", "Other", true}},
            {EditSectionText{a, "mine", t2}, SectionTextEdited{a, "mine", t2}},
        };
        for (const auto& [command, event] : changes) {
            // Both branches are spelled out as Outcome, since an error and a list of events have
            // no common type for the conditional to settle on.
            expect_outcome(handle_draft_command(state, command),
                           k.refused ? Outcome(DraftError::SectionBeingDrafted) : Outcome(std::vector{event}), k.label);
        }
        // The run's own steps and the draft's other changes go on.
        expect_outcome(handle_draft_command(state, CompleteSection{a, "t"}),
                       std::vector<DraftEvent>{SectionDrafted{a, "t"}}, k.label);
        // The draft's own brief is not tied to a section and can change during a run.
        expect_outcome(handle_draft_command(state, SetBrief{"b"}), std::vector<DraftEvent>{BriefSet{"b"}}, k.label);
        // Deleting does not wait for the run either; what the run reports afterwards is refused
        // because the draft is gone.
        expect_outcome(handle_draft_command(state, Delete{t2}), std::vector<DraftEvent>{Deleted{t2}}, k.label);
    }
    // Existence and the section are still judged first.
    auto drafting = DraftAggregate::apply(live, SectionStarted{a});
    // The text is blank as well, so this row would give EmptyText if the text were looked at
    // before the section.
    expect_outcome(handle_draft_command(drafting, EditSectionText{stranger, " ", t2}), DraftError::SectionNotFound,
                   "a missing section");
    // Empty title and brief would be refused on their own, yet the running draft is reported
    // first. The full order is draft, section, running state, texts.
    expect_outcome(handle_draft_command(drafting, EditSection{a, "", ""}), DraftError::SectionBeingDrafted,
                   "being drafted before the texts");
}

// A drafting run that outlives its draft or its section must not write into the stream.
TEST(DraftDecision, SectionProgressOnlyOnALiveDraftAndAnExistingSection) {
    struct Case {
        std::string_view label;
        const std::optional<DraftState>& state;
        ids::Uuid section;
        // Unset means all three steps must be accepted.
        std::optional<DraftError> refusal;
    };
    // The table below keeps a reference to this state, so it has to be declared outside the loop.
    const auto removed = fold({Created{matter, "SPA"}, SectionAdded{sec(a)}, SectionRemoved{a}});
    // Creating the draft again changes the answer from NotFound to SectionNotFound: a late run
    // finds a live draft, but its section went with the deletion and its text must not reappear.
    for (const auto& k : std::initializer_list<Case>{
             {"no stream", absent, a, DraftError::NotFound},
             {"deleted draft that had the section", deleted, a, DraftError::NotFound},
             {"draft created again after deletion", recreated, a, DraftError::SectionNotFound},
             {"removed section", removed, a, DraftError::SectionNotFound},
             {"live draft", live, a, std::nullopt},
         }) {
        // Start, completion and failure are tried on each state, so none of the three can slip
        // past the check of the draft or the section.
        const std::initializer_list<std::pair<SectionProgress, DraftEvent>> steps = {
            {StartSection{k.section}, SectionStarted{k.section}},
            {CompleteSection{k.section, "text"}, SectionDrafted{k.section, "text"}},
            {FailSection{k.section, "timed out"}, SectionFailed{k.section, "timed out"}},
        };
        for (const auto& [progress, event] : steps) {
            // The narrower entry point, which takes only a run's steps. The earlier table sends
            // the same steps through handle_draft_command; the two have to agree.
            const auto got = handle_section_progress(k.state, progress);
            if (k.refusal) {
                ASSERT_FALSE(got) << k.label;
                EXPECT_EQ(message(got.error()), message(*k.refusal)) << k.label;
            } else {
                ASSERT_TRUE(got) << k.label;
                EXPECT_EQ(*got, std::vector<DraftEvent>{event}) << k.label;
            }
        }
    }
}

// Follows one draft through adding, removing, creating again and deleting, with the whole state
// compared at the end.
TEST(DraftFold, DraftFieldsThroughTheLifecycle) {
    auto state = fold({Created{matter, "SPA"}, BriefSet{"Scope"}, SectionAdded{sec(a)}, SectionAdded{sec(b)},
                       SectionAdded{sec(c)}, SectionRemoved{b}, SectionAdded{sec(d)}});
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->exists);
    EXPECT_EQ(state->matter_id, matter);
    EXPECT_EQ(state->brief, "Scope");
    // Sections stand in the order they were added: b leaves no gap, and d comes after c rather
    // than in the place of b.
    EXPECT_EQ(state->sections, (std::vector<DraftSection>{sec(a), sec(c), sec(d)}));

    // Created again renames and moves it, keeping what it has.
    state = DraftAggregate::apply(state, Created{other_matter, "Renamed"});
    EXPECT_EQ(state->title, "Renamed");
    EXPECT_EQ(state->matter_id, other_matter);
    EXPECT_EQ(state->brief, "Scope");
    EXPECT_EQ(state->sections.size(), 3U);

    // Gives section a some content first, so the empty contents after the deletion are a result
    // and not the starting value.
    state = DraftAggregate::apply(state, SectionDrafted{a, "text"});
    state = DraftAggregate::apply(state, Deleted{t1});
    // Deletion clears the sections and their contents and marks the draft as not existing, but the
    // title, the matter and the brief stay in the state. Code that reads those fields has to look
    // at the exists flag itself.
    EXPECT_EQ(*state, (DraftState{"Renamed", other_matter, "Scope", {}, {}, false}));
}

TEST(DraftFold, ChosenDocumentsReplaceEachOtherAndGoWithTheDraft) {
    // An older stream has no choice: the runs draw on the default documents.
    EXPECT_FALSE(live->document_ids);
    // The later choice replaces the earlier one and is not merged with it: {c, d} followed by {d}
    // leaves d alone.
    auto state = fold({Created{matter, "SPA"}, DocumentsChosen{{c, d}}, SectionAdded{sec(a)}, DocumentsChosen{{d}}});
    EXPECT_EQ(state->document_ids, std::vector<ids::Uuid>{d});
    // The same choice again records nothing; another one does.
    expect_outcome(handle_draft_command(state, ChooseDocuments{{d}}), std::vector<DraftEvent>{}, "same choice");
    // An empty list is a choice of its own, different from {d} and from no choice, so it is
    // recorded.
    expect_outcome(handle_draft_command(state, ChooseDocuments{{}}), std::vector<DraftEvent>{DocumentsChosen{{}}},
                   "none after some");
    // A deleted draft forgets its choice; a choice written after the deletion is not taken.
    state = DraftAggregate::apply(state, Deleted{t1});
    // Unset again, not an empty list, which would mean that no document was chosen.
    EXPECT_FALSE(state->document_ids);
    state = DraftAggregate::apply(state, DocumentsChosen{{c}});
    EXPECT_FALSE(state->document_ids);
}

// The blank brief is still recorded as an event, as the decision table shows; it is the fold that
// turns it into no brief. The ideographic space is included because blank is meant in the Unicode
// sense.
TEST(DraftFold, BlankBriefClearsTheBrief) {
    for (std::string_view brief : {"", "  \n", "\u3000"}) {
        auto state = fold({Created{matter, "SPA"}, BriefSet{"Scope"}, BriefSet{std::string(brief)}});
        EXPECT_FALSE(state->brief) << '"' << brief << '"';
    }
    // A brief with any visible text is kept untrimmed.
    EXPECT_EQ(fold({Created{matter, "SPA"}, BriefSet{" Scope "}})->brief, " Scope ");
}

// Fixes what the state holds for a section after each mix of runs and edits. A start clears the
// last error, a failure sets one, and neither touches the text. An answer from a run or an edit by
// the lawyer replaces the text; the edit also sets the mark that the text is the lawyer's, and the
// next answer removes it.
TEST(DraftFold, SectionContentFollowsRunsAndEdits) {
    struct Case {
        std::string_view label;
        std::vector<DraftEvent> events;  // after a live draft with sections a and b
        // Unset stands for a pending section, which has no entry in the contents. The fields are
        // the id, the run state, the text, the error and the lawyer's mark, which is false when
        // left out.
        std::optional<SectionContent> content_of_a;
    };
    // The longest row shows the rules together: the edit stores "mine" with its mark, start and
    // failure keep both and add "e", the second start drops "e", and the answer leaves "t" with no
    // mark and no error. An event SectionEdited that does not say the text is kept, as in older
    // streams, drops the entry, while one carrying true leaves it alone. Events for a removed
    // section or a deleted draft add no entry.
    for (const auto& k : std::initializer_list<Case>{
             {"untouched is pending", {}, std::nullopt},
             {"started", {SectionStarted{a}}, SectionContent{a, RunState::Generating, std::nullopt, std::nullopt}},
             {"drafted",
              {SectionStarted{a}, SectionDrafted{a, "t"}},
              SectionContent{a, RunState::Done, "t", std::nullopt}},
             {"failed",
              {SectionStarted{a}, SectionFailed{a, "e"}},
              SectionContent{a, RunState::Error, std::nullopt, "e"}},
             {"restarted after a failure",
              {SectionFailed{a, "e"}, SectionStarted{a}},
              SectionContent{a, RunState::Generating, std::nullopt, std::nullopt}},
             // Only an answer replaces what a section holds: a redraft going or failed keeps it.
             {"redrafting keeps the drafted text",
              {SectionDrafted{a, "t"}, SectionStarted{a}},
              SectionContent{a, RunState::Generating, "t", std::nullopt}},
             {"a failed redraft keeps the drafted text",
              {SectionDrafted{a, "t"}, SectionStarted{a}, SectionFailed{a, "e"}},
              SectionContent{a, RunState::Error, "t", "e"}},
             {"a failed redraft keeps the lawyer's text and its mark",
              {SectionTextEdited{a, "mine", t2}, SectionStarted{a}, SectionFailed{a, "e"}},
              SectionContent{a, RunState::Error, "mine", "e", true}},
             {"a second start clears the failure and keeps the text",
              {SectionTextEdited{a, "mine", t2}, SectionFailed{a, "e"}, SectionStarted{a}},
              SectionContent{a, RunState::Generating, "mine", std::nullopt, true}},
             {"a redraft's answer replaces the lawyer's text and its mark",
              {SectionTextEdited{a, "mine", t2}, SectionStarted{a}, SectionFailed{a, "e"}, SectionStarted{a},
               SectionDrafted{a, "t"}},
              SectionContent{a, RunState::Done, "t", std::nullopt}},
             {"a failure without a start keeps the text",
              {SectionDrafted{a, "t"}, SectionFailed{a, "e"}},
              SectionContent{a, RunState::Error, "t", "e"}},
             {"an empty drafted text is kept like any other",
              {SectionDrafted{a, ""}, SectionStarted{a}},
              SectionContent{a, RunState::Generating, "", std::nullopt}},
             {"retitled, the drafted text stays",
              {SectionDrafted{a, "t"}, SectionEdited{a, "New", "Brief", true}},
              SectionContent{a, RunState::Done, "t", std::nullopt}},
             {"retitled, the lawyer's text and its mark stay",
              {SectionTextEdited{a, "mine", t2}, SectionEdited{a, "New", "Brief", true}},
              SectionContent{a, RunState::Done, "mine", std::nullopt, true}},
             {"retitled under the old rule, pending again as it was shown",
              {SectionDrafted{a, "t"}, SectionEdited{a, "New", "Brief"}},
              std::nullopt},
             {"text edited by the lawyer",
              {SectionDrafted{a, "t"}, SectionTextEdited{a, "mine", t2}},
              SectionContent{a, RunState::Done, "mine", std::nullopt, true}},
             {"edited, then drafted again",
              {SectionTextEdited{a, "mine", t2}, SectionStarted{a}, SectionDrafted{a, "t"}},
              SectionContent{a, RunState::Done, "t", std::nullopt}},
             {"removed", {SectionDrafted{a, "t"}, SectionRemoved{a}}, std::nullopt},
             {"progress after removal leaves no trace", {SectionRemoved{a}, SectionDrafted{a, "t"}}, std::nullopt},
             {"progress after deletion leaves no trace", {Deleted{t1}, SectionStarted{a}}, std::nullopt},
         }) {
        // A copy, so the shared state stays the same for each row.
        auto state = live;
        for (const auto& e : k.events) state = DraftAggregate::apply(std::move(state), e);
        ASSERT_TRUE(state);
        const auto found = state->contents.find(a);
        // Turns a missing entry into an unset value, so pending rows and rows with content are
        // compared in the same way.
        const auto got = found == state->contents.end() ? std::nullopt : std::optional(found->second);
        EXPECT_EQ(got, k.content_of_a) << k.label;
        // No row here touches b, so an entry for it would mean that an event reached the wrong
        // section.
        EXPECT_FALSE(state->contents.contains(b)) << k.label;
    }
    // Editing a keeps its place and changes only a.
    auto edited = DraftAggregate::apply(live, SectionEdited{a, "New", "Other"});
    // The edited section is still first: it is replaced in its place, not removed and added at the
    // end.
    EXPECT_EQ(edited->sections, (std::vector<DraftSection>{sec(a, "New", "Other"), sec(b)}));
}

// Runs one command the way the command actor does: load, decide, append under the expected
// version. Returns what was appended, or the refusal's message.
std::expected<std::vector<DraftEvent>, std::string> run(const testing::TempStore& store, const ids::Uuid& draft,
                                                        const DraftCommand& command) {
    const auto stream = draft_stream_id(draft);
    QLMR_TRY_MESSAGE(loaded, zoret::sql::execute_aggregate<DraftAggregate>(*store, stream));
    auto decided = handle_draft_command(loaded.state, command);
    // The error type is text, so callers compare a refusal with its message. The function leaves
    // before the append, and a refused command therefore writes nothing.
    if (!decided) return std::unexpected(std::string(message(decided.error())));
    std::vector<zoret::NewEvent<DraftEvent>> batch;
    for (const auto& e : *decided) {
        // Each event gets a new id of its own, with no correlation or causation given.
        batch.push_back(wrap_draft_event(ids::Uuid::new_v4(), std::nullopt, std::nullopt, e));
    }
    // The version seen at loading is passed along, so the append is tied to the state on which the
    // decision was made. A decision without events comes through here as well, with an empty
    // batch, and must neither fail nor move the version.
    QLMR_TRY_VOID_MESSAGE(store->append_to_stream(stream, loaded.expected, std::move(batch)));
    return *decided;
}

// Sends commands through the store and loads after each one, so the state is rebuilt from what was
// stored and not carried over in memory.
TEST(DraftStore, CommandsFoldBackFromTheEventLog) {
    testing::TempStore store;
    const auto draft = ids::Uuid::new_v4();
    const auto stream = draft_stream_id(draft);

    auto fresh = zoret::sql::execute_aggregate<DraftAggregate>(*store, stream);
    ASSERT_TRUE(fresh) << message(fresh.error());
    // A stream that was never written gives no state at all, and the expected version says that no
    // stream exists yet.
    EXPECT_FALSE(fresh->state);
    EXPECT_EQ(fresh->expected, zoret::ExpectedVersion::no_stream());
    // Refused on an empty stream. It adds nothing, which the count of nine events further down
    // confirms.
    EXPECT_EQ(run(store, draft, SetBrief{"b"}).error(), "this draft does not exist");

    // The order matters: each section is added before it is started, and the text of a is edited
    // only after its run has completed, since an edit during the run would be refused.
    for (const DraftCommand& command : std::initializer_list<DraftCommand>{
             Create{matter, " SPA "}, SetBrief{"Scope"}, AddSection{a, "Definitions", "Define"},
             AddSection{b, "Price", "The price"}, StartSection{a}, CompleteSection{a, "1.1 Buyer"},
             EditSectionText{a, "1.1 The Buyer", t2}, StartSection{b}, FailSection{b, "timed out"}}) {
        auto done = run(store, draft, command);
        ASSERT_TRUE(done) << done.error();
        // One event for each of the nine commands, which the count and the version below rely on.
        ASSERT_EQ(done->size(), 1U);
    }

    auto read = store->read_stream<DraftEvent>(stream, zoret::sql::VersionRange::all());
    ASSERT_TRUE(read) << message(read.error());
    ASSERT_EQ(read->size(), 9U);
    for (const auto& stored : *read) EXPECT_EQ(stored.name, "draft");

    auto loaded = zoret::sql::execute_aggregate<DraftAggregate>(*store, stream);
    ASSERT_TRUE(loaded) << message(loaded.error());
    // The version equals the number of events in the stream, so nine events give 9.
    EXPECT_EQ(loaded->expected, zoret::ExpectedVersion::exact(9));
    // Section a was drafted as "1.1 Buyer" and then edited, so it holds the lawyer's wording with
    // the mark set. Section b failed without ever having a text, so just its error is there. The
    // title keeps its outer spaces.
    const DraftState want{" SPA ",
                          matter,
                          "Scope",
                          {DraftSection{a, "Definitions", "Define"}, DraftSection{b, "Price", "The price"}},
                          {{a, SectionContent{a, RunState::Done, "1.1 The Buyer", std::nullopt, true}},
                           {b, SectionContent{b, RunState::Error, std::nullopt, "timed out"}}},
                          true};
    EXPECT_EQ(loaded->state, want);
}

// Deleting may be repeated at any time, and a run that ends after the deletion must leave no trace
// in the stream.
TEST(DraftStore, DeletionIsIdempotentAndStopsLateProgress) {
    testing::TempStore store;
    const auto draft = ids::Uuid::new_v4();
    const auto stream = draft_stream_id(draft);

    auto nothing = run(store, draft, Delete{t1});
    ASSERT_TRUE(nothing) << nothing.error();
    EXPECT_TRUE(nothing->empty());
    // Deleting a draft that was never created must not bring its stream into being.
    EXPECT_TRUE(store->read_stream<DraftEvent>(stream, zoret::sql::VersionRange::all())->empty());

    ASSERT_TRUE(run(store, draft, Create{matter, "SPA"}));
    ASSERT_TRUE(run(store, draft, AddSection{a, "T", "B"}));
    ASSERT_TRUE(run(store, draft, StartSection{a}));
    EXPECT_EQ(run(store, draft, Delete{t2}), (std::vector<DraftEvent>{Deleted{t2}}));
    // The second deletion succeeds with no event, so the time of the first one stands.
    EXPECT_EQ(run(store, draft, Delete{t2}), std::vector<DraftEvent>{});

    // The run that was going on reports back after the deletion.
    EXPECT_EQ(run(store, draft, CompleteSection{a, "text"}).error(), "this draft does not exist");
    EXPECT_EQ(run(store, draft, FailSection{a, "cancelled"}).error(), "this draft does not exist");
    EXPECT_EQ(run(store, draft, SetBrief{"b"}).error(), "this draft does not exist");

    auto loaded = zoret::sql::execute_aggregate<DraftAggregate>(*store, stream);
    ASSERT_TRUE(loaded);
    // Create, add, start and the first deletion make 4. The second deletion and the three refused
    // commands left the version where it was.
    EXPECT_EQ(loaded->expected, zoret::ExpectedVersion::exact(4));
    // The state is still there after loading; only its flag says that the draft is gone.
    EXPECT_FALSE(loaded->state->exists);
    EXPECT_TRUE(loaded->state->contents.empty());
}

TEST(DraftStore, RemovedSectionStaysGone) {
    testing::TempStore store;
    const auto draft = ids::Uuid::new_v4();
    ASSERT_TRUE(run(store, draft, Create{matter, "SPA"}));
    ASSERT_TRUE(run(store, draft, AddSection{a, "T", "B"}));
    EXPECT_EQ(run(store, draft, RemoveSection{a}), (std::vector<DraftEvent>{SectionRemoved{a}}));
    // Unlike deleting a draft, removing a section twice is refused, because the section can no
    // longer be found.
    EXPECT_EQ(run(store, draft, RemoveSection{a}).error(), "this section does not exist on the draft");
    EXPECT_EQ(run(store, draft, StartSection{a}).error(), "this section does not exist on the draft");
    // The same title and brief again is a new, pending section.
    ASSERT_TRUE(run(store, draft, AddSection{b, "T", "B"}));
    // Loads from the stored events, which still include the first section and its removal. The new
    // section has the same title and brief but its own id, b, so nothing of a carries over, and
    // having no contents it is pending.
    auto loaded = zoret::sql::execute_aggregate<DraftAggregate>(*store, draft_stream_id(draft));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->state->sections, (std::vector<DraftSection>{DraftSection{b, "T", "B"}}));
    EXPECT_TRUE(loaded->state->contents.empty());
}

}  // namespace
}  // namespace domain::drafting
