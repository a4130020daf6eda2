// What the documents chosen for a draft give its runs: those still attached that have text, and
// the others named, so that neither a run nor the lawyer takes a draft written from nothing for
// one written from the documents. Called by the draft run and the draft view on a task thread;
// reads the read model, the block cache and, for a detached document's title, the event log.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "commands/context.h"
#include "infra/chat/document_blocks.h"
#include "infra/repository/draft.h"

namespace qlmr::commands {

struct DraftDocuments {
    // The documents the run sends, in the matter's order: the chosen ones with text, or, for a
    // draft with no choice recorded, those read from a text layer.
    std::vector<infra::chat::CachedDocument> documents;
    // "2 of the chosen documents are no longer attached: …; 1 has no text yet: …", or none.
    std::optional<std::string> left_out;
    // Documents were chosen and none of them can be sent.
    bool none_left = false;
};

// A read failure is its text; a document read as detached whose stream cannot be read is named
// by its id.
[[nodiscard]] std::expected<DraftDocuments, std::string> draft_documents(const AppState& state,
                                                                         const infra::repository::Draft& draft);

}  // namespace qlmr::commands
