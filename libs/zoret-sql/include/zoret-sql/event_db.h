// The event log's rows and statements: schema scripts, placeholder rewriting, stream
// listing filters, and the decoding of raw rows into typed records. Everything here is pure
// except the readers of a fetched row (read_event_row, view_event_row, read_stream_row).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "datetime/instant.h"
#include "ids/uuid.h"
#include "result/try.h"
#include "sqldb/row.h"
#include "zoret/event.h"
#include "zoret/json_codec.h"

namespace zoret::sql {

// ---- schema ----

// The four statements of the event log, "{{name}}" standing for the store name.
[[nodiscard]] std::string_view schema_script();
// The extra index PostgreSQL needs to serve prefix listings from an index.
[[nodiscard]] std::string_view postgres_schema_script();
// The script with the name put in, split at ";" into trimmed, non-empty statements.
[[nodiscard]] std::vector<std::string> schema_statements(std::string_view script, std::string_view store_name);

// "?" → "$1", "$2" ... for PostgreSQL; unchanged for SQLite.
[[nodiscard]] std::string rewrite_placeholders(bool is_postgres, std::string_view sql);

// ---- version ranges and listing filters ----

struct VersionRange {
    enum class Kind { All, From, UpTo, Between };
    Kind kind = Kind::All;
    std::uint32_t from = 0;
    std::uint32_t to = 0;

    static constexpr VersionRange all() { return {Kind::All, 0, 0}; }
    static constexpr VersionRange starting_at(std::uint32_t f) { return {Kind::From, f, 0}; }
    static constexpr VersionRange up_to(std::uint32_t t) { return {Kind::UpTo, 0, t}; }
    static constexpr VersionRange between(std::uint32_t f, std::uint32_t t) { return {Kind::Between, f, t}; }

    // Inclusive lower and upper bound.
    [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> bounds() const;
};

struct StreamsReadFilter {
    struct All {};
    struct IdPrefix {
        std::string prefix;
    };
    struct VersionBelow {
        std::uint32_t version;
    };
    struct VersionAbove {
        std::uint32_t version;
    };
    struct VersionBetween {
        std::uint32_t from;
        std::uint32_t to;
    };
    struct UpdatedBefore {
        datetime::Instant instant;
    };
    struct UpdatedAfter {
        datetime::Instant instant;
    };
    struct UpdatedBetween {
        datetime::Instant from;
        datetime::Instant to;
    };
    using Variant = std::variant<All, IdPrefix, VersionBelow, VersionAbove, VersionBetween, UpdatedBefore, UpdatedAfter,
                                 UpdatedBetween>;
    Variant value;
};

using BindValue = std::variant<std::string, std::int64_t>;

struct FilterSql {
    std::string condition;
    std::vector<BindValue> binds;
};

// The listing's condition over the streams table (alias "s") and its bind values. A prefix
// is matched literally: "%", "_" and "\" in it are escaped.
[[nodiscard]] FilterSql streams_filter_sql(const StreamsReadFilter& filter);
[[nodiscard]] std::string escape_like(std::string_view text);

// ---- rows ----

struct RawEventRow {
    std::string id;
    std::optional<std::string> correlation_id;
    std::optional<std::string> causation_id;
    std::string stream_id;
    std::int64_t version = 0;
    std::string name;
    std::string data;
    std::optional<std::string> metadata;
    std::string created_utc;
    friend bool operator==(const RawEventRow&, const RawEventRow&) = default;
};

struct RawStreamRow {
    std::string id;
    std::int64_t last_version = 0;
    std::string last_updated_utc;
};

struct StreamInfo {
    std::string id;
    std::uint32_t last_version = 0;
    datetime::Instant last_updated_utc;
    friend bool operator==(const StreamInfo&, const StreamInfo&) = default;
};

// Why a raw row did not decode. `field` is the column name.
struct RowDecodeError {
    enum class Kind { UuidParse, JsonDeserialize, DateTimeParse, VersionOutOfRange };
    Kind kind = Kind::JsonDeserialize;
    std::string field;
    std::string value;   // the column's text (not kept for JsonDeserialize)
    std::string source;  // the parser's own message

    [[nodiscard]] std::string debug() const;
};

[[nodiscard]] std::string message(const RowDecodeError& error);

// A text in double quotes with quotes, backslashes and control characters escaped.
[[nodiscard]] std::string quote_debug(std::string_view text);

// One event row as fetched, its texts borrowed from the row (or the raw row) it was read from.
struct EventRowView {
    std::string_view id;
    std::optional<std::string_view> correlation_id;
    std::optional<std::string_view> causation_id;
    std::string_view stream_id;
    std::int64_t version = 0;
    std::string_view name;
    std::string_view data;
    std::optional<std::string_view> metadata;
    std::string_view created_utc;
};

// Where the nine event columns stand in a result, looked up by name once for all its rows.
struct EventColumns {
    std::size_t id = 0;
    std::size_t correlation_id = 0;
    std::size_t causation_id = 0;
    std::size_t stream_id = 0;
    std::size_t version = 0;
    std::size_t name = 0;
    std::size_t data = 0;
    std::size_t metadata = 0;
    std::size_t created_utc = 0;

    [[nodiscard]] static std::expected<EventColumns, sqldb::Error> of(const sqldb::Row& row);
};

[[nodiscard]] std::expected<EventRowView, sqldb::Error> view_event_row(const sqldb::Row& row, const EventColumns& at);
[[nodiscard]] EventRowView view_event_row(const RawEventRow& row);
[[nodiscard]] RawEventRow own_event_row(const EventRowView& row);

[[nodiscard]] std::expected<RawEventRow, sqldb::Error> read_event_row(const sqldb::Row& row);
[[nodiscard]] std::expected<RawStreamRow, sqldb::Error> read_stream_row(const sqldb::Row& row);
[[nodiscard]] std::expected<StreamInfo, RowDecodeError> decode_stream_row(const RawStreamRow& row);

// The three arguments of the head upsert: id, last version, last update as instant text.
struct StreamRowBinds {
    std::string id;
    std::int64_t last_version = 0;
    std::string last_updated_utc;
};
[[nodiscard]] StreamRowBinds stream_row_binds(const StreamInfo& head);

[[nodiscard]] std::string format_instant(datetime::Instant instant);  // "...+00:00"

namespace detail {
[[nodiscard]] std::expected<ids::Uuid, RowDecodeError> decode_uuid(std::string_view field, std::string_view text);
[[nodiscard]] std::expected<std::optional<ids::Uuid>, RowDecodeError> decode_optional_uuid(
    std::string_view field, std::optional<std::string_view> text);
[[nodiscard]] std::expected<datetime::Instant, RowDecodeError> decode_instant(std::string_view field,
                                                                              std::string_view text);
[[nodiscard]] std::expected<std::uint32_t, RowDecodeError> decode_version(std::string_view field, std::int64_t value);
}  // namespace detail

// The event a row holds; only the texts the event keeps are copied out of the row.
template <JsonStorable E, JsonStorable M = EmptyMetadata>
[[nodiscard]] std::expected<StoredEvent<E, M>, RowDecodeError> decode_event_row(const EventRowView& row) {
    QLMR_TRY(id, detail::decode_uuid("id", row.id));
    QLMR_TRY(correlation, detail::decode_optional_uuid("correlation_id", row.correlation_id));
    QLMR_TRY(causation, detail::decode_optional_uuid("causation_id", row.causation_id));
    auto data = JsonCodec<E>::read(row.data);
    if (!data) return std::unexpected(RowDecodeError{RowDecodeError::Kind::JsonDeserialize, "data", {}, data.error()});
    std::optional<M> metadata;
    if (row.metadata) {
        auto m = JsonCodec<M>::read(*row.metadata);
        if (!m)
            return std::unexpected(RowDecodeError{RowDecodeError::Kind::JsonDeserialize, "metadata", {}, m.error()});
        metadata = std::move(*m);
    }
    QLMR_TRY(created, detail::decode_instant("created_utc", row.created_utc));
    QLMR_TRY(version, detail::decode_version("version", row.version));
    return StoredEvent<E, M>{id,      correlation,           causation,        std::string(row.stream_id),
                             version, std::string(row.name), std::move(*data), std::move(metadata),
                             created};
}

template <JsonStorable E, JsonStorable M = EmptyMetadata>
[[nodiscard]] std::expected<StoredEvent<E, M>, RowDecodeError> decode_event_row(const RawEventRow& row) {
    return decode_event_row<E, M>(view_event_row(row));
}

}  // namespace zoret::sql
