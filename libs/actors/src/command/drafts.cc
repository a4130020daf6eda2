/*
 * Runs commands on drafts and records the progress of section runs, with one event stream per
 * draft. A command is decided on the draft's folded state, its events are appended under the
 * version from that same fold, and the stored events are then applied to the read model. Loading
 * goes through the drafts member of the context rather than the plain aggregate loader. Progress
 * arrives as events, is turned back into steps, and is decided step by step before a single
 * append. Failures after an append are logged and do not fail the call.
 */
#include "actors/command/drafts.h"

#include <cstdio>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "in_turn.h"
#include "infra/projection/projections.h"
#include "result/try.h"
#include "zoret-sql/event_store.h"
#include "zoret/event.h"
#include "zoret/traits/aggregate.h"

namespace actors::command {

namespace {

namespace drafting = domain::drafting;
using drafting::DraftAggregate;
using drafting::DraftCommand;
using drafting::DraftEvent;
using Stored = std::vector<zoret::StoredEvent<DraftEvent>>;

// The event is already durable, so a failed projection is only reported; the next rebuild
// brings the rows back.
void log_projection_failure(const LogLine& log, const ids::Uuid& draft_id, std::string_view error) {
    // Used when the caller passes no log, so a failed draft projection still leaves a trace. It is
    // static so that the choice below is between two lasting objects.
    static const LogLine to_stderr = [](std::string_view line) { fmt::print(stderr, "{}\n", line); };
    log_after_append(log ? log : to_stderr,
                     "post-append projection apply failed; event is durable, read model will recover on next rebuild",
                     "draft_id", draft_id.to_string(), error);
}

// Works from the stored events because the read model needs the creation time the store put on
// them. One failed event is logged and the rest are still tried.
void project_all(CommandContext& ctx, const ids::Uuid& draft_id, const Stored& stored, const LogLine& log) {
    for (const auto& e : stored) {
        auto applied = infra::projection::apply_draft_event(*ctx.read_pool, e.data, draft_id, e.created_utc);
        if (!applied) log_projection_failure(log, draft_id, message(applied.error()));
    }
}

// Takes the events by const reference and copies them into the batch, so callers can still read
// them afterwards; add_section relies on this to find its new section.
[[nodiscard]] std::expected<Stored, CommandError> append(CommandContext& ctx, const std::string& stream_id,
                                                         zoret::ExpectedVersion expected,
                                                         const std::vector<DraftEvent>& events) {
    std::vector<zoret::NewEvent<DraftEvent>> batch;
    batch.reserve(events.size());
    for (const auto& e : events) {
        batch.push_back(drafting::wrap_draft_event(ids::Uuid::new_v4(), std::nullopt, std::nullopt, e));
    }
    QLMR_TRY(stored, ctx.store->append_to_stream(stream_id, expected, std::move(batch)));
    return stored;
}

// Events and the version they were decided against, kept together. Appending them under a version
// from a later load would hide a change the decision never saw.
struct Decided {
    std::vector<DraftEvent> events;
    zoret::ExpectedVersion expected;
};

// Reads and decides but writes nothing. An empty event list is a valid result, meaning the command
// changes nothing, and the caller has to deal with it.
[[nodiscard]] std::expected<Decided, CommandError> load_and_decide(CommandContext& ctx, const std::string& stream_id,
                                                                   const DraftCommand& command) {
    QLMR_TRY(loaded, ctx.drafts.load(*ctx.store, stream_id));
    const auto& folded = loaded.get();
    const auto expected = folded.next();
    // Tested before the decision, so a full stream reports overflow even for a command that would
    // be refused or would change nothing.
    if (!expected) return std::unexpected("Stream version overflow for stream " + stream_id);
    auto events = drafting::handle_draft_command(folded.state, command);
    if (!events) return std::unexpected(refusal(events.error()));
    return Decided{std::move(*events), *expected};
}

// A section run's event as the step that records it; any other event is no progress.
[[nodiscard]] std::optional<drafting::SectionProgress> section_progress_of(const DraftEvent& event) {
    return std::visit(
        [](const auto& e) -> std::optional<drafting::SectionProgress> {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, drafting::SectionStarted>) {
                return drafting::StartSection{e.section_id};
            } else if constexpr (std::is_same_v<E, drafting::SectionDrafted>) {
                return drafting::CompleteSection{e.section_id, e.text};
            } else if constexpr (std::is_same_v<E, drafting::SectionFailed>) {
                return drafting::FailSection{e.section_id, e.error};
            } else {
                return std::nullopt;
            }
        },
        event.as_variant());
}

}  // namespace

// The common path for commands whose caller needs no value back. A command that decides to nothing
// succeeds without an append or a projection.
std::expected<void, CommandError> dispatch_draft_command(CommandContext& ctx, const ids::Uuid& draft_id,
                                                         const DraftCommand& command, const LogLine& log) {
    const std::string stream_id = drafting::draft_stream_id(draft_id);
    QLMR_TRY(decided, load_and_decide(ctx, stream_id, command));
    if (decided.events.empty()) return {};
    QLMR_TRY(stored, append(ctx, stream_id, decided.expected, decided.events));
    project_all(ctx, draft_id, stored, log);
    return {};
}

// Builds the returned draft from the arguments and the stored event rather than reading it back,
// so the result is right even if the projection failed and the read model has no row yet.
std::expected<infra::repository::Draft, CommandError> create_draft(
    CommandContext& ctx, const ids::Uuid& matter_id, const std::string& title, const LogLine& log,
    const std::optional<std::vector<ids::Uuid>>& document_ids) {
    const ids::Uuid draft_id = ids::Uuid::new_v4();
    const std::string stream_id = drafting::draft_stream_id(draft_id);
    QLMR_TRY(decided, load_and_decide(ctx, stream_id, drafting::Create{matter_id, title, document_ids}));
    QLMR_TRY(stored, append(ctx, stream_id, decided.expected, decided.events));
    project_all(ctx, draft_id, stored, log);
    // Keeps the front() below from running on an empty vector.
    if (stored.empty()) {
        return std::unexpected(fmt::format(
            "draft {} create appended no event — unreachable, DraftCommand::Create always emits exactly one Created",
            draft_id.to_string()));
    }
    // The store's time is used, not the local clock, so the returned draft agrees with what was
    // projected. The same instant fills both time fields.
    const datetime::Instant at = stored.front().created_utc;
    return infra::repository::Draft{draft_id, matter_id, title, std::nullopt, {}, at, at, document_ids};
}

std::expected<void, CommandError> choose_draft_documents(CommandContext& ctx, const ids::Uuid& draft_id,
                                                         const std::vector<ids::Uuid>& document_ids,
                                                         const LogLine& log) {
    return dispatch_draft_command(ctx, draft_id, drafting::ChooseDocuments{document_ids}, log);
}

std::expected<void, CommandError> set_draft_brief(CommandContext& ctx, const ids::Uuid& draft_id,
                                                  const std::string& brief, const LogLine& log) {
    return dispatch_draft_command(ctx, draft_id, drafting::SetBrief{brief}, log);
}

// Returns the section as the domain decided it, taken from the SectionAdded event, so the caller
// learns the new id without a read of the read model.
std::expected<drafting::DraftSection, CommandError> add_section(CommandContext& ctx, const ids::Uuid& draft_id,
                                                                const std::string& title, const std::string& brief,
                                                                const LogLine& log) {
    const std::string stream_id = drafting::draft_stream_id(draft_id);
    QLMR_TRY(decided, load_and_decide(ctx, stream_id, drafting::AddSection{ids::Uuid::new_v4(), title, brief}));
    QLMR_TRY(stored, append(ctx, stream_id, decided.expected, decided.events));
    project_all(ctx, draft_id, stored, log);
    // Searches by type rather than taking the first event, so the position of SectionAdded in the
    // list does not matter.
    for (const auto& e : decided.events) {
        if (const auto* added = std::get_if<drafting::SectionAdded>(&e.as_variant())) return added->section;
    }
    return std::unexpected(fmt::format(
        "draft {} add-section appended no SectionAdded event — unreachable, DraftCommand::AddSection always emits "
        "exactly one",
        draft_id.to_string()));
}

std::expected<void, CommandError> remove_section(CommandContext& ctx, const ids::Uuid& draft_id,
                                                 const ids::Uuid& section_id, const LogLine& log) {
    return dispatch_draft_command(ctx, draft_id, drafting::RemoveSection{section_id}, log);
}

// Carries the time of the edit, unlike edit_section, which changes title and brief and passes no
// time.
std::expected<void, CommandError> edit_section_text(CommandContext& ctx, const ids::Uuid& draft_id,
                                                    const ids::Uuid& section_id, const std::string& text,
                                                    const LogLine& log) {
    return dispatch_draft_command(ctx, draft_id, drafting::EditSectionText{section_id, text, ctx.clock->now()}, log);
}

std::expected<void, CommandError> edit_section(CommandContext& ctx, const ids::Uuid& draft_id,
                                               const ids::Uuid& section_id, const std::string& title,
                                               const std::string& brief, const LogLine& log) {
    return dispatch_draft_command(ctx, draft_id, drafting::EditSection{section_id, title, brief}, log);
}

// Stamps the deletion with the current time. Deleting a whole matter dispatches the Delete command
// itself instead, so that its drafts share one time.
std::expected<void, CommandError> delete_draft(CommandContext& ctx, const ids::Uuid& draft_id, const LogLine& log) {
    return dispatch_draft_command(ctx, draft_id, drafting::Delete{ctx.clock->now()}, log);
}

std::expected<void, CommandError> record_section_progress(CommandContext& ctx, const ids::Uuid& draft_id,
                                                          const DraftEvent& event, const LogLine& log) {
    // Views the single event as a span of length one without copying it; the reference stays valid
    // for the whole call.
    return record_section_progress(ctx, draft_id, std::span<const DraftEvent>(&event, 1), log);
}

// Records a batch as a whole: one event that is not progress, or one refused step, returns an
// error before anything is appended.
std::expected<void, CommandError> record_section_progress(CommandContext& ctx, const ids::Uuid& draft_id,
                                                          std::span<const DraftEvent> events, const LogLine& log) {
    std::vector<drafting::SectionProgress> steps;
    steps.reserve(events.size());
    for (const DraftEvent& event : events) {
        auto progress = section_progress_of(event);
        // Happens before the stream is loaded, so a wrong kind of event is reported even for a
        // draft that does not exist.
        if (!progress) return std::unexpected(std::string(not_section_progress_message));
        steps.push_back(std::move(*progress));
    }
    const std::string stream_id = drafting::draft_stream_id(draft_id);
    // The step goes through the draft's own decision, so the stream is folded rather than
    // only listed; its last version still decides the overflow before anything else.
    QLMR_TRY(loaded, ctx.drafts.load(*ctx.store, stream_id));
    const auto& folded = loaded.get();
    const auto expected = folded.next();
    if (!expected) return std::unexpected(fmt::format("draft stream {} has overflowed u32::MAX", stream_id));
    // Each step is decided on the state the earlier ones leave behind. Given a start and then a
    // completion of the same section, the completion is judged with the section already started,
    // though neither is stored yet.
    QLMR_TRY(decided, decide_in_turn<DraftAggregate>(folded.state, steps, drafting::handle_section_progress));
    QLMR_TRY(stored, append(ctx, stream_id, *expected, decided));
    // Expects at least one stored event per step: three steps with two events back is an error,
    // and it is returned before the projection.
    if (stored.size() < steps.size()) {
        return std::unexpected(fmt::format("draft stream {} accepted the event but returned no event", stream_id));
    }
    project_all(ctx, draft_id, stored, log);
    return {};
}

}  // namespace actors::command
