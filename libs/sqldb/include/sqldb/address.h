// Parsing of database addresses (see pool.h for the forms).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "sqldb/error.h"

namespace sqldb {

enum class SqliteMode { ReadOnly, ReadWrite, ReadWriteCreate };

struct SqliteAddress {
    std::string path;  // taken as it stands, never as a URI
    SqliteMode mode = SqliteMode::ReadWrite;
};

struct PostgresAddress {
    std::string conninfo;  // the address unchanged, for libpq
};

using Address = std::variant<SqliteAddress, PostgresAddress>;

[[nodiscard]] std::expected<Address, Error> parse_address(std::string_view address);

}  // namespace sqldb
