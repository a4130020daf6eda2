/*
 * Settles what the read model still shows as under way, by sending the command actor one command
 * per item. Four lists go through the same loop, record_each, which takes the list, the words to
 * log if listing failed and a function that builds the command. The scans' list is made here by
 * stopped_scans, which narrows the marked documents to those whose extraction really is a scan
 * being read. One count runs through the four passes and is logged at the end if above zero. The
 * notes of unsaved answers are read in the last pass and deleted after it.
 */
#include "lib/stopped_runs.h"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "actors/command/ask.h"
#include "domain/chat/chat_events.h"
#include "infra/repository/documents.h"
#include "infra/repository/unfinished.h"
#include "lib/unsaved_answers.h"
#include "logging/logging.h"
#include "result/try.h"

namespace qlmr {

namespace {

constexpr std::string_view target = "qlmr_lib";

// The caller names the id field, because the id is a table's, a draft's, a document's or a
// matter's depending on the pass.
void log_unrecorded(std::string_view id_field, const ids::Uuid& id, const std::string& error) {
    logging::log(logging::Level::Error, target, "could not record a step of a stopped run as failed",
                 {{std::string(id_field), id.to_string()}, {"error", error}});
}

// Records what `message` builds for each listed item, counting into `recorded` those the
// command actor took and logging the others; a list that could not be read is logged alone.
template <class Item, class IdOf, class Message>
void record_each(const quorvalin::ActorRef<actors::command::CommandMessage>& command_actor,
                 const std::expected<std::vector<Item>, infra::repository::Error>& listed, std::string_view not_listed,
                 std::string_view id_field, IdOf id_of, std::size_t& recorded, Message message) {
    // A failed listing costs only its own kind of step: the caller goes on to the next list, and
    // the count stays as it was.
    if (!listed) {
        logging::log(logging::Level::Error, target, not_listed,
                     {{"error", infra::repository::message(listed.error())}});
        return;
    }
    for (const Item& item : *listed) {
        // Each item's result is in hand before the next item is asked for, so a refusal is logged
        // with that item's id.
        auto done = actors::command::ask_command_actor<void>(command_actor, [&](actors::command::Reply<void> reply) {
            return actors::command::CommandMessage(message(item, std::move(reply)));
        });
        if (done)
            ++recorded;
        else
            log_unrecorded(id_field, id_of(item), done.error().message);
    }
}

// A scan still marked as being read, with the extraction it keeps once stopped.
struct StoppedScan {
    ids::Uuid document_id;
    domain::Extraction extraction;
};

[[nodiscard]] std::expected<std::vector<StoppedScan>, infra::repository::Error> stopped_scans(sqldb::Pool& read_pool) {
    QLMR_TRY(marked, infra::repository::list_scans_being_read(read_pool));
    std::vector<StoppedScan> out;
    for (const auto& document_id : marked) {
        // A lookup error ends the function and drops the scans gathered so far, so the caller logs
        // one failed listing and records no scan at all.
        QLMR_TRY(found, infra::repository::find_document(read_pool, document_id));
        // Listing and lookup are separate reads, so a listed document may turn up without a row or
        // an extraction; it is passed over, not treated as an error.
        if (!found || !found->extraction) continue;
        domain::Extraction extraction = *found->extraction;
        auto* scan = std::get_if<domain::ExtractionOutcome::NoTextLayer>(&extraction.outcome.value);
        // The pointer is null when the outcome is another alternative than NoTextLayer. A scan
        // without reading_since was not being read, and recording it as stopped would be false.
        if (scan == nullptr || !scan->reading_since) continue;
        // The scan stays as it was, saying its reading stopped.
        *scan = domain::ExtractionOutcome::NoTextLayer{.reading_since = std::nullopt, .reading_stopped = true};
        // The pointer scan points into extraction, so the write through it has to come before this
        // move.
        out.push_back(StoppedScan{document_id, std::move(extraction)});
    }
    return out;
}

}  // namespace

void fail_stopped_runs(const quorvalin::ActorRef<actors::command::CommandMessage>& command_actor,
                       sqldb::Pool& read_pool, const datetime::Clock& clock, const std::filesystem::path& data_dir) {
    namespace m = actors::command::message;
    using actors::command::Reply;
    const std::string why(run_stopped_message);
    // Shared by the four passes. Two cells, one section and one question taken by the actor log
    // steps=4; if the section is refused, steps=3 and an error line for it.
    std::size_t failed = 0;
    // The logged id is the table's, not the cell's: three refused cells of one table give three
    // lines with the same table_id.
    record_each(
        command_actor, infra::repository::list_unfinished_cells(read_pool),
        "could not list the table cells left generating", "table_id", [](const auto& cell) { return cell.table_id; },
        failed,
        [&](const infra::repository::UnfinishedCell& cell, Reply<void> reply) {
            return m::RecordCellProgress{cell.table_id,
                                         domain::tabular::CellFailed{cell.row_document_id, cell.column_id, why},
                                         std::move(reply)};
        });
    record_each(
        command_actor, infra::repository::list_unfinished_sections(read_pool),
        "could not list the draft sections left generating", "draft_id",
        [](const auto& section) { return section.draft_id; }, failed,
        [&](const infra::repository::UnfinishedSection& section, Reply<void> reply) {
            return m::RecordSectionProgress{section.draft_id, domain::drafting::SectionFailed{section.section_id, why},
                                            std::move(reply)};
        });
    record_each(
        command_actor, stopped_scans(read_pool), "could not list the scans left being read", "document_id",
        [](const auto& scan) { return scan.document_id; }, failed,
        [&](const StoppedScan& scan, Reply<void> reply) {
            // The whole extraction is sent back with only its outcome changed, so whatever else
            // the document's extraction held is recorded again as it was.
            return m::RecordExtraction{
                .document_id = scan.document_id, .extraction = scan.extraction, .reply = std::move(reply)};
        });
    // One failed answer after each, so that every question shows its own and can be asked again.
    record_each(
        command_actor, infra::repository::list_unanswered_questions(read_pool),
        "could not list the chat questions left without an answer", "matter_id",
        [](const auto& question) { return question.matter_id; }, failed,
        [&](const infra::repository::UnansweredQuestion& question, Reply<void> reply) {
            // The turn gets a fresh id of its own; question.message_id serves only to find the
            // note. A note ending in ".full" gives "the answer arrived but could not be saved: the
            // disk is full"; without a renamed note, or with an empty data_dir, the error is "the
            // answer was interrupted".
            return m::AppendChatTurn{.matter_id = question.matter_id,
                                     .event = domain::chat::ChatEvent{domain::chat::TurnAppended{
                                         .message_id = ids::Uuid::new_v4(),
                                         .role = domain::ChatRole::Assistant,
                                         .content = {},
                                         .status = domain::ChatStatus::Failed,
                                         .provider = std::nullopt,
                                         .model = std::nullopt,
                                         .error = unsaved_answers::unsaved_words(data_dir, question.message_id)
                                                      .value_or(std::string(answer_interrupted_message)),
                                         .created_at = clock.now()}},
                                     .reply = std::move(reply)};
        });
    // Has to follow the pass above, which takes its words from these notes; cleared earlier, every
    // answer would read as interrupted.
    unsaved_answers::clear(data_dir);
    if (failed > 0) {
        logging::log(logging::Level::Info, target,
                     "steps of runs that stopped with the last process recorded as failed",
                     {{"steps", std::to_string(failed)}});
    }
}

}  // namespace qlmr
