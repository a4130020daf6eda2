// The SQL access layer: a connection pool over SQLite and PostgreSQL, with transactions and
// positional "?" arguments (PostgreSQL statements use "$1", "$2" ...; rewriting is the
// caller's). Thread-safe: any thread may acquire; each connection is used by one at a time.
//
// Addresses:
//   "sqlite://" PATH ["?mode=ro|rw|rwc"]  (also "sqlite:" PATH) — the path is taken as it
//       stands; it is never read as a URI that could name another file or VFS.
//       Without a mode the file is opened read-write and must exist.
//   "postgres://..." / "postgresql://..." — handed to libpq.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sqldb/address.h"
#include "sqldb/connection.h"
#include "sqldb/error.h"

namespace sqldb {

enum class SqliteSynchronous { Off, Normal, Full };

struct PoolOptions {
    std::size_t max_connections = 10;
    std::size_t min_connections = 0;
    std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
    std::chrono::milliseconds max_lifetime = std::chrono::seconds(1800);
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(600);
    bool test_before_acquire = true;
    std::chrono::milliseconds slow_acquire_threshold = std::chrono::seconds(2);
    // Told of an acquire that took longer than the threshold (a warning). May be empty.
    std::function<void(std::chrono::milliseconds waited)> on_slow_acquire;

    // SQLite only: applied to every connection the pool opens.
    std::chrono::milliseconds sqlite_busy_timeout = std::chrono::seconds(5);
    SqliteSynchronous sqlite_synchronous = SqliteSynchronous::Full;

    // Tests only (sqldb_testing/faults.h): wraps each connection the pool opens, so that a
    // test can fail chosen statements. Empty in the program.
    std::function<std::unique_ptr<Connection>(std::unique_ptr<Connection>)> wrap_connection;
};

enum class TxMode {
    Deferred,   // SQLite "BEGIN DEFERRED"; PostgreSQL "BEGIN"
    Immediate,  // SQLite "BEGIN IMMEDIATE" (takes the write lock at once); PostgreSQL "BEGIN"
};

class Pool;

// A connection on loan from the pool; returned when destroyed. A transaction left open is
// rolled back before the connection goes back.
class PooledConnection {
public:
    PooledConnection(PooledConnection&&) noexcept;
    PooledConnection& operator=(PooledConnection&&) noexcept;
    PooledConnection(const PooledConnection&) = delete;
    PooledConnection& operator=(const PooledConnection&) = delete;
    ~PooledConnection();

    Connection* operator->() const { return conn_.get(); }
    Connection& operator*() const { return *conn_; }

private:
    friend class Pool;
    PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn,
                     std::chrono::steady_clock::time_point created);
    std::shared_ptr<Pool> pool_;
    std::unique_ptr<Connection> conn_;
    std::chrono::steady_clock::time_point created_;
};

// A transaction on one pooled connection. Rolled back when destroyed without commit().
class Transaction {
public:
    Transaction(Transaction&&) noexcept = default;
    Transaction& operator=(Transaction&&) noexcept = default;
    ~Transaction();

    Connection& connection() { return *conn_; }
    [[nodiscard]] std::expected<std::vector<Row>, Error> query(std::string_view sql, std::span<const Arg> args) {
        return conn_->query(sql, args);
    }
    [[nodiscard]] std::expected<std::uint64_t, Error> execute(std::string_view sql, std::span<const Arg> args) {
        return conn_->execute(sql, args);
    }
    [[nodiscard]] std::expected<std::vector<Row>, Error> query(std::string_view sql, std::initializer_list<Arg> args) {
        return conn_->query(sql, args);
    }
    [[nodiscard]] std::expected<std::uint64_t, Error> execute(std::string_view sql, std::initializer_list<Arg> args) {
        return conn_->execute(sql, args);
    }

    [[nodiscard]] std::expected<void, Error> commit();
    [[nodiscard]] std::expected<void, Error> rollback();

private:
    friend class Pool;
    explicit Transaction(PooledConnection conn) : conn_(std::move(conn)) {}
    PooledConnection conn_;
    bool done_ = false;
};

class Pool : public std::enable_shared_from_this<Pool> {
public:
    // Parses the address and opens one connection at once, so an address that cannot be
    // opened fails here; that connection stays in the pool.
    [[nodiscard]] static std::expected<std::shared_ptr<Pool>, Error> connect(std::string_view address,
                                                                             PoolOptions options = {});
    // The same for an address already taken apart, so a file path is never pasted into an
    // address text whose "?" or "#" would change its meaning.
    [[nodiscard]] static std::expected<std::shared_ptr<Pool>, Error> connect(Address address, PoolOptions options = {});

    [[nodiscard]] Dialect dialect() const { return dialect_; }
    [[nodiscard]] const PoolOptions& options() const { return options_; }

    // Waits (in arrival order) up to the acquire time-out for a free connection.
    [[nodiscard]] std::expected<PooledConnection, Error> acquire();
    [[nodiscard]] std::expected<Transaction, Error> begin(TxMode mode = TxMode::Deferred);

    // One statement on a connection of its own, outside any transaction.
    [[nodiscard]] std::expected<std::vector<Row>, Error> query(std::string_view sql, std::span<const Arg> args);
    [[nodiscard]] std::expected<std::uint64_t, Error> execute(std::string_view sql, std::span<const Arg> args);
    [[nodiscard]] std::expected<std::vector<Row>, Error> query(std::string_view sql, std::initializer_list<Arg> args) {
        return query(sql, std::span<const Arg>(args.begin(), args.size()));
    }
    [[nodiscard]] std::expected<std::uint64_t, Error> execute(std::string_view sql, std::initializer_list<Arg> args) {
        return execute(sql, std::span<const Arg>(args.begin(), args.size()));
    }

    // Closes idle connections and makes later acquires fail with ErrorKind::Closed.
    void close();

    [[nodiscard]] std::size_t open_connections() const;
    [[nodiscard]] std::size_t idle_connections() const;

    struct Private;  // construction key
    Pool(const Private&, Dialect dialect, Address address, PoolOptions options);

private:
    friend class PooledConnection;
    struct Idle {
        std::unique_ptr<Connection> conn;
        std::chrono::steady_clock::time_point created;
        std::chrono::steady_clock::time_point idle_since;
    };
    void release(std::unique_ptr<Connection> conn, std::chrono::steady_clock::time_point created);
    // Moves idle connections past their lifetime or idle time-out to `closing`; mutex_ held.
    void reap_idle(std::chrono::steady_clock::time_point now, std::vector<std::unique_ptr<Connection>>& closing);
    [[nodiscard]] std::expected<std::unique_ptr<Connection>, Error> open_connection() const;

    Dialect dialect_;
    Address address_;
    PoolOptions options_;

    mutable std::mutex mutex_;
    // One per waiting acquire, on its stack. Only the first in line is woken when a connection
    // comes free: waking every waiter for each release made a crowd of waiters spin.
    struct Waiter {
        std::condition_variable wake;
    };
    // Wakes the first in line when there is something for it to take; mutex_ held.
    void wake_first_in_line();

    std::deque<Idle> idle_;
    std::deque<Waiter*> waiters_;  // served first come first served
    std::size_t open_ = 0;
    bool closed_ = false;
};

}  // namespace sqldb
