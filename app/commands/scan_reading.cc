/*
 * Puts a mark in a scan's extraction for as long as a reading runs, and loads extractions from the
 * event log. The marking takes the logged extraction, records a marked copy through the command
 * actor, runs the reading, and after a failure loads the log again to see whether the mark still
 * has to come off. Failing to mark or unmark never replaces the reading's own answer.
 */
#include "commands/scan_reading.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "actors/command/messages.h"
#include "commands/ask.h"
#include "domain/common/records.h"
#include "domain/documents/document.h"
#include "domain/documents/document_events.h"
#include "result/try.h"
#include "zoret-sql/aggregate.h"

namespace qlmr::commands {
namespace {

using Scan = domain::ExtractionOutcome::NoTextLayer;

[[nodiscard]] std::optional<domain::Extraction> current(const AppState& state, const ids::Uuid& document_id) {
    auto logged = logged_extraction(state, document_id);
    // A failed load and a document without an extraction both come back as none; the one caller
    // handles them alike.
    return logged ? std::move(*logged) : std::nullopt;
}

[[nodiscard]] bool record(const AppState& state, const ids::Uuid& document_id, domain::Extraction extraction) {
    auto recorded =
        ask_command_actor<void>(state, [&](actors::command::Reply<void> reply) -> actors::command::CommandMessage {
            return actors::command::message::RecordExtraction{
                .document_id = document_id, .extraction = std::move(extraction), .reply = std::move(reply)};
        });
    return recorded.has_value();
}

}  // namespace

std::expected<std::optional<domain::Extraction>, std::string> logged_extraction(const AppState& state,
                                                                                const ids::Uuid& document_id) {
    namespace d = domain::documents;
    QLMR_TRY_MESSAGE(loaded, zoret::sql::execute_aggregate<d::DocumentAggregate>(*state.event_log,
                                                                                 d::document_stream_id(document_id)));
    if (!loaded.state || !loaded.state->document) {
        return std::unexpected(fmt::format("document not found: {}", document_id.to_string()));
    }
    return std::move(loaded.state->document->extraction);
}

Answer with_reading_marked(const AppState& state, const ids::Uuid& document_id, const std::function<Answer()>& read) {
    auto before = current(state, document_id);
    if (!before || !std::holds_alternative<Scan>(before->outcome.value)) return read();
    // A new reading clears what an earlier one cut short said.
    domain::Extraction plain = *before;
    // This copy, not `before`, is what a failed reading puts back, so the earlier reading's
    // leftovers do not return with it.
    plain.outcome.value = Scan{};
    domain::Extraction marked = plain;
    std::get<Scan>(marked.outcome.value).reading_since = state.clock->now();
    // `marked` is passed as a copy because it is compared with the log after the reading.
    if (!record(state, document_id, marked)) return read();

    // The comparison that follows covers the whole extraction, `reading_since` included. Anything
    // else recorded in it during the reading makes the two differ, and the extraction is then left
    // as it stands.
    Answer answer = read();
    // Pages recorded before a failure are kept; only a mark left alone is taken off.
    if (!answer && current(state, document_id) == marked) (void)record(state, document_id, std::move(plain));
    return answer;
}

}  // namespace qlmr::commands
