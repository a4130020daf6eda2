/*
 * Lends database connections to threads and takes them back, opening new ones up to a limit. An
 * acquire joins a queue; at its head it takes an idle connection or reserves a slot in which to
 * open one. The PooledConnection it gets passes the connection to release() when destroyed, which
 * parks or closes it and wakes the next waiter. mutex_ guards idle_, waiters_, open_ and closed_,
 * while opening, pinging, rolling back and closing happen outside it, so that slow database work
 * does not hold up other threads.
 */
#include "sqldb/pool.h"

#include <algorithm>
#include <utility>

#include "connections.h"
#include "result/try.h"
#include "sqldb/address.h"

namespace sqldb {

using Clock = std::chrono::steady_clock;

// Defined only here: make_shared needs a public constructor, and this key keeps other code from
// calling it.
struct Pool::Private {};

namespace {

Error closed_error() { return detail::make_error(ErrorKind::Closed, "the database pool is closed"); }

// Durations are compared in milliseconds, so an option set to milliseconds::max() ("never")
// cannot overflow on the way to the clock's nanoseconds.
std::chrono::milliseconds since(Clock::time_point then, Clock::time_point now) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - then);
}

// An endless time-out becomes time_point::max(), because start + milliseconds::max() would
// overflow the clock's range.
Clock::time_point deadline_after(Clock::time_point start, std::chrono::milliseconds timeout) {
    return timeout >= since(start, Clock::time_point::max()) ? Clock::time_point::max() : start + timeout;
}

}  // namespace

PooledConnection::PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn,
                                   Clock::time_point created)
    : pool_(std::move(pool)), conn_(std::move(conn)), created_(created) {}

PooledConnection::PooledConnection(PooledConnection&&) noexcept = default;

// Gives back the connection held so far before taking over the other; without the self-check, a
// self-move would return its own connection to the pool.
PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
    if (this != &other) {
        if (pool_ && conn_) pool_->release(std::move(conn_), created_);
        pool_ = std::move(other.pool_);
        conn_ = std::move(other.conn_);
        created_ = other.created_;
    }
    return *this;
}

// The shared pool_ keeps the pool alive until the last loan is back. A moved-from object holds
// neither pointer and returns nothing.
PooledConnection::~PooledConnection() {
    if (pool_ && conn_) pool_->release(std::move(conn_), created_);
}

// Runs before conn_ is destroyed, so the rollback precedes the return to the pool. Its error can
// be dropped because release() checks in_transaction() again.
Transaction::~Transaction() {
    // A moved-from transaction has no connection left.
    if (!done_ && conn_.operator->() != nullptr) (void)conn_->execute_plain("ROLLBACK");
}

// done_ is set even if COMMIT fails; should that leave the transaction open, release() rolls it
// back when the connection is returned.
std::expected<void, Error> Transaction::commit() {
    done_ = true;
    return conn_->execute_plain("COMMIT");
}

std::expected<void, Error> Transaction::rollback() {
    done_ = true;
    return conn_->execute_plain("ROLLBACK");
}

Pool::Pool(const Private&, Dialect dialect, Address address, PoolOptions options)
    : dialect_(dialect), address_(std::move(address)), options_(std::move(options)) {}

std::expected<std::shared_ptr<Pool>, Error> Pool::connect(std::string_view address, PoolOptions options) {
    QLMR_TRY(parsed, parse_address(address));
    return connect(std::move(parsed), std::move(options));
}

std::expected<std::shared_ptr<Pool>, Error> Pool::connect(Address address, PoolOptions options) {
    // A path passed in directly has not been through parse_address, so the NUL check is needed
    // here too.
    if (const auto* sqlite = std::get_if<SqliteAddress>(&address);
        sqlite != nullptr && sqlite->path.find('\0') != std::string::npos) {
        return std::unexpected(detail::make_error(ErrorKind::Address, "the sqlite address contains a NUL character"));
    }
    const Dialect dialect = std::holds_alternative<SqliteAddress>(address) ? Dialect::Sqlite : Dialect::Postgres;
    // A pool of no connections could not serve an acquire, and the minimum must not exceed the
    // maximum: max_connections 0 with min_connections 5 gives 1 and 1.
    options.max_connections = std::max<std::size_t>(options.max_connections, 1);
    options.min_connections = std::min(options.min_connections, options.max_connections);

    auto pool = std::make_shared<Pool>(Private{}, dialect, std::move(address), std::move(options));
    const std::size_t first = std::max<std::size_t>(pool->options_.min_connections, 1);
    for (std::size_t i = 0; i < first; ++i) {
        QLMR_TRY(conn, pool->open_connection());
        const auto now = Clock::now();
        pool->idle_.push_back(Idle{std::move(conn), now, now});
        ++pool->open_;
    }
    return pool;
}

std::expected<std::unique_ptr<Connection>, Error> Pool::open_connection() const {
    auto conn = std::holds_alternative<SqliteAddress>(address_)
                    ? detail::open_sqlite(std::get<SqliteAddress>(address_), options_.sqlite_busy_timeout,
                                          options_.sqlite_synchronous)
                    : detail::open_postgres(std::get<PostgresAddress>(address_));
    if (conn && options_.wrap_connection) return options_.wrap_connection(std::move(*conn));
    return conn;
}

// Runs only from acquire() and release(), with no timer behind it, so a quiet pool keeps expired
// connections until the next call. Lowering open_ inside the loop is what upholds the minimum:
// with min_connections 2 and three connections all idle too long, the first is closed and the
// other two stay. The lifetime limit ignores the minimum.
void Pool::reap_idle(Clock::time_point now, std::vector<std::unique_ptr<Connection>>& closing) {
    for (auto it = idle_.begin(); it != idle_.end();) {
        const bool too_old = since(it->created, now) >= options_.max_lifetime;
        const bool unused = since(it->idle_since, now) >= options_.idle_timeout && open_ > options_.min_connections;
        if (too_old || unused) {
            closing.push_back(std::move(it->conn));
            it = idle_.erase(it);
            --open_;
        } else {
            ++it;
        }
    }
}

std::expected<PooledConnection, Error> Pool::acquire() {
    const auto start = Clock::now();
    const auto deadline = deadline_after(start, options_.acquire_timeout);
    std::vector<std::unique_ptr<Connection>> closing;  // closed after the lock is let go
    std::unique_ptr<Connection> conn;
    Clock::time_point created{};
    {
        std::unique_lock lock(mutex_);
        if (closed_) return std::unexpected(closed_error());
        Waiter self;
        waiters_.push_back(&self);
        const auto leave = [&] {
            const bool was_first = waiters_.front() == &self;
            waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &self));
            if (was_first) wake_first_in_line();  // the next in line may now take what is left
        };
        for (;;) {
            if (closed_) {
                leave();
                return std::unexpected(closed_error());
            }
            // Only the first in line may take a connection, so a late arrival never overtakes.
            if (waiters_.front() == &self) {
                reap_idle(Clock::now(), closing);
                if (!idle_.empty()) {
                    // The most recently used one: the others are then left to time out.
                    conn = std::move(idle_.back().conn);
                    created = idle_.back().created;
                    idle_.pop_back();
                    break;
                }
                if (open_ < options_.max_connections) {
                    ++open_;  // the slot is ours while the connection opens unlocked
                    break;
                }
            }
            // Checked after the attempt to take a connection, so even a zero time-out succeeds
            // when one is free and nobody is ahead in line.
            if (Clock::now() >= deadline) {
                leave();
                return std::unexpected(
                    detail::make_error(ErrorKind::PoolTimeout, "timed out waiting for a free database connection"));
            }
            // A wake-up promises nothing, so the loop checks every condition again under the lock.
            self.wake.wait_until(lock, deadline);
        }
        leave();
    }
    closing.clear();

    // Only a connection that may have broken is worth the round trip of a ping.
    if (conn && options_.test_before_acquire && conn->may_have_broken() && !conn->ping()) {
        conn.reset();  // opened again below
    }
    // Either a new slot was reserved or the ping failed; both ways open_ already counts the
    // connection about to be opened.
    if (!conn) {
        auto opened = open_connection();
        if (!opened) {
            std::lock_guard lock(mutex_);
            --open_;
            wake_first_in_line();
            return std::unexpected(std::move(opened.error()));
        }
        conn = std::move(*opened);
        created = Clock::now();
    }

    // Includes the ping and the opening, not just the queueing.
    const auto waited = since(start, Clock::now());
    if (options_.on_slow_acquire && waited >= options_.slow_acquire_threshold) options_.on_slow_acquire(waited);
    return PooledConnection(shared_from_this(), std::move(conn), created);
}

void Pool::release(std::unique_ptr<Connection> conn, Clock::time_point created) {
    bool keep = true;
    if (conn->in_transaction()) {
        // Left open, it would hand the borrower's half-done work to the next one.
        keep = conn->execute_plain("ROLLBACK").has_value() && !conn->in_transaction();
    }
    std::vector<std::unique_ptr<Connection>> closing;
    {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        // The lifetime runs from when the connection was opened, not from this loan, so constant
        // use does not extend it.
        if (closed_ || !keep || since(created, now) >= options_.max_lifetime) {
            closing.push_back(std::move(conn));
            --open_;
        } else {
            idle_.push_back(Idle{std::move(conn), created, now});
        }
        reap_idle(now, closing);
        wake_first_in_line();
    }
}

void Pool::wake_first_in_line() {
    if (waiters_.empty()) return;
    // Notified under the mutex because the Waiter lives on the stack of its acquire(), which
    // cannot leave and destroy it until the lock is free.
    if (closed_ || !idle_.empty() || open_ < options_.max_connections) waiters_.front()->wake.notify_one();
}

std::expected<Transaction, Error> Pool::begin(TxMode mode) {
    QLMR_TRY(conn, acquire());
    std::string_view sql = "BEGIN";
    if (dialect_ == Dialect::Sqlite) sql = mode == TxMode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED";
    // If BEGIN fails, conn goes out of scope here and returns to the pool.
    QLMR_TRY_VOID(conn->execute_plain(sql));
    return Transaction(std::move(conn));
}

std::expected<std::vector<Row>, Error> Pool::query(std::string_view sql, std::span<const Arg> args) {
    QLMR_TRY(conn, acquire());
    return conn->query(sql, args);
}

std::expected<std::uint64_t, Error> Pool::execute(std::string_view sql, std::span<const Arg> args) {
    QLMR_TRY(conn, acquire());
    return conn->execute(sql, args);
}

// Connections on loan stay counted in open_ and are closed by release() as they come back. Every
// waiter is woken, not just the first, since each must see closed_ and fail.
void Pool::close() {
    std::deque<Idle> closing;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        open_ -= idle_.size();
        closing.swap(idle_);
        for (Waiter* waiter : waiters_) waiter->wake.notify_one();
    }
}

// Counts connections on loan and slots still being opened as well as idle ones.
std::size_t Pool::open_connections() const {
    std::lock_guard lock(mutex_);
    return open_;
}

std::size_t Pool::idle_connections() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

}  // namespace sqldb
