// Matter queries of the read model, and the JSON form in which a matter travels to the user
// interface.
//
// Callers: the matter and document commands, the chat and draft prompts (the governing law),
// the command actor (numbering a new matter). Each query borrows one pooled connection; no
// state of its own, safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "ids/uuid.h"
#include "infra/repository/error.h"
#include "infra/repository/rows.h"
#include "jsonio/writer.h"
#include "sqldb/pool.h"

namespace infra::repository {

struct MatterSummary {
    Matter matter;
    std::uint32_t document_count = 0;  // the caller caps it at the largest 32-bit value
    std::uint32_t flagged_citation_count = 0;
    friend bool operator==(const MatterSummary&, const MatterSummary&) = default;
};

// {"id","matterNumber","title","client","governingLaw","jurisdictions","status","openedOn",
// "lastActivity"[,"trustedRoot"]}: the trusted root's key is left out when there is none.
void write_matter(jsonio::Writer& w, const Matter& matter);
// {"matter":…,"documentCount":n,"flaggedCitationCount":n}
void serialize_matter_summary(jsonio::Writer& w, const MatterSummary& summary);

// Absent when no row has the id.
[[nodiscard]] std::expected<std::optional<Matter>, Error> find_matter(sqldb::Pool& pool, const ids::Uuid& matter_id);
// The largest n among the matter numbers that are `prefix` followed by an unsigned 32-bit
// decimal n (an optional "+", then digits only); absent when there is none. One query that
// decodes no matter.
[[nodiscard]] std::expected<std::optional<std::uint32_t>, Error> highest_matter_sequence(sqldb::Pool& pool,
                                                                                         std::string_view prefix);
// Newest opened first; equal opening instants in the database's own order.
[[nodiscard]] std::expected<std::vector<Matter>, Error> list_all_matters(sqldb::Pool& pool);

}  // namespace infra::repository
