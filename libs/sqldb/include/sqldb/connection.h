// One open database connection (SQLite or PostgreSQL). Not thread-safe: the pool hands a
// connection to one user at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "sqldb/error.h"
#include "sqldb/row.h"
#include "sqldb/value.h"
#include "result/try.h"

namespace sqldb {

enum class Dialect { Sqlite, Postgres };

class Connection {
public:
    virtual ~Connection() = default;

    [[nodiscard]] virtual Dialect dialect() const = 0;

    // Runs one statement and fetches every row it yields.
    [[nodiscard]] virtual std::expected<std::vector<Row>, Error> query(std::string_view sql,
                                                                       std::span<const Arg> args) = 0;
    // Runs one statement and hands each row to `on_row` as it is stepped, so a large result
    // is not held twice. The row may be moved from. An error from `on_row` ends the statement.
    using RowSink = std::function<std::expected<void, Error>(Row&)>;
    [[nodiscard]] virtual std::expected<void, Error> for_each_row(std::string_view sql, std::span<const Arg> args,
                                                                  const RowSink& on_row) {
        QLMR_TRY(rows, query(sql, args));
        for (auto& row : rows) {
            if (auto r = on_row(row); !r) return r;
        }
        return {};
    }

    // Runs one statement; returns the number of rows it changed.
    [[nodiscard]] virtual std::expected<std::uint64_t, Error> execute(std::string_view sql,
                                                                      std::span<const Arg> args) = 0;
    // Runs a statement without arguments (BEGIN, COMMIT, DDL).
    [[nodiscard]] std::expected<void, Error> execute_plain(std::string_view sql) {
        QLMR_TRY_VOID(execute(sql, {}));
        return {};
    }

    // Cheap check that the connection still works.
    [[nodiscard]] virtual std::expected<void, Error> ping() = 0;
    // False when nothing can have broken the connection since its last statement, so the pool
    // may hand it out without a ping; asks the database nothing.
    [[nodiscard]] virtual bool may_have_broken() const { return true; }
    // True while a transaction is open on the connection.
    [[nodiscard]] virtual bool in_transaction() const = 0;

    [[nodiscard]] std::expected<std::vector<Row>, Error> query(std::string_view sql, std::initializer_list<Arg> args) {
        return query(sql, std::span<const Arg>(args.begin(), args.size()));
    }
    [[nodiscard]] std::expected<std::uint64_t, Error> execute(std::string_view sql, std::initializer_list<Arg> args) {
        return execute(sql, std::span<const Arg>(args.begin(), args.size()));
    }
};

}  // namespace sqldb
