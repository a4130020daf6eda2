/*
 * Reads matters from the database, writes them and their summaries as JSON, and finds the highest
 * number already used under a matter-number prefix. That search runs wholly in SQL, so the matters
 * are not loaded for it.
 */
#include "infra/repository/matters.h"

#include "decode.h"

#include <cstdint>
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

// An unknown id gives an empty optional; an error means the query or the decoding failed.
std::expected<std::optional<Matter>, Error> find_matter(sqldb::Pool& pool, const ids::Uuid& matter_id) {
    QLMR_TRY(rows, detail::query_by_id(pool, "SELECT * FROM matters WHERE id = ?", matter_id));
    if (rows.empty()) return std::optional<Matter>();
    QLMR_TRY(matter, decode_matter_row(rows.front()));
    return std::optional<Matter>(std::move(matter));
}

// With the prefix "M-" the numbers "M-007", "M-+12" and "M-9a" leave the digits "007", "12" and
// "9a". The last is skipped because it holds a letter, and the result is 12. The length test keeps
// out digit strings too long for an integer to hold, and the last condition keeps the value within
// 32 bits.
std::expected<std::optional<std::uint32_t>, Error> highest_matter_sequence(sqldb::Pool& pool, std::string_view prefix) {
    // ?1 is the prefix's length in characters (it is ASCII), ?2 the prefix. Leading zeros do
    // not count against the ten digits of the largest 32-bit number.
    constexpr std::string_view sql =
        "SELECT MAX(CAST(digits AS INTEGER)) AS highest FROM ("
        " SELECT CASE WHEN substr(matter_number, ?1 + 1, 1) = '+' THEN substr(matter_number, ?1 + 2)"
        " ELSE substr(matter_number, ?1 + 1) END AS digits"
        " FROM matters WHERE substr(matter_number, 1, ?1) = ?2)"
        " WHERE digits <> '' AND digits NOT GLOB '*[^0-9]*' AND length(ltrim(digits, '0')) <= 10"
        " AND CAST(digits AS INTEGER) <= 4294967295";
    const auto length = static_cast<std::int64_t>(prefix.size());
    QLMR_TRY(rows, detail::lift(pool.query(sql, {length, prefix})));
    QLMR_TRY(highest, detail::lift(rows.at(0).optional_int64("highest")));
    // MAX over no rows still returns one row, holding NULL. Reading it as optional tells "no
    // number under this prefix yet" from a highest number of 0.
    if (!highest) return std::optional<std::uint32_t>();
    // The query has already limited the value to 4294967295, so the cast loses nothing.
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*highest));
}

// The matter opened last comes first, and one row that cannot be decoded fails the whole list.
std::expected<std::vector<Matter>, Error> list_all_matters(sqldb::Pool& pool) {
    QLMR_TRY(rows, detail::lift(pool.query("SELECT * FROM matters ORDER BY opened_on DESC", detail::no_args)));
    return detail::decode_all(rows, decode_matter_row);
}

}  // namespace infra::repository
