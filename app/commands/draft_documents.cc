/*
 * Sorts a draft's chosen documents into those a run can send and those it can't, and words the
 * second group as one sentence. The cached listing decides both: an id missing from it counts as
 * detached and gets its title from the event log, while a listed document without a rendered block
 * counts as having no text.
 */
#include "commands/draft_documents.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "domain/documents/document_events.h"
#include "infra/repository/error.h"
#include "zoret-sql/event_db.h"

namespace qlmr::commands {
namespace {

// The title the document was attached under: its stream's first event, read alone, since the
// later ones carry whole extraction texts.
[[nodiscard]] std::string detached_title(const AppState& state, const ids::Uuid& document_id) {
    auto events = state.event_log->read_stream<domain::documents::DocumentEvent>(
        domain::documents::document_stream_id(document_id), zoret::sql::VersionRange::between(0, 0));
    if (events && !events->empty()) {
        if (const auto* attached = std::get_if<domain::documents::Attached>(&events->front().data.as_variant())) {
            return attached->title;
        }
    }
    // Reached when the read fails, the stream is empty or its first event is not an attachment, so
    // the caller always has something to name.
    return document_id.to_string();
}

// The words of `left_out` for these titles, none when both are empty.
[[nodiscard]] std::optional<std::string> chosen_documents_left_out(const std::vector<std::string>& detached,
                                                                   const std::vector<std::string>& without_text) {
    std::vector<std::string> parts;
    const bool first_detached = !detached.empty();
    if (first_detached) {
        parts.push_back(fmt::format("{} of the chosen documents {} no longer attached: {}", detached.size(),
                                    detached.size() == 1 ? "is" : "are", fmt::join(detached, ", ")));
    }
    if (!without_text.empty()) {
        // The opening phrase is said once: with nothing detached and one textless document C this
        // gives "1 of the chosen documents has no text yet: C"; after a detached part, just "1 has
        // no text yet: C".
        parts.push_back(fmt::format("{}{} {} no text yet: {}", without_text.size(),
                                    first_detached ? "" : " of the chosen documents",
                                    without_text.size() == 1 ? "has" : "have", fmt::join(without_text, ", ")));
    }
    if (parts.empty()) return std::nullopt;
    return fmt::format("{}", fmt::join(parts, "; "));
}

}  // namespace

std::expected<DraftDocuments, std::string> draft_documents(const AppState& state,
                                                           const infra::repository::Draft& draft) {
    auto listed =
        infra::chat::cached_documents(*state.document_blocks, *state.read_pool, draft.matter_id, draft.document_ids);
    if (!listed) return std::unexpected(infra::repository::message(listed.error()));
    DraftDocuments out;
    // No recorded choice differs from an empty one: here the listing passes through whole, with
    // nothing reported as left out.
    if (!draft.document_ids) {
        out.documents = std::move(*listed);
        return out;
    }
    std::vector<std::string> detached;
    // Must come before the loop below, which moves entries out of the listing these ids are
    // matched against.
    for (const ids::Uuid& id : *draft.document_ids) {
        const bool attached = std::ranges::any_of(
            *listed, [&](const infra::chat::CachedDocument& one) { return one.document.document_id == id; });
        if (!attached) detached.push_back(detached_title(state, id));
    }
    std::vector<std::string> without_text;
    for (infra::chat::CachedDocument& one : *listed) {
        if (one.rendered->block) {
            out.documents.push_back(std::move(one));
        } else {
            without_text.push_back(one.document.title);
        }
    }
    out.left_out = chosen_documents_left_out(detached, without_text);
    // An empty choice does not count. When this is true every chosen id was detached or textless,
    // so `left_out` holds a value, which the draft run dereferences unchecked.
    out.none_left = !draft.document_ids->empty() && out.documents.empty();
    return out;
}

}  // namespace qlmr::commands
