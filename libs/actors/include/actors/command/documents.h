// Document changes of the command actor: attach, detach, record an extraction and add a
// transcribed page, each a load - decide - append - project cycle on "document-" + id.
// Callers: the command actor's thread only; `detach_document_by_id` is also a step of matter
// deletion and the orphan sweep.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "actors/command/error.h"
#include "actors/command/aggregates.h"
#include "actors/command/context.h"
#include "datetime/instant.h"
#include "domain/common/records.h"
#include "domain/common/value_sets.h"
#include "ids/uuid.h"

namespace actors::command {

struct AttachRequest {
    ids::Uuid matter_id;
    std::string source_path;
    std::string title;
    domain::DocumentKind kind = domain::DocumentKind::Pdf;
    std::uint64_t size_bytes = 0;
};

// Refuses a source path already attached to the matter ("{} is already attached to this
// matter"), judged from the read model before anything is written; gives the new id.
[[nodiscard]] std::expected<ids::Uuid, CommandError> attach_document(CommandContext& ctx, AttachRequest request,
                                                                     const LogLine& log);

[[nodiscard]] std::expected<void, CommandError> detach_document_by_id(CommandContext& ctx, const ids::Uuid& document_id,
                                                                      const LogLine& log);

[[nodiscard]] std::expected<void, CommandError> record_extraction(CommandContext& ctx, const ids::Uuid& document_id,
                                                                  domain::Extraction extraction, const LogLine& log);

struct TranscribedPage {
    std::uint32_t page = 0;
    std::vector<std::string> paragraphs;
    std::string engine;
    datetime::Instant reading_started_at;
};

// One page of a scan read on its own, added to the document's transcript in place of any
// earlier reading of that page; refused as an extraction is, and for a document that is not a
// scan.
[[nodiscard]] std::expected<void, CommandError> record_transcribed_page(CommandContext& ctx,
                                                                        const ids::Uuid& document_id,
                                                                        TranscribedPage page, const LogLine& log);

}  // namespace actors::command
