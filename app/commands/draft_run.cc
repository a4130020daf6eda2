#include "commands/draft_run.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "actors/command/messages.h"
#include "app_shell/notification.h"
#include "commands/ask.h"
#include "commands/detached.h"
#include "commands/draft.h"
#include "commands/draft_documents.h"
#include "commands/found.h"
#include "commands/item_run.h"
#include "commands/matters.h"
#include "commands/model_failure.h"
#include "commands/request_budget.h"
#include "commands/run_pause.h"
#include "commands/run_stop.h"
#include "domain/common/records.h"
#include "domain/common/value_sets.h"
#include "domain/drafting/section_prompt.h"
#include "domain/drafting/validate.h"
#include "fanout/collect.h"
#include "infra/chat/context.h"
#include "infra/chat/document_blocks.h"
#include "infra/repository/documents.h"
#include "infra/repository/draft.h"
#include "logging/logging.h"
#include "result/try.h"
#include "runtime/cancellation.h"
#include "tavix-llm/request.h"

namespace qlmr::commands {
namespace {

namespace dr = domain::drafting;
namespace note = app_shell::notification;
using dr::DraftSection;

constexpr std::string_view log_target = "qlmr_lib::commands::draft";
constexpr std::string_view leave_out_where = "to draft from the rest";
constexpr std::string_view choose_again = " — choose the draft's documents again";

// The section's work ended without an outcome (its task failed before it could give one).
constexpr std::string_view ended_unexpectedly_message =
    "drafting this section stopped unexpectedly — run the draft again";
// The sections a run leaves when it stops because a step could not be recorded.
constexpr StopTexts stopped_texts{
    .disk_full = "could not save the section: the disk is full; the run was stopped",
    .read_only = "could not save the section: the data folder is read-only; the run was stopped",
    .disk_failed = "could not save the section: the data folder could not be written; the run was stopped",
    .not_written = "could not save the section: the event log could not be written; the run was stopped",
};

// What every section request of one run shares; read-only.
struct DraftRunContext {
    std::optional<std::string> documents;
    std::optional<std::string> jurisdiction;
    std::optional<std::string> brief;
    tavix::llm::SharedModelClient client;
    RequiredSelection selection;  // which the failures name, and whose window is judged
    // A window a provider states in refusing one section refuses the sections not yet sent.
    std::shared_ptr<infra::provider::ModelWindows> windows;
    ModelWindow window;                      // as known when the run began
    std::uint64_t shared_tokens = 0;         // what every section's request holds besides its own title and brief
    std::vector<SizedPart> parts;            // the documents, for naming what to leave out
    std::vector<ids::Uuid> document_ids;     // every section carries them all
    std::shared_ptr<sqldb::Pool> read_pool;  // where a section asks whether they are still attached
};

struct SectionOutcome {
    ids::Uuid section_id;
    std::expected<std::string, std::string> text;  // the reply, or the call's error text
};

[[nodiscard]] std::expected<void, actors::CommandError> ask_draft_actor(const AppState& state,
                                                                        const ids::Uuid& draft_id,
                                                                        dr::DraftEvent progress) {
    return ask_command_actor<void>(state, [&](actors::command::Reply<void> reply) -> actors::command::CommandMessage {
        return actors::command::message::RecordSectionProgress{
            .draft_id = draft_id, .event = std::move(progress), .reply = std::move(reply)};
    });
}

// The steps in one append, in their order; none of them when one is refused.
[[nodiscard]] std::expected<void, actors::CommandError> ask_draft_actor(const AppState& state,
                                                                        const ids::Uuid& draft_id,
                                                                        std::vector<dr::DraftEvent> steps) {
    if (steps.empty()) return {};
    dr::DraftEvent first = std::move(steps.front());
    steps.erase(steps.begin());
    return ask_command_actor<void>(state, [&](actors::command::Reply<void> reply) -> actors::command::CommandMessage {
        return actors::command::message::RecordSectionProgress{
            .draft_id = draft_id, .event = std::move(first), .reply = std::move(reply), .then = std::move(steps)};
    });
}

void log_failure(std::string_view message, const ids::Uuid& draft_id, const ids::Uuid& section_id,
                 const std::string& error) {
    logging::log(logging::Level::Error, log_target, message,
                 {{"draft_id", draft_id.to_string()}, {"section_id", section_id.to_string()}, {"error", error}});
}

// Records the failure and announces it; a failure to record is logged, and the window is told
// all the same.
void end_failed(const AppState& state, const ids::Uuid& draft_id, const ids::Uuid& section_id, std::string error) {
    if (auto recorded = ask_draft_actor(state, draft_id, dr::SectionFailed{section_id, error}); !recorded) {
        log_failure("failed to persist a failed draft section", draft_id, section_id, recorded.error().message);
    }
    (void)state.notifications.send(note::DraftSectionFailed{draft_id, section_id, std::move(error)});
}

// Ends a section of a stopped run: failed with the stop's text, unless the draft is gone.
void end_stopped(const AppState& state, RunStop& stop, const ids::Uuid& draft_id, const ids::Uuid& section_id) {
    if (stop.gone()) return;
    if (stop.can_record()) {
        if (auto recorded = ask_draft_actor(state, draft_id, dr::SectionFailed{section_id, stop.text()}); !recorded) {
            log_failure("failed to persist a failed draft section", draft_id, section_id, recorded.error().message);
            stop.mark_failed();
        }
    }
    (void)state.notifications.send(note::DraftSectionFailed{draft_id, section_id, stop.text()});
}

// Records the section's outcome and announces it; a step that cannot be recorded stops the
// run unless only its section is gone. A text that could not be recorded is announced as a
// failure, never as done: the lawyer would otherwise see text that is not kept.
void end_section(const AppState& state, RunStop& stop, const ids::Uuid& draft_id, const ids::Uuid& section_id,
                 std::expected<std::string, std::string> text) {
    if (stop.stopped()) return end_stopped(state, stop, draft_id, section_id);
    auto recorded = text ? ask_draft_actor(state, draft_id, dr::SectionDrafted{section_id, *text})
                         : ask_draft_actor(state, draft_id, dr::SectionFailed{section_id, text.error()});
    if (!recorded) {
        log_failure(text ? "failed to persist a drafted section" : "failed to persist a failed draft section", draft_id,
                    section_id, recorded.error().message);
        if (stop.stops_on(recorded.error())) return end_stopped(state, stop, draft_id, section_id);
    }
    if (!text || !recorded) {
        std::string error = text ? "could not save the result: " + recorded.error().message : std::move(text.error());
        (void)state.notifications.send(note::DraftSectionFailed{draft_id, section_id, std::move(error)});
        return;
    }
    (void)state.notifications.send(note::DraftSectionDone{
        draft_id, dr::SectionContent{section_id, domain::RunState::Done, std::move(*text), std::nullopt}});
}

[[nodiscard]] SectionOutcome draft_section_task(const DraftSection& section, const DraftRunContext& context,
                                                const ItemCall& call) {
    const std::uint64_t tokens = context.shared_tokens + dr::section_request_own_tokens(section.title, section.brief);
    if (const ModelWindow window =
            window_now(*context.windows, context.selection, domain::ModelRole::Drafting, context.window);
        !fits(tokens, window)) {
        return SectionOutcome{section.id, std::unexpected(too_long_refusal(domain::ModelRole::Drafting, tokens, window,
                                                                           context.parts, leave_out_where))};
    }
    std::string label = "draft-section-" + section.id.to_string();
    tavix::llm::ModelRequest request{
        .label = label,
        .messages = infra::chat::build_system_user_messages(
            dr::draft_system_prompt(context.jurisdiction),
            tavix::llm::text_part(dr::section_request_text(context.brief, section, context.documents)))};
    // The documents are asked after as the request goes: one detached since the run chose it is
    // never sent.
    std::optional<std::string> refused;
    auto reply = call.send(*context.client, request, [&] {
        refused = unsendable_documents(*context.read_pool, context.document_ids);
        return refused;
    });
    if (!reply && refused) return SectionOutcome{section.id, std::unexpected(std::move(*refused))};
    if (!reply) {
        std::string failure =
            model_failure(log_target, label, context.selection.provider, domain::ModelRole::Drafting, reply.error());
        if (auto too_long = provider_too_long_words(*context.windows, context.selection, domain::ModelRole::Drafting,
                                                    reply.error(), tokens, context.parts, leave_out_where)) {
            failure = std::move(*too_long);
        }
        return SectionOutcome{section.id, std::unexpected(std::move(failure))};
    }
    return SectionOutcome{section.id, dr::read_section_reply(std::move(*reply))};
}

// The sections the run drafts: a draft without any gets its one default section first; with
// `only_not_drafted`, only those without a drafted text, never one whose text the lawyer wrote.
// None is nothing to run.
[[nodiscard]] std::expected<std::vector<DraftSection>, std::string> sections_to_run(
    const AppState& state, const infra::repository::Draft& draft, const std::string& default_brief,
    bool only_not_drafted) {
    const ids::Uuid& draft_id = draft.id;
    std::vector<DraftSection> sections = draft.sections;
    if (sections.empty()) {
        QLMR_TRY(
            added,
            ask_as_text<DraftSection>(
                state, "section", [&](actors::command::Reply<DraftSection> reply) -> actors::command::CommandMessage {
                    return actors::command::message::AddSection{
                        .draft_id = draft_id, .title = draft.title, .brief = default_brief, .reply = std::move(reply)};
                }));
        sections.push_back(std::move(added));
    } else if (only_not_drafted) {
        auto contents = infra::repository::load_draft_with_contents(*state.read_pool, draft_id);
        if (!contents) return std::unexpected(infra::repository::message(contents.error()));
        if (*contents) {
            // The lawyer's own text is kept whatever became of a redraft over it: only a run of
            // every section, which the window asks about first, replaces it.
            std::erase_if(sections, [&](const DraftSection& section) {
                return std::ranges::any_of((*contents)->contents, [&](const dr::SectionContent& content) {
                    return content.section_id == section.id &&
                           (content.state == domain::RunState::Done || content.edited);
                });
            });
        }
    }
    return sections;
}

// The sections' run: every section marked in one append, and recorded as it ends.
[[nodiscard]] ItemJob<DraftSection, DraftRunContext, SectionOutcome> section_job(
    const AppState& state, const ids::Uuid& draft_id, std::vector<DraftSection> sections,
    std::shared_ptr<const DraftRunContext> context) {
    auto marks = std::make_shared<std::vector<dr::DraftEvent>>();
    std::vector<app_shell::UiNotification> started;
    for (const auto& section : sections) {
        marks->emplace_back(dr::SectionStarted{section.id});
        started.emplace_back(note::DraftSectionStarted{draft_id, section.id});
    }
    return {
        .items = std::move(sections),
        .context = std::move(context),
        .mark = [&state, draft_id, marks] { return ask_draft_actor(state, draft_id, std::move(*marks)); },
        .started = std::move(started),
        .request = draft_section_task,
        .record =
            [&state, draft_id](const DraftSection& section, std::optional<SectionOutcome> outcome, RunStop& stop) {
                end_section(
                    state, stop, draft_id, section.id,
                    outcome ? std::move(outcome->text) : std::unexpected(std::string(ended_unexpectedly_message)));
            },
        .end_stopped = [&state, draft_id](const DraftSection& section,
                                          RunStop& stop) { end_stopped(state, stop, draft_id, section.id); },
        .end_unended =
            [&state, draft_id](const DraftSection& section) {
                end_failed(state, draft_id, section.id, std::string(ended_unexpectedly_message));
            },
    };
}

}  // namespace

Answer run_draft(const AppState& state, const app_shell::AppHandle& app, const ids::Uuid& draft_id,
                 std::optional<bool> only_not_drafted, std::optional<bool> send_anyway) {
    // Always the selected model: a run drafts with what the lawyer chose, never a default.
    return run_draft_with(state, app.tasks(), draft_id, selected_model_clients(state), only_not_drafted.value_or(false),
                          send_anyway.value_or(false));
}

Answer run_draft_with(const AppState& state, runtime::BlockingPool& pool, const ids::Uuid& draft_id,
                      const DraftingClient& client_for, bool only_not_drafted, bool send_anyway) {
    QLMR_TRY(draft, found_or(infra::repository::load_draft(*state.read_pool, draft_id), draft_not_found_message));
    QLMR_TRY_VOID(require_open_matter(state, draft.matter_id));

    // The model is settled before anything is written: a run that cannot start leaves the
    // draft as it was, without a default section.
    QLMR_TRY(selection, require_role_selection(state, domain::ModelRole::Drafting));
    QLMR_TRY(client, client_for(selection));

    // The documents the lawyer chose for the draft; a draft without a choice draws on the text
    // read from text layers, a transcript reaching it only when chosen. A block rendered for an
    // earlier run or chat turn is taken as kept. A choice of which nothing can be sent any more
    // is refused: the draft would be written from no document.
    QLMR_TRY(chosen, draft_documents(state, draft));
    if (chosen.none_left) return std::unexpected(*chosen.left_out + std::string(choose_again));
    const std::vector<infra::chat::CachedDocument>& documents = chosen.documents;
    auto jurisdiction = infra::chat::matter_jurisdiction_context(*state.read_pool, draft.matter_id);
    // Judged from the sizes before anything is built or written: every section carries all the
    // documents, so a run beyond the model's window is refused whole and marks nothing.
    const std::string default_brief = dr::whole_document_brief(draft.title);
    std::uint64_t largest_section =
        draft.sections.empty() ? dr::section_request_own_tokens(draft.title, default_brief) : 0;
    for (const DraftSection& section : draft.sections) {
        largest_section = std::max(largest_section, dr::section_request_own_tokens(section.title, section.brief));
    }
    std::uint64_t shared_tokens = dr::section_request_shared_tokens(draft.brief, dr::draft_system_prompt(jurisdiction));
    std::vector<SizedPart> parts;
    std::vector<ids::Uuid> document_ids;
    for (const auto& document : documents) {
        document_ids.push_back(document.document.document_id);
        parts.push_back(SizedPart{document.document.title, document_tokens(document)});
        shared_tokens += parts.back().tokens;
    }
    const std::uint64_t tokens = shared_tokens + largest_section;
    const ModelWindow window = model_window(state, selection, domain::ModelRole::Drafting);
    if (auto refused = refused_key_text(window, selection)) return std::unexpected(std::move(*refused));
    if (!fits(tokens, window)) {
        return std::unexpected(too_long_refusal(domain::ModelRole::Drafting, tokens, window, parts, leave_out_where));
    }
    if (auto question = unknown_window_question(tokens, window, selection.model); question && !send_anyway) {
        return std::unexpected(std::move(*question));
    }

    const ItemRunSetup setup{.kind = LiveRuns::Kind::Draft,
                             .id = draft_id,
                             .matter_id = draft.matter_id,
                             .steps_per_item = 1,
                             .provider = selection.provider,
                             .items_left = "sections not drafted",
                             .stop_texts = stopped_texts};
    // A draft without sections takes the run's ticket before it gets its default section, and
    // is read again under it: of runs sent together only one adds the section, and a run that
    // ended meanwhile leaves its section to the next.
    std::optional<LiveRuns::Ticket> live;
    if (draft.sections.empty()) {
        QLMR_TRY(ticket, begin_item_run(state, setup, 1));
        live.emplace(std::move(ticket));
        QLMR_TRY(again, found_or(infra::repository::load_draft(*state.read_pool, draft_id), draft_not_found_message));
        draft = std::move(again);
        if (!draft.sections.empty()) live.reset();
    }
    QLMR_TRY(sections, sections_to_run(state, draft, default_brief, only_not_drafted));
    if (sections.empty()) return null_answer();
    auto context = std::make_shared<const DraftRunContext>(
        DraftRunContext{.documents = infra::chat::joined_documents_context(documents),
                        .jurisdiction = std::move(jurisdiction),
                        .brief = draft.brief,
                        .client = std::move(client),
                        .selection = selection,
                        .windows = state.model_windows,
                        .window = window,
                        .shared_tokens = shared_tokens,
                        .parts = std::move(parts),
                        .document_ids = std::move(document_ids),
                        .read_pool = state.read_pool});

    auto job = section_job(state, draft_id, std::move(sections), std::move(context));
    if (live) return run_items(state, pool, setup, std::move(job), std::move(*live));
    return run_items(state, pool, setup, std::move(job));
}

}  // namespace qlmr::commands
