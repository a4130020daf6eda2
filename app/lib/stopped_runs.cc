#include "lib/stopped_runs.h"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "domain/chat/chat_events.h"
#include "infra/repository/documents.h"
#include "infra/repository/unfinished.h"
#include "logging/logging.h"

namespace qlmr {

namespace {

constexpr std::string_view target = "qlmr_lib";

template <class Build>
[[nodiscard]] std::expected<void, std::string> record(
    const quorvalin::ActorRef<actors::command::CommandMessage>& command_actor, Build build) {
    auto replied = quorvalin::ask<std::expected<void, std::string>>(command_actor, std::move(build));
    if (!replied) return std::unexpected(std::string(quorvalin::message(replied.error())));
    return *replied;
}

void log_unrecorded(std::string_view id_field, const ids::Uuid& id, const std::string& error) {
    logging::log(logging::Level::Error, target, "could not record a step of a stopped run as failed",
                 {{std::string(id_field), id.to_string()}, {"error", error}});
}

}  // namespace

void fail_stopped_runs(const quorvalin::ActorRef<actors::command::CommandMessage>& command_actor,
                       sqldb::Pool& read_pool, const datetime::Clock& clock) {
    namespace m = actors::command::message;
    const std::string why(run_stopped_message);
    std::size_t failed = 0;
    auto cells = infra::repository::list_unfinished_cells(read_pool);
    if (!cells) {
        logging::log(logging::Level::Error, target, "could not list the table cells left generating",
                     {{"error", infra::repository::message(cells.error())}});
    } else {
        for (const auto& cell : *cells) {
            auto recorded = record(command_actor, [&](actors::command::Reply<void> reply) {
                return actors::command::CommandMessage(m::RecordCellProgress{
                    cell.table_id, domain::tabular::CellFailed{cell.row_document_id, cell.column_id, why},
                    std::move(reply)});
            });
            if (recorded)
                ++failed;
            else
                log_unrecorded("table_id", cell.table_id, recorded.error());
        }
    }
    auto sections = infra::repository::list_unfinished_sections(read_pool);
    if (!sections) {
        logging::log(logging::Level::Error, target, "could not list the draft sections left generating",
                     {{"error", infra::repository::message(sections.error())}});
    } else {
        for (const auto& section : *sections) {
            auto recorded = record(command_actor, [&](actors::command::Reply<void> reply) {
                return actors::command::CommandMessage(m::RecordSectionProgress{
                    section.draft_id, domain::drafting::SectionFailed{section.section_id, why}, std::move(reply)});
            });
            if (recorded)
                ++failed;
            else
                log_unrecorded("draft_id", section.draft_id, recorded.error());
        }
    }
    auto scans = infra::repository::list_scans_being_read(read_pool);
    if (!scans) {
        logging::log(logging::Level::Error, target, "could not list the scans left being read",
                     {{"error", infra::repository::message(scans.error())}});
    } else {
        for (const auto& document_id : *scans) {
            auto found = infra::repository::find_document(read_pool, document_id);
            if (!found || !*found || !(**found).extraction) continue;
            domain::Extraction extraction = *(**found).extraction;
            auto* scan = std::get_if<domain::ExtractionOutcome::NoTextLayer>(&extraction.outcome.value);
            if (scan == nullptr || !scan->reading_since) continue;
            // The scan stays as it was, saying its reading stopped.
            *scan = domain::ExtractionOutcome::NoTextLayer{.reading_since = std::nullopt, .reading_stopped = true};
            auto recorded = record(command_actor, [&](actors::command::Reply<void> reply) {
                return actors::command::CommandMessage(m::RecordExtraction{
                    .document_id = document_id, .extraction = std::move(extraction), .reply = std::move(reply)});
            });
            if (recorded)
                ++failed;
            else
                log_unrecorded("document_id", document_id, recorded.error());
        }
    }
    auto questions = infra::repository::list_unanswered_questions(read_pool);
    if (!questions) {
        logging::log(logging::Level::Error, target, "could not list the chat questions left without an answer",
                     {{"error", infra::repository::message(questions.error())}});
    } else {
        // One failed answer after each, so that every question shows its own and can be asked again.
        for (const auto& question : *questions) {
            auto recorded = record(command_actor, [&](actors::command::Reply<void> reply) {
                return actors::command::CommandMessage(
                    m::AppendChatTurn{.matter_id = question.matter_id,
                                      .event = domain::chat::ChatEvent{domain::chat::TurnAppended{
                                          .message_id = ids::Uuid::new_v4(),
                                          .role = domain::ChatRole::Assistant,
                                          .content = {},
                                          .status = domain::ChatStatus::Failed,
                                          .provider = std::nullopt,
                                          .model = std::nullopt,
                                          .error = std::string(answer_interrupted_message),
                                          .created_at = clock.now()}},
                                      .reply = std::move(reply)});
            });
            if (recorded)
                ++failed;
            else
                log_unrecorded("matter_id", question.matter_id, recorded.error());
        }
    }
    if (failed > 0) {
        logging::log(logging::Level::Info, target,
                     "steps of runs that stopped with the last process recorded as failed",
                     {{"steps", std::to_string(failed)}});
    }
}

}  // namespace qlmr
