/*
 * Reads one column of a result row as text, an integer or a double, or returns a Decode error that
 * names the column. Calls by name find the position with index_of and then read values_ there. In
 * the text readers NULL becomes an empty optional in the optional_ forms, and the plain forms turn
 * that into an error. A missing name or wrong type comes back as a value, while a position past
 * the end in the _at calls throws from at().
 */
#include "sqldb/row.h"

#include <fmt/format.h>

#include "connections.h"
#include "result/try.h"

namespace sqldb {
namespace {

Error decode_error(std::string_view column, std::string_view problem) {
    return detail::make_error(ErrorKind::Decode, fmt::format("column \"{}\" {}", column, problem));
}

}  // namespace

// Compares from the left, so of two columns with the same name the first wins: for id, id the
// result is 0. Stopping at the shorter of the two lists makes a returned index valid for both
// columns_ and values_, which is why callers may use [] on it.
std::expected<std::size_t, Error> Row::index_of(std::string_view column) const {
    const auto& names = *columns_;
    for (std::size_t i = 0; i < names.size() && i < values_.size(); ++i) {
        if (names[i] == column) return i;
    }
    return std::unexpected(detail::make_error(ErrorKind::Decode, fmt::format("no column named \"{}\"", column)));
}

std::expected<std::optional<std::string>, Error> Row::optional_text(std::string_view column) const {
    QLMR_TRY(index, index_of(column));
    QLMR_TRY(text, optional_text_at(index));
    if (!text) return std::optional<std::string>();
    return std::optional<std::string>(std::string(*text));
}

// The view points into the string this row holds, so it must not be used once that value is taken,
// overwritten or destroyed.
std::expected<std::optional<std::string_view>, Error> Row::optional_text_at(std::size_t index) const {
    const Value& v = values_.at(index);
    if (std::holds_alternative<Null>(v)) return std::optional<std::string_view>();
    if (const auto* s = std::get_if<std::string>(&v)) return std::optional<std::string_view>(*s);
    return std::unexpected(decode_error((*columns_)[index], "is not text"));
}

std::expected<std::string_view, Error> Row::text_at(std::size_t index) const {
    QLMR_TRY(v, optional_text_at(index));
    if (!v) return std::unexpected(decode_error((*columns_)[index], "is null"));
    return *v;
}

std::expected<std::string, Error> Row::text(std::string_view column) const {
    QLMR_TRY(v, optional_text(column));
    if (!v) return std::unexpected(decode_error(column, "is null"));
    return std::move(*v);
}

// Moves the string out instead of copying it. The value stays a std::string with unspecified
// contents and does not become Null, so take a column only once. An error leaves the row as it
// was.
std::expected<std::optional<std::string>, Error> Row::take_optional_text(std::string_view column) {
    QLMR_TRY(index, index_of(column));
    Value& v = values_[index];
    if (std::holds_alternative<Null>(v)) return std::optional<std::string>();
    if (auto* s = std::get_if<std::string>(&v)) return std::optional<std::string>(std::move(*s));
    return std::unexpected(decode_error(column, "is not text"));
}

std::expected<std::string, Error> Row::take_text(std::string_view column) {
    QLMR_TRY(v, take_optional_text(column));
    if (!v) return std::unexpected(decode_error(column, "is null"));
    return std::move(*v);
}

std::expected<std::optional<std::int64_t>, Error> Row::optional_int64(std::string_view column) const {
    QLMR_TRY(index, index_of(column));
    const Value& v = values_[index];
    if (std::holds_alternative<Null>(v)) return std::optional<std::int64_t>();
    if (const auto* n = std::get_if<std::int64_t>(&v)) return *n;
    return std::unexpected(decode_error(column, "is not an integer"));
}

std::expected<std::int64_t, Error> Row::int64(std::string_view column) const {
    QLMR_TRY(index, index_of(column));
    return int64_at(index);
}

std::expected<std::int64_t, Error> Row::int64_at(std::size_t index) const {
    const Value& v = values_.at(index);
    if (const auto* n = std::get_if<std::int64_t>(&v)) return *n;
    const std::string_view column = (*columns_)[index];
    if (std::holds_alternative<Null>(v)) return std::unexpected(decode_error(column, "is null"));
    return std::unexpected(decode_error(column, "is not an integer"));
}

// An integer is accepted too: a stored 3 gives 3.0, though beyond 2^53 the conversion may round.
// Text such as "1.5" is not parsed and gives an error.
std::expected<double, Error> Row::real(std::string_view column) const {
    QLMR_TRY(index, index_of(column));
    const Value& v = values_[index];
    if (std::holds_alternative<Null>(v)) return std::unexpected(decode_error(column, "is null"));
    if (const auto* d = std::get_if<double>(&v)) return *d;
    // SQLite keeps a whole number as INTEGER even where the caller thinks of a real.
    if (const auto* n = std::get_if<std::int64_t>(&v)) return static_cast<double>(*n);
    return std::unexpected(decode_error(column, "is not a number"));
}

}  // namespace sqldb
