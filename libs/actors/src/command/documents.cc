/*
 * Changes documents by running domain commands against one event stream per document. Each public
 * function builds a command and passes it to a shared routine that loads the stream, asks the
 * domain to decide, appends the resulting events and applies them to the read model. The store is
 * what counts: an error up to the append fails the call, and one after it is only logged.
 * Attaching also consults the read model first, to turn away a path the matter already has.
 */
#include "actors/command/documents.h"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <vector>

#include "actors/command/aggregates.h"
#include "domain/documents/document.h"
#include "infra/projection/projections.h"
#include "infra/repository/documents.h"
#include "result/try.h"

namespace actors::command {
namespace {

namespace doc = domain::documents;

constexpr std::string_view projection_failed =
    "post-append projection apply failed; event is durable, read model will recover on next rebuild";

// Load, decide, append, project for one document; the decision's events are the ones projected.
std::expected<void, CommandError> run_document_command(CommandContext& ctx, const ids::Uuid& document_id,
                                                       const doc::DocumentCommand& command, const LogLine& log) {
    const std::string stream_id = doc::document_stream_id(document_id);
    QLMR_TRY(loaded, execute_document_aggregate(*ctx.store, stream_id));
    // The decision sees the loaded state and the append uses the version from that same load, so a
    // change made in between surfaces as an append error rather than being overwritten.
    auto decided = doc::handle_document_command(loaded.state, command);
    if (!decided) return std::unexpected(refusal(decided.error()));
    // The command changes nothing, so there is nothing to append and the call succeeds.
    if (decided->empty()) return {};
    std::vector<zoret::NewEvent<doc::DocumentEvent>> batch;
    batch.reserve(decided->size());
    // Events are copied into the batch because the batch is moved into the store and the originals
    // are still needed for projecting.
    for (const auto& event : *decided) {
        batch.push_back(doc::wrap_document_event(ids::Uuid::new_v4(), std::nullopt, std::nullopt, event));
    }
    QLMR_TRY_VOID(ctx.store->append_to_stream(stream_id, loaded.expected, std::move(batch)));
    for (const auto& event : *decided) {
        // A failed event does not stop the loop; the ones after it are still applied.
        if (auto applied = infra::projection::apply_document_event(*ctx.read_pool, event); !applied) {
            log_after_append(log, projection_failed, "document_id", document_id.to_string(), message(applied.error()));
        }
    }
    return {};
}

}  // namespace

// The duplicate check reads the read model, not the streams, so a document whose projection failed
// is not seen by it.
std::expected<ids::Uuid, CommandError> attach_document(CommandContext& ctx, AttachRequest request, const LogLine& log) {
    // The paths alone: every change waits behind this check, so it reads no document's text.
    QLMR_TRY_MESSAGE(attached, infra::repository::list_document_source_paths(*ctx.read_pool, request.matter_id));
    for (const auto& source_path : attached) {
        // Paths are compared as exact text: "a/b.pdf" and "a/./b.pdf" count as two different
        // documents.
        if (source_path == request.source_path) {
            return std::unexpected(fmt::format("{} is already attached to this matter", request.source_path));
        }
    }
    // A fresh id means a fresh stream, so the domain cannot notice a duplicate path; the loop
    // above is what catches it.
    const ids::Uuid document_id = ids::Uuid::new_v4();
    const datetime::Instant now = ctx.clock->now();
    // The title and path are moved out of the request here, so the comparison and its error
    // message have to come earlier.
    QLMR_TRY_VOID(run_document_command(
        ctx, document_id,
        doc::document_command::Attach{document_id, request.matter_id, std::move(request.title), request.kind,
                                      std::move(request.source_path), request.size_bytes, now},
        log));
    return document_id;
}

// Reads the clock itself, so documents detached while a matter is deleted carry their own times,
// not the matter's deletion time.
std::expected<void, CommandError> detach_document_by_id(CommandContext& ctx, const ids::Uuid& document_id,
                                                        const LogLine& log) {
    return run_document_command(ctx, document_id, doc::document_command::Detach{ctx.clock->now()}, log);
}

std::expected<void, CommandError> record_extraction(CommandContext& ctx, const ids::Uuid& document_id,
                                                    domain::Extraction extraction, const LogLine& log) {
    return run_document_command(ctx, document_id,
                                doc::document_command::Extract{std::move(extraction), ctx.clock->now()}, log);
}

// Two times go into the command: when the reading started, as given by the page, and the moment it
// is recorded here.
std::expected<void, CommandError> record_transcribed_page(CommandContext& ctx, const ids::Uuid& document_id,
                                                          TranscribedPage page, const LogLine& log) {
    return run_document_command(
        ctx, document_id,
        doc::document_command::TranscribePage{page.page, std::move(page.paragraphs), std::move(page.engine),
                                              page.reading_started_at, ctx.clock->now()},
        log);
}

}  // namespace actors::command
