/*
 * Turns store values into SQL text and binds, and turns database rows back into typed values,
 * without running any statement itself. Conditions are written with `?` marks, which
 * rewrite_placeholders numbers for PostgreSQL. Rows come back in two steps: the read functions
 * take columns out of a sqldb::Row and fail with a sqldb::Error, then the decode functions parse
 * the texts and check the version range, failing with a RowDecodeError that names the field. An
 * EventRowView borrows its texts, and own_event_row copies them into a row that can be kept.
 */
#include "zoret-sql/event_db.h"

#include <fmt/format.h>

#include "result/try.h"
#include "utf8.h"
#include "zoret-sql/validate.h"

namespace zoret::sql {

namespace {

// UNIQUE(stream_id, version) makes the database itself refuse a second event at the same position.
// Times are kept as text, so filters on them compare strings. No literal or comment in the script
// may hold a semicolon, as schema_statements cuts at each one.
constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS \"{{name}}_streams\" (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    last_version BIGINT NOT NULL,\n"
    "    last_updated_utc TEXT NOT NULL\n"
    ");\n"
    "\n"
    "CREATE TABLE IF NOT EXISTS \"{{name}}_events\" (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    correlation_id TEXT,\n"
    "    causation_id TEXT,\n"
    "    stream_id TEXT NOT NULL,\n"
    "    version BIGINT NOT NULL,\n"
    "    name TEXT NOT NULL,\n"
    "    data TEXT NOT NULL,\n"
    "    metadata TEXT,\n"
    "    created_utc TEXT NOT NULL,\n"
    "    UNIQUE(stream_id, version)\n"
    ");\n"
    "\n"
    "CREATE INDEX IF NOT EXISTS \"{{name}}_events_correlation_id\"\n"
    "    ON \"{{name}}_events\" (correlation_id);\n"
    "\n"
    "CREATE INDEX IF NOT EXISTS \"{{name}}_events_causation_id\"\n"
    "    ON \"{{name}}_events\" (causation_id);\n";

// PostgreSQL serves a prefix LIKE from a btree only with text_pattern_ops (or C collation).
constexpr std::string_view kPostgresSchema =
    "-- prefix listings by stream id\n"
    "CREATE INDEX IF NOT EXISTS \"{{name}}_streams_id_prefix\"\n"
    "    ON \"{{name}}_streams\" (id text_pattern_ops);\n";

// The result is a view into the argument. Text of whitespace alone comes back empty, which is how
// schema_statements drops the piece after the last semicolon.
std::string_view trim(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string_view schema_script() { return kSchema; }
std::string_view postgres_schema_script() { return kPostgresSchema; }

// Fills in the name first and splits second. The name is pasted unescaped between double quotes,
// so it must have passed validate_store_name; a quote or semicolon in it would break the
// statements apart.
std::vector<std::string> schema_statements(std::string_view script, std::string_view store_name) {
    std::string text;
    constexpr std::string_view placeholder = "{{name}}";
    for (std::size_t pos = 0;;) {
        const auto hit = script.find(placeholder, pos);
        if (hit == std::string_view::npos) {
            text.append(script.substr(pos));
            break;
        }
        text.append(script.substr(pos, hit - pos));
        text.append(store_name);
        // Goes on behind the placeholder in the script, so an inserted name is not itself
        // searched.
        pos = hit + placeholder.size();
    }
    std::vector<std::string> statements;
    std::string_view rest = text;
    while (true) {
        const auto semi = rest.find(';');
        const auto piece = trim(rest.substr(0, semi));
        if (!piece.empty()) statements.emplace_back(piece);
        if (semi == std::string_view::npos) break;
        rest.remove_prefix(semi + 1);
    }
    return statements;
}

// PostgreSQL numbers its parameters, so the marks become $1, $2 and so on from left to right: `a =
// ? AND b < ?` turns into `a = $1 AND b < $2`. Each `?` is counted, even one inside a literal, so
// the text may use it for parameters only.
std::string rewrite_placeholders(bool is_postgres, std::string_view sql) {
    if (!is_postgres) return std::string(sql);
    std::string out;
    out.reserve(sql.size() + 16);
    unsigned n = 0;
    for (const char c : sql) {
        if (c == '?') {
            fmt::format_to(std::back_inserter(out), "${}", ++n);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Both ends are inclusive. A Between whose from lies above its to is passed on unchanged and
// matches no row.
std::pair<std::uint32_t, std::uint32_t> VersionRange::bounds() const {
    switch (kind) {
        case Kind::All: return {0, max_version};
        case Kind::From: return {from, max_version};
        case Kind::UpTo: return {0, to};
        case Kind::Between: return {from, to};
    }
    return {0, max_version};
}

// Makes LIKE take the text literally: `a_b%` becomes `a\_b\%`. The condition must name the
// backslash with ESCAPE, because SQLite has no default escape character.
std::string escape_like(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// The condition refers to the streams table by the alias `s`, which the surrounding query must
// define. Filter values travel as binds, in the order of the `?` marks, and do not enter the SQL
// text.
FilterSql streams_filter_sql(const StreamsReadFilter& filter) {
    using F = StreamsReadFilter;
    // Widened because an unsigned 32-bit version can exceed the signed 32-bit range.
    auto v = [](std::uint32_t x) { return BindValue{static_cast<std::int64_t>(x)}; };
    auto t = [](datetime::Instant i) { return BindValue{format_instant(i)}; };
    return std::visit(
        [&](const auto& f) -> FilterSql {
            using T = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<T, F::All>) {
                // A condition that is always true lets the caller keep its WHERE clause without a
                // special case.
                return {"1 = 1", {}};
            } else if constexpr (std::is_same_v<T, F::IdPrefix>) {
                // The final `%` is added after escaping, so it is the only wildcard. An empty
                // prefix leaves just `%` and matches every stream.
                return {"s.id LIKE ? ESCAPE '\\'", {BindValue{escape_like(f.prefix) + "%"}}};
            } else if constexpr (std::is_same_v<T, F::VersionBelow>) {
                // Below and Above leave out the given version, while Between includes both ends:
                // below 5 stops at 4, between 3 and 5 gives 3, 4 and 5.
                return {"s.last_version < ?", {v(f.version)}};
            } else if constexpr (std::is_same_v<T, F::VersionAbove>) {
                return {"s.last_version > ?", {v(f.version)}};
            } else if constexpr (std::is_same_v<T, F::VersionBetween>) {
                return {"s.last_version >= ? AND s.last_version <= ?", {v(f.from), v(f.to)}};
            } else if constexpr (std::is_same_v<T, F::UpdatedBefore>) {
                return {"s.last_updated_utc < ?", {t(f.instant)}};
            } else if constexpr (std::is_same_v<T, F::UpdatedAfter>) {
                return {"s.last_updated_utc > ?", {t(f.instant)}};
            } else {
                // A filter kind added later fails to compile here instead of passing for
                // UpdatedBetween.
                static_assert(std::is_same_v<T, F::UpdatedBetween>);
                return {"s.last_updated_utc >= ? AND s.last_updated_utc <= ?", {t(f.from), t(f.to)}};
            }
        },
        filter.value);
}

std::string quote_debug(std::string_view text) {
    std::string out = "\"";
    for (std::size_t pos = 0; pos < text.size();) {
        // A combining mark is shown escaped only where it has nothing to join.
        const bool first = pos == 0;
        // next_code_point moves pos past what it returns, so `first` has to be taken beforehand
        // and the loop needs no step of its own.
        detail::append_escaped(out, detail::next_code_point(text, pos), '"', first);
    }
    out += '"';
    return out;
}

std::string message(const RowDecodeError& error) {
    // Binds by position, so the names must follow the member order of RowDecodeError.
    const auto& [kind, field, value, source] = error;
    switch (kind) {
        case RowDecodeError::Kind::UuidParse:
            return fmt::format("failed to parse UUID for field '{}' (value: {}): {}", field, quote_debug(value),
                               source);
        case RowDecodeError::Kind::JsonDeserialize:
            return fmt::format("failed to deserialize JSON for field '{}': {}", field, source);
        case RowDecodeError::Kind::DateTimeParse:
            return fmt::format("failed to parse datetime for field '{}' (value: {}): {}", field, quote_debug(value),
                               source);
        case RowDecodeError::Kind::VersionOutOfRange:
            return fmt::format("stored version out of range for field '{}' (value: {}): {}", field, value, source);
    }
    return source;
}

// Prints the kind and its fields instead of a sentence; doubled braces are fmt's escape for single
// ones. The out-of-range case omits the source, which decode_version sets to a fixed text.
std::string RowDecodeError::debug() const {
    switch (kind) {
        case Kind::UuidParse:
            return fmt::format("UuidParse {{ field: {}, value: {}, source: {} }}", quote_debug(field),
                               quote_debug(value), quote_debug(source));
        case Kind::JsonDeserialize:
            return fmt::format("JsonDeserialize {{ field: {}, source: {} }}", quote_debug(field), quote_debug(source));
        case Kind::DateTimeParse:
            return fmt::format("DateTimeParse {{ field: {}, value: {}, source: {} }}", quote_debug(field),
                               quote_debug(value), quote_debug(source));
        case Kind::VersionOutOfRange:
            return fmt::format("VersionOutOfRange {{ field: {}, value: {} }}", quote_debug(field), value);
    }
    return {};
}

// Resolves the names once, so a reader of many rows can go by position. The positions hold only
// for rows of the same result layout.
std::expected<EventColumns, sqldb::Error> EventColumns::of(const sqldb::Row& row) {
    EventColumns at;
    for (auto [column, index] :
         {std::pair{"id", &at.id}, std::pair{"correlation_id", &at.correlation_id},
          std::pair{"causation_id", &at.causation_id}, std::pair{"stream_id", &at.stream_id},
          std::pair{"version", &at.version}, std::pair{"name", &at.name}, std::pair{"data", &at.data},
          std::pair{"metadata", &at.metadata}, std::pair{"created_utc", &at.created_utc}}) {
        QLMR_TRY(found, row.index_of(column));
        *index = found;
    }
    return at;
}

std::expected<EventRowView, sqldb::Error> view_event_row(const sqldb::Row& row, const EventColumns& at) {
    // Column by column in the table's order, so that the first bad one is the one named.
    QLMR_TRY(id, row.text_at(at.id));
    // correlation_id, causation_id and metadata are declared without NOT NULL, so a NULL there is
    // a valid value and not an error.
    QLMR_TRY(correlation_id, row.optional_text_at(at.correlation_id));
    QLMR_TRY(causation_id, row.optional_text_at(at.causation_id));
    QLMR_TRY(stream_id, row.text_at(at.stream_id));
    QLMR_TRY(version, row.int64_at(at.version));
    QLMR_TRY(name, row.text_at(at.name));
    QLMR_TRY(data, row.text_at(at.data));
    QLMR_TRY(metadata, row.optional_text_at(at.metadata));
    QLMR_TRY(created_utc, row.text_at(at.created_utc));
    return EventRowView{id, correlation_id, causation_id, stream_id, version, name, data, metadata, created_utc};
}

// Lets a row that was already copied take the same decoding path as one still being read. The view
// borrows from `row`, which must outlive it.
EventRowView view_event_row(const RawEventRow& row) {
    return EventRowView{row.id,   row.correlation_id, row.causation_id, row.stream_id,  row.version,
                        row.name, row.data,           row.metadata,     row.created_utc};
}

// Keeps NULL and empty text apart: nullopt stays nullopt, and an empty view becomes an empty
// string.
RawEventRow own_event_row(const EventRowView& row) {
    auto own = [](std::optional<std::string_view> text) {
        return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
    };
    return RawEventRow{
        std::string(row.id),   own(row.correlation_id), own(row.causation_id), std::string(row.stream_id),  row.version,
        std::string(row.name), std::string(row.data),   own(row.metadata),     std::string(row.created_utc)};
}

// Looks the columns up on each call, which suits a single row; for_each_stream_row keeps the
// EventColumns across rows instead.
std::expected<RawEventRow, sqldb::Error> read_event_row(const sqldb::Row& row) {
    QLMR_TRY(columns, EventColumns::of(row));
    QLMR_TRY(view, view_event_row(row, columns));
    return own_event_row(view);
}

// Leaves the values undecoded: a negative last_version passes here and is refused by
// decode_stream_row.
std::expected<RawStreamRow, sqldb::Error> read_stream_row(const sqldb::Row& row) {
    QLMR_TRY(id, row.text("id"));
    QLMR_TRY(last_version, row.int64("last_version"));
    QLMR_TRY(updated, row.text("last_updated_utc"));
    return RawStreamRow{std::move(id), last_version, std::move(updated)};
}

// The time is decoded first, so a row with both values damaged reports the time.
std::expected<StreamInfo, RowDecodeError> decode_stream_row(const RawStreamRow& row) {
    QLMR_TRY(updated, detail::decode_instant("last_updated_utc", row.last_updated_utc));
    QLMR_TRY(version, detail::decode_version("last_version", row.last_version));
    return StreamInfo{row.id, version, updated};
}

StreamRowBinds stream_row_binds(const StreamInfo& head) {
    return {head.id, static_cast<std::int64_t>(head.last_version), format_instant(head.last_updated_utc)};
}

// Stored times and filter bounds both go through this one format, because SQL compares them as
// strings. Changing it could put new rows out of order against those already stored.
std::string format_instant(datetime::Instant instant) {
    return datetime::format_rfc3339(instant, datetime::UtcSuffix::Offset);
}

namespace detail {

std::expected<ids::Uuid, RowDecodeError> decode_uuid(std::string_view field, std::string_view text) {
    auto id = ids::Uuid::parse(text);
    if (!id)
        return std::unexpected(RowDecodeError{RowDecodeError::Kind::UuidParse, std::string(field), std::string(text),
                                              message(id.error())});
    return *id;
}

// Only nullopt means no id; a text that is present but does not parse is an error and is not
// turned into nullopt.
std::expected<std::optional<ids::Uuid>, RowDecodeError> decode_optional_uuid(std::string_view field,
                                                                             std::optional<std::string_view> text) {
    if (!text) return std::optional<ids::Uuid>{};
    QLMR_TRY(id, decode_uuid(field, *text));
    return std::optional<ids::Uuid>{id};
}

std::expected<datetime::Instant, RowDecodeError> decode_instant(std::string_view field, std::string_view text) {
    auto instant = datetime::parse_rfc3339(text);
    if (!instant)
        return std::unexpected(RowDecodeError{RowDecodeError::Kind::DateTimeParse, std::string(field),
                                              std::string(text), message(instant.error())});
    return *instant;
}

// The column is a signed 64-bit number, a version an unsigned 32-bit one. 4294967295 is accepted;
// 4294967296, which a cut would turn into 0, is refused, and so is -1.
std::expected<std::uint32_t, RowDecodeError> decode_version(std::string_view field, std::int64_t value) {
    // Cutting to 32 bits would make a damaged row look like another version of the stream.
    if (value < 0 || value > static_cast<std::int64_t>(max_version)) {
        return std::unexpected(RowDecodeError{RowDecodeError::Kind::VersionOutOfRange, std::string(field),
                                              fmt::format("{}", value), "expected 0 to 4294967295"});
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace detail

}  // namespace zoret::sql
