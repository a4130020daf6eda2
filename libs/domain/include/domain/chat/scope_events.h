// The events of a matter's chat scope, on the stream "scope-" + the matter id. The scope is
// the list of the newest `ScopeChanged`; a stream without events means no scope was ever
// set, which is not the same as an empty list. No aggregate: the command actor appends each
// change as it comes, ids unchecked. Plain values; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/common/event_encoding.h"
#include "ids/uuid.h"
#include "zoret/event.h"

namespace domain::chat {

// Replaces the whole earlier scope; order and repeats are kept as given.
struct ScopeChanged {
    static constexpr std::string_view tag = "scopeChanged";
    std::vector<ids::Uuid> document_ids;
    static constexpr auto fields() { return std::tuple{event_field("document_ids", &ScopeChanged::document_ids)}; }
    friend bool operator==(const ScopeChanged&, const ScopeChanged&) = default;
};

using ScopeEvent = EventEnum<"ScopeEvent", ScopeChanged>;

inline constexpr std::string_view scope_aggregate_type = "scope";

// "scope-" + the matter's lower-case id.
[[nodiscard]] std::string scope_stream_id(const ids::Uuid& matter_id);

[[nodiscard]] zoret::NewEvent<ScopeEvent> wrap_scope_event(ids::Uuid id, std::optional<ids::Uuid> correlation_id,
                                                           std::optional<ids::Uuid> causation_id, ScopeEvent event);

}  // namespace domain::chat
