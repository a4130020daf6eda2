// Helpers shared by the row decoders and the queries: every lower layer's failure becomes the
// repository's error with that layer's message unchanged.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datetime/instant.h"
#include "ids/uuid.h"
#include "infra/repository/error.h"
#include "infra/repository/rows.h"
#include "jsonio/codec.h"
#include "result/try.h"
#include "sqldb/error.h"
#include "sqldb/pool.h"
#include "sqldb/row.h"

namespace infra::repository::detail {

inline constexpr std::span<const sqldb::Arg> no_args{};

[[nodiscard]] inline Error from_sql(sqldb::Error e) { return Error{message(e)}; }

template <class T>
[[nodiscard]] std::expected<T, Error> lift(std::expected<T, sqldb::Error> r) {
    if (!r) return std::unexpected(from_sql(std::move(r.error())));
    return std::move(*r);
}

[[nodiscard]] inline std::expected<std::string, Error> text(const sqldb::Row& row, std::string_view column) {
    return lift(row.text(column));
}

[[nodiscard]] inline std::expected<std::optional<std::string>, Error> optional_text(const sqldb::Row& row,
                                                                                    std::string_view column) {
    return lift(row.optional_text(column));
}

[[nodiscard]] std::expected<ids::Uuid, Error> parse_uuid(std::string_view text);
[[nodiscard]] std::expected<datetime::Instant, Error> parse_instant(std::string_view text);

// One JSON value of type T, nothing but white space after it.
template <jsonio::Readable T>
[[nodiscard]] std::expected<T, Error> parse_json(std::string_view text) {
    auto value = jsonio::read_json<T>(text);
    if (!value) return std::unexpected(Error{message(value.error())});
    return std::move(*value);
}

// The query's rows with one lower-case id bound; the id text lives through the call.
[[nodiscard]] std::expected<std::vector<sqldb::Row>, Error> query_by_id(sqldb::Pool& pool, std::string_view sql,
                                                                        const ids::Uuid& id);

// A `documents` row's columns but its extraction, which is left empty.
[[nodiscard]] std::expected<Document, Error> decode_document_fields(const sqldb::Row& row);

// Every row decoded in order; the first bad row fails the whole list.
template <class Decode>
[[nodiscard]] auto decode_all(const std::vector<sqldb::Row>& rows, Decode decode)
    -> std::expected<std::vector<typename decltype(decode(rows.front()))::value_type>, Error> {
    std::vector<typename decltype(decode(rows.front()))::value_type> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        QLMR_TRY(record, decode(row));
        out.push_back(std::move(record));
    }
    return out;
}

}  // namespace infra::repository::detail
