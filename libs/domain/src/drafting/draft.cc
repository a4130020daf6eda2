#include "domain/drafting/draft.h"

#include <algorithm>
#include <utility>

#include "domain/text.h"

namespace domain::drafting {

namespace {

using Decision = std::expected<std::vector<DraftEvent>, DraftError>;

Decision one(DraftEvent event) { return std::vector<DraftEvent>{std::move(event)}; }

// Existence is tested before the section, and both before any text, so a command that is
// wrong in several ways reports the most basic fault.
std::optional<DraftError> find_section(const DraftState& state, const ids::Uuid& section_id) {
    if (!state.exists) return DraftError::NotFound;
    if (!has_section(state, section_id)) return DraftError::SectionNotFound;
    return std::nullopt;
}

// The lawyer's changes to a section wait for the run drafting it: its answer would otherwise
// replace the edit, or land on a section that is gone.
std::optional<DraftError> find_idle_section(const DraftState& state, const ids::Uuid& section_id) {
    if (auto refused = find_section(state, section_id)) return refused;
    const auto content = state.contents.find(section_id);
    if (content != state.contents.end() && content->second.state == RunState::Generating) {
        return DraftError::SectionBeingDrafted;
    }
    return std::nullopt;
}

Decision decide(const DraftState&, const Create& c) {
    if (auto refused = check_draft_title(c.title)) return std::unexpected(*refused);
    std::vector<DraftEvent> events{Created{c.matter_id, c.title}};
    if (c.document_ids) events.emplace_back(DocumentsChosen{*c.document_ids});
    return events;
}

Decision decide(const DraftState& state, const ChooseDocuments& c) {
    if (!state.exists) return std::unexpected(DraftError::NotFound);
    if (state.document_ids == c.document_ids) return std::vector<DraftEvent>{};
    return one(DocumentsChosen{c.document_ids});
}

Decision decide(const DraftState& state, const SetBrief& c) {
    if (!state.exists) return std::unexpected(DraftError::NotFound);
    if (auto refused = check_draft_brief(c.brief)) return std::unexpected(*refused);
    return one(BriefSet{c.brief});
}

Decision decide(const DraftState& state, const AddSection& c) {
    if (!state.exists) return std::unexpected(DraftError::NotFound);
    if (auto refused = check_section_title(c.title)) return std::unexpected(*refused);
    if (auto refused = check_section_brief(c.brief)) return std::unexpected(*refused);
    return one(SectionAdded{DraftSection{c.section_id, c.title, c.brief}});
}

Decision decide(const DraftState& state, const RemoveSection& c) {
    if (auto refused = find_idle_section(state, c.section_id)) return std::unexpected(*refused);
    return one(SectionRemoved{c.section_id});
}

Decision decide(const DraftState& state, const EditSection& c) {
    if (auto refused = find_idle_section(state, c.section_id)) return std::unexpected(*refused);
    if (auto refused = check_section_title(c.title)) return std::unexpected(*refused);
    if (auto refused = check_section_brief(c.brief)) return std::unexpected(*refused);
    const auto section = std::find_if(state.sections.begin(), state.sections.end(),
                                      [&](const DraftSection& candidate) { return candidate.id == c.section_id; });
    if (section->title == c.title && section->brief == c.brief) return std::vector<DraftEvent>{};
    return one(SectionEdited{c.section_id, c.title, c.brief, true});
}

Decision decide(const DraftState& state, const EditSectionText& c) {
    if (auto refused = find_idle_section(state, c.section_id)) return std::unexpected(*refused);
    if (auto refused = check_section_text(c.text)) return std::unexpected(*refused);
    return one(SectionTextEdited{c.section_id, c.text, c.edited_at});
}

// Idempotent: deleting what is not there changes nothing and is no error.
Decision decide(const DraftState& state, const Delete& c) {
    if (!state.exists) return std::vector<DraftEvent>{};
    return one(Deleted{c.deleted_at});
}

Decision decide(const DraftState& state, const StartSection& c) {
    if (auto refused = find_section(state, c.section_id)) return std::unexpected(*refused);
    return one(SectionStarted{c.section_id});
}

// The model's text and the failure message are taken as they come.
Decision decide(const DraftState& state, const CompleteSection& c) {
    if (auto refused = find_section(state, c.section_id)) return std::unexpected(*refused);
    return one(SectionDrafted{c.section_id, c.text});
}

Decision decide(const DraftState& state, const FailSection& c) {
    if (auto refused = find_section(state, c.section_id)) return std::unexpected(*refused);
    return one(SectionFailed{c.section_id, c.error});
}

// Entries exist only for sections on a live draft, whoever wrote the stream: a progress event
// for a removed section or a deleted draft would otherwise bring back content nobody can see.
void set_content(DraftState& state, const ids::Uuid& section_id, RunState run_state, std::optional<std::string> text,
                 std::optional<std::string> error, bool edited = false) {
    if (!state.exists || !has_section(state, section_id)) return;
    state.contents.insert_or_assign(section_id,
                                    SectionContent{section_id, run_state, std::move(text), std::move(error), edited});
}

// A run that starts or fails keeps the section's last text, and whether the lawyer wrote it:
// only an answer replaces what was there.
void set_run_state(DraftState& state, const ids::Uuid& section_id, RunState run_state,
                   std::optional<std::string> error) {
    if (!state.exists || !has_section(state, section_id)) return;
    SectionContent& content =
        state.contents.try_emplace(section_id, SectionContent{section_id, run_state, std::nullopt, std::nullopt, false})
            .first->second;
    content.state = run_state;
    content.error = std::move(error);
}

void fold(DraftState& s, const Created& e) {
    s.title = e.title;
    s.matter_id = e.matter_id;
    s.exists = true;
}

void fold(DraftState& s, const BriefSet& e) {
    if (is_blank(e.brief)) {
        s.brief.reset();
    } else {
        s.brief = e.brief;
    }
}

void fold(DraftState& s, const SectionAdded& e) { s.sections.push_back(e.section); }

void fold(DraftState& s, const SectionRemoved& e) {
    std::erase_if(s.sections, [&](const DraftSection& section) { return section.id == e.section_id; });
    s.contents.erase(e.section_id);
}

// Only an edit recorded before edits kept the text makes the section pending again.
void fold(DraftState& s, const SectionEdited& e) {
    const auto section = std::find_if(s.sections.begin(), s.sections.end(),
                                      [&](const DraftSection& candidate) { return candidate.id == e.section_id; });
    if (section != s.sections.end()) {
        section->title = e.title;
        section->brief = e.brief;
    }
    if (!e.keeps_text.value_or(false)) s.contents.erase(e.section_id);
}

void fold(DraftState& s, const SectionStarted& e) {
    set_run_state(s, e.section_id, RunState::Generating, std::nullopt);
}

void fold(DraftState& s, const SectionDrafted& e) {
    set_content(s, e.section_id, RunState::Done, e.text, std::nullopt);
}

void fold(DraftState& s, const SectionTextEdited& e) {
    set_content(s, e.section_id, RunState::Done, e.text, std::nullopt, true);
}

void fold(DraftState& s, const SectionFailed& e) { set_run_state(s, e.section_id, RunState::Error, e.error); }

void fold(DraftState& s, const DocumentsChosen& e) {
    if (s.exists) s.document_ids = e.document_ids;
}

// Title, matter and brief stay, so a deleted draft can still be named.
void fold(DraftState& s, const Deleted&) {
    s.sections.clear();
    s.contents.clear();
    s.document_ids.reset();
    s.exists = false;
}

}  // namespace

bool has_section(const DraftState& state, const ids::Uuid& section_id) {
    return std::any_of(state.sections.begin(), state.sections.end(),
                       [&](const DraftSection& section) { return section.id == section_id; });
}

std::optional<DraftState> DraftAggregate::apply(std::optional<State> state, const Event& event) {
    State next = std::move(state).value_or(State{});
    std::visit([&](const auto& e) { fold(next, e); }, event.as_variant());
    return next;
}

std::expected<std::vector<DraftEvent>, DraftError> handle_draft_command(const std::optional<DraftState>& state,
                                                                        const DraftCommand& command) {
    static const DraftState absent{};
    const DraftState& current = state ? *state : absent;
    return std::visit([&](const auto& c) { return decide(current, c); }, command);
}

std::expected<std::vector<DraftEvent>, DraftError> handle_section_progress(const std::optional<DraftState>& state,
                                                                           const SectionProgress& progress) {
    return std::visit([&](const auto& step) { return handle_draft_command(state, DraftCommand(step)); }, progress);
}

}  // namespace domain::drafting
