// The draft aggregate: the state folded from a draft stream and the pure decision that turns
// one command into at most one event or a refusal. The command actor loads the stream with
// zoret::sql::execute_aggregate<DraftAggregate>, decides, and appends what comes back under
// the loaded expected version. No clock, storage or randomness here: times and new ids come
// inside the commands. Pure; safe from any thread.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "datetime/instant.h"
#include "domain/drafting/draft_events.h"
#include "domain/drafting/section_content.h"
#include "domain/drafting/validate.h"
#include "ids/uuid.h"
#include "zoret/traits/aggregate.h"

namespace domain::drafting {

struct DraftState {
    std::string title;
    std::optional<ids::Uuid> matter_id;
    std::optional<std::string> brief;  // never blank when present
    std::vector<DraftSection> sections;
    // Only sections that have had a run or a text edit; a section without an entry is pending.
    std::map<ids::Uuid, SectionContent> contents;
    bool exists = false;  // between Created and Deleted
    // The documents chosen for the runs; none while no choice is recorded.
    std::optional<std::vector<ids::Uuid>> document_ids = {};
    friend bool operator==(const DraftState&, const DraftState&) = default;
};

// The title is stored untrimmed. Does not look at the state: a live draft is renamed.
// `document_ids`, when given, is recorded as the draft's first choice of documents.
struct Create {
    ids::Uuid matter_id;
    std::string title;
    std::optional<std::vector<ids::Uuid>> document_ids = {};
};

// Replaces the draft's choice of documents; the ids are the caller's to check.
struct ChooseDocuments {
    std::vector<ids::Uuid> document_ids;
};

// A blank brief is accepted and clears the draft's brief.
struct SetBrief {
    std::string brief;
};

// `section_id` is the new section's id: a fresh random UUID drawn by the caller.
struct AddSection {
    ids::Uuid section_id;
    std::string title;
    std::string brief;
};

// Removing a section, editing its title and brief or its text are refused while a run drafts
// it: the run's answer would replace the edit.
struct RemoveSection {
    ids::Uuid section_id;
};

struct EditSection {
    ids::Uuid section_id;
    std::string title;
    std::string brief;
};

struct EditSectionText {
    ids::Uuid section_id;
    std::string text;
    datetime::Instant edited_at;
};

// Deleting a draft that is absent or already deleted succeeds with no event.
struct Delete {
    datetime::Instant deleted_at;
};

// The three steps of a section run. Neither looks at the section's run state.
struct StartSection {
    ids::Uuid section_id;
};

struct CompleteSection {
    ids::Uuid section_id;
    std::string text;
};

struct FailSection {
    ids::Uuid section_id;
    std::string error;
};

using DraftCommand = std::variant<Create, SetBrief, AddSection, RemoveSection, EditSection, EditSectionText, Delete,
                                  StartSection, CompleteSection, FailSection, ChooseDocuments>;

// What a drafting run may record. Progress goes through the same decision as every other
// command, so it is stored only on a live draft and for a section still on it: a run that
// outlives a deletion or a removal is refused rather than written into the stream.
using SectionProgress = std::variant<StartSection, CompleteSection, FailSection>;

struct DraftAggregate {
    using State = DraftState;
    using Event = DraftEvent;
    // Never fails. An absent state is the initial one; a deleted draft keeps a state whose
    // `exists` is false.
    [[nodiscard]] static std::optional<State> apply(std::optional<State> state, const Event& event);
};
static_assert(zoret::Aggregate<DraftAggregate>);

[[nodiscard]] bool has_section(const DraftState& state, const ids::Uuid& section_id);

// At most one event, but for a Create given documents (Created, then DocumentsChosen). Create
// and AddSection yield events or a refusal; Delete is the only command that may succeed with none. An absent state is a
// draft that does not exist.
[[nodiscard]] std::expected<std::vector<DraftEvent>, DraftError> handle_draft_command(
    const std::optional<DraftState>& state, const DraftCommand& command);

[[nodiscard]] std::expected<std::vector<DraftEvent>, DraftError> handle_section_progress(
    const std::optional<DraftState>& state, const SectionProgress& progress);

}  // namespace domain::drafting
