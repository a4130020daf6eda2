// Positional arguments and fetched column values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace sqldb {

struct Null {
    friend constexpr bool operator==(Null, Null) { return true; }
};

// One positional "?" argument. Text is borrowed: it must outlive the call that binds it.
using Arg = std::variant<Null, std::int64_t, std::string_view>;

// One fetched column value. SQLite REAL and PostgreSQL float columns come back as double;
// PostgreSQL integer and boolean columns as int64; every other PostgreSQL type as its text.
using Value = std::variant<Null, std::int64_t, double, std::string>;

}  // namespace sqldb
