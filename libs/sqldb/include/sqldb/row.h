// One fetched row, read by column name (or index). A read fails with an ErrorKind::Decode
// error when the column is missing, null where a value is required, or of another kind.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sqldb/error.h"
#include "sqldb/value.h"

namespace sqldb {

namespace detail {
struct RowAccess;
}

class Row {
public:
    Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Value> values)
        : columns_(std::move(columns)), values_(std::move(values)) {}

    [[nodiscard]] std::size_t size() const { return values_.size(); }
    [[nodiscard]] const std::vector<std::string>& column_names() const { return *columns_; }
    [[nodiscard]] const Value& value(std::size_t index) const { return values_.at(index); }
    [[nodiscard]] std::expected<std::size_t, Error> index_of(std::string_view column) const;

    [[nodiscard]] std::expected<std::string, Error> text(std::string_view column) const;
    [[nodiscard]] std::expected<std::optional<std::string>, Error> optional_text(std::string_view column) const;
    [[nodiscard]] std::expected<std::int64_t, Error> int64(std::string_view column) const;
    [[nodiscard]] std::expected<std::optional<std::int64_t>, Error> optional_int64(std::string_view column) const;
    [[nodiscard]] std::expected<double, Error> real(std::string_view column) const;

    // As text() / optional_text(), moving the value out of the row instead of copying it.
    [[nodiscard]] std::expected<std::string, Error> take_text(std::string_view column);
    [[nodiscard]] std::expected<std::optional<std::string>, Error> take_optional_text(std::string_view column);

    // The column at `index` (from `index_of`), its text borrowed from the row: for a reader of
    // many rows that looks its columns up once and copies only what it keeps.
    [[nodiscard]] std::expected<std::string_view, Error> text_at(std::size_t index) const;
    [[nodiscard]] std::expected<std::optional<std::string_view>, Error> optional_text_at(std::size_t index) const;
    [[nodiscard]] std::expected<std::int64_t, Error> int64_at(std::size_t index) const;

private:
    friend struct detail::RowAccess;
    std::shared_ptr<const std::vector<std::string>> columns_;
    std::vector<Value> values_;
};

}  // namespace sqldb
