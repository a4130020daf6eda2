// Helpers shared by the sqldb tests.
#pragma once

#include <expected>
#include <stdexcept>
#include <string>

#include "sqldb/error.h"

namespace sqldb_test {

// The value of a call that must succeed. Throwing lets GoogleTest stop the test and show the
// database's message; only for the test's own thread.
template <typename T>
T ok(std::expected<T, sqldb::Error> result) {
    if (!result) throw std::runtime_error(message(result.error()));
    return std::move(*result);
}

inline void ok(std::expected<void, sqldb::Error> result) {
    if (!result) throw std::runtime_error(message(result.error()));
}

}  // namespace sqldb_test
