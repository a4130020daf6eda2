// Opening the two kinds of connection; used by the pool only.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "sqldb/address.h"
#include "sqldb/connection.h"
#include "sqldb/error.h"
#include "sqldb/pool.h"

namespace sqldb::detail {

[[nodiscard]] inline Error make_error(ErrorKind kind, std::string message) {
    return Error{.kind = kind, .message = std::move(message), .sqlstate = {}, .constraint = {}};
}

// For a connection that fills one row again for every row it steps, so that a long result
// reuses the row's texts rather than allocating them afresh.
struct RowAccess {
    // The row's values, `count` of them, under `columns` again should a sink have moved the row.
    static std::vector<Value>& refill(Row& row, const std::shared_ptr<const std::vector<std::string>>& columns,
                                      std::size_t count) {
        if (row.columns_ != columns) row.columns_ = columns;
        row.values_.resize(count);
        return row.values_;
    }
};

[[nodiscard]] std::expected<std::unique_ptr<Connection>, Error> open_sqlite(const SqliteAddress& address,
                                                                            std::chrono::milliseconds busy_timeout,
                                                                            SqliteSynchronous synchronous);

[[nodiscard]] std::expected<std::unique_ptr<Connection>, Error> open_postgres(const PostgresAddress& address);

}  // namespace sqldb::detail
