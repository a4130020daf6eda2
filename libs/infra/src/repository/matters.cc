#include "infra/repository/matters.h"

#include "decode.h"
#include "jsonio/codec.h"

namespace infra::repository {

void write_matter(jsonio::Writer& w, const Matter& matter) {
    w.begin_object();
    jsonio::write_field(w, "id", matter.id);
    jsonio::write_field(w, "matterNumber", matter.matter_number);
    jsonio::write_field(w, "title", matter.title);
    jsonio::write_field(w, "client", matter.client);
    jsonio::write_field(w, "governingLaw", matter.governing_law);
    jsonio::write_field(w, "jurisdictions", matter.jurisdictions);
    jsonio::write_field(w, "status", matter.status);
    jsonio::write_field(w, "openedOn", matter.opened_on);
    jsonio::write_field(w, "lastActivity", matter.last_activity);
    jsonio::write_field_if_set(w, "trustedRoot", matter.trusted_root);
    w.end_object();
}

void serialize_matter_summary(jsonio::Writer& w, const MatterSummary& summary) {
    w.begin_object();
    w.key("matter");
    write_matter(w, summary.matter);
    jsonio::write_field(w, "documentCount", summary.document_count);
    jsonio::write_field(w, "flaggedCitationCount", summary.flagged_citation_count);
    w.end_object();
}

std::expected<std::optional<Matter>, Error> find_matter(sqldb::Pool& pool, const ids::Uuid& matter_id) {
    REPO_TRY(rows, detail::query_by_id(pool, "SELECT * FROM matters WHERE id = ?", matter_id));
    if (rows.empty()) return std::optional<Matter>();
    REPO_TRY(matter, decode_matter_row(rows.front()));
    return std::optional<Matter>(std::move(matter));
}

std::expected<std::vector<Matter>, Error> list_all_matters(sqldb::Pool& pool) {
    REPO_TRY(rows, detail::lift(pool.query("SELECT * FROM matters ORDER BY opened_on DESC", detail::no_args)));
    return detail::decode_all(rows, decode_matter_row);
}

}  // namespace infra::repository
