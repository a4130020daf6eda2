// Opening the two kinds of connection; used by the pool only.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "sqldb/address.h"
#include "sqldb/connection.h"
#include "sqldb/error.h"
#include "sqldb/pool.h"

namespace sqldb::detail {

[[nodiscard]] inline Error make_error(ErrorKind kind, std::string message) {
    return Error{.kind = kind, .message = std::move(message), .sqlstate = {}, .constraint = {}};
}

[[nodiscard]] std::expected<std::unique_ptr<Connection>, Error> open_sqlite(const SqliteAddress& address,
                                                                            std::chrono::milliseconds busy_timeout,
                                                                            SqliteSynchronous synchronous);

[[nodiscard]] std::expected<std::unique_ptr<Connection>, Error> open_postgres(const PostgresAddress& address);

}  // namespace sqldb::detail
