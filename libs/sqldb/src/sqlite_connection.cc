// SQLite connections: one sqlite3 handle plus a small cache of prepared statements.
#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "connections.h"
#include "result/try.h"

namespace sqldb::detail {
namespace {

// The event store runs a handful of statements in hot loops; more than this are rare enough
// to prepare again.
constexpr std::size_t statement_cache_size = 32;

ErrorKind kind_of(int rc) {
    switch (rc & 0xff) {
        case SQLITE_CONSTRAINT: return ErrorKind::Constraint;
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return ErrorKind::Busy;
        case SQLITE_FULL: return ErrorKind::DiskFull;
        case SQLITE_READONLY: return ErrorKind::ReadOnly;
        case SQLITE_IOERR: return ErrorKind::DiskFailing;
        default: return ErrorKind::Statement;
    }
}

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Leaves a cached statement ready for its next use whatever way the run ends.
struct ResetOnExit {
    sqlite3_stmt* stmt;
    explicit ResetOnExit(sqlite3_stmt* s) : stmt(s) {}
    ResetOnExit(const ResetOnExit&) = delete;
    ResetOnExit& operator=(const ResetOnExit&) = delete;
    ~ResetOnExit() {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
};

Error arg_count_error(int wanted, std::size_t given) {
    return make_error(ErrorKind::Statement,
                      fmt::format("the statement takes {} arguments but {} were given", wanted, given));
}

// Into a text that was already there, the bytes reuse its room.
void assign_text(Value& into, const void* bytes, std::size_t size) {
    const char* text = bytes ? static_cast<const char*>(bytes) : "";
    if (auto* held = std::get_if<std::string>(&into)) {
        held->assign(text, size);
    } else {
        into.emplace<std::string>(text, size);
    }
}

void read_column(sqlite3_stmt* stmt, int column, Value& into) {
    switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_INTEGER: into = static_cast<std::int64_t>(sqlite3_column_int64(stmt, column)); return;
        case SQLITE_FLOAT: into = sqlite3_column_double(stmt, column); return;
        case SQLITE_TEXT: {
            const auto* text = sqlite3_column_text(stmt, column);
            assign_text(into, text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
            return;
        }
        case SQLITE_BLOB: {
            // A zero-length blob has no pointer.
            const void* blob = sqlite3_column_blob(stmt, column);
            assign_text(into, blob, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
            return;
        }
        default: into = Null{}; return;
    }
}

class SqliteConnection final : public Connection {
public:
    explicit SqliteConnection(sqlite3* db) : db_(db) {}
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;
    ~SqliteConnection() override {
        for (auto& entry : cache_) sqlite3_finalize(entry.second.stmt);
        sqlite3_close_v2(db_);
    }

    [[nodiscard]] Dialect dialect() const override { return Dialect::Sqlite; }

    [[nodiscard]] std::expected<std::vector<Row>, Error> query(std::string_view sql,
                                                               std::span<const Arg> args) override {
        std::vector<Row> rows;
        QLMR_TRY_VOID(for_each_row(sql, args, [&rows](Row& row) -> std::expected<void, Error> {
            rows.push_back(std::move(row));
            return {};
        }));
        return rows;
    }

    [[nodiscard]] std::expected<void, Error> for_each_row(std::string_view sql, std::span<const Arg> args,
                                                          const RowSink& on_row) override {
        std::shared_ptr<const std::vector<std::string>> names;
        std::optional<Row> row;
        std::optional<Error> stopped;
        QLMR_TRY_VOID(run(sql, args, [&](sqlite3_stmt* stmt) {
            if (stopped) return;
            const int count = sqlite3_column_count(stmt);
            if (!names) {
                auto list = std::make_shared<std::vector<std::string>>();
                for (int c = 0; c < count; ++c) {
                    const char* name = sqlite3_column_name(stmt, c);
                    list->emplace_back(name ? name : "");
                }
                names = std::move(list);
                row.emplace(names, std::vector<Value>{});
            }
            auto& values = RowAccess::refill(*row, names, static_cast<std::size_t>(count));
            for (int c = 0; c < count; ++c) read_column(stmt, c, values[static_cast<std::size_t>(c)]);
            if (auto r = on_row(*row); !r) stopped = std::move(r.error());
        }));
        if (stopped) return std::unexpected(std::move(*stopped));
        return {};
    }

    [[nodiscard]] std::expected<std::uint64_t, Error> execute(std::string_view sql,
                                                              std::span<const Arg> args) override {
        // sqlite3_changes() keeps the count of the last INSERT, UPDATE or DELETE across other
        // statements; the total only moves when this statement changed rows.
        const auto before = sqlite3_total_changes64(db_);
        QLMR_TRY_VOID(run(sql, args, [](sqlite3_stmt*) {}));
        if (sqlite3_total_changes64(db_) == before) return 0;
        return static_cast<std::uint64_t>(sqlite3_changes64(db_));
    }

    [[nodiscard]] std::expected<void, Error> ping() override { return execute_plain("SELECT 1"); }
    // A handle on a local file has no peer that could go away.
    [[nodiscard]] bool may_have_broken() const override { return false; }

    [[nodiscard]] bool in_transaction() const override { return sqlite3_get_autocommit(db_) == 0; }

private:
    struct Cached {
        sqlite3_stmt* stmt;
        std::uint64_t last_use;
    };

    [[nodiscard]] Error error(int rc) const { return make_error(kind_of(rc), sqlite3_errmsg(db_)); }

    // Steps the statement to its end, handing every row to on_row.
    template <typename OnRow>
    std::expected<void, Error> run(std::string_view sql, std::span<const Arg> args, OnRow&& on_row) {
        QLMR_TRY(prepared, prepare(sql));
        sqlite3_stmt* stmt = prepared;
        if (!stmt) {  // only blanks or comments
            if (!args.empty()) return std::unexpected(arg_count_error(0, args.size()));
            return {};
        }
        ResetOnExit reset{stmt};
        if (auto bound = bind(stmt, args); !bound) return bound;
        for (;;) {
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) return {};
            if (rc != SQLITE_ROW) return std::unexpected(error(rc));
            on_row(stmt);
        }
    }

    std::expected<void, Error> bind(sqlite3_stmt* stmt, std::span<const Arg> args) {
        const int wanted = sqlite3_bind_parameter_count(stmt);
        // SQLite would quietly bind NULL to a missing argument.
        if (std::cmp_not_equal(wanted, args.size())) return std::unexpected(arg_count_error(wanted, args.size()));
        for (int i = 0; i < wanted; ++i) {
            const Arg& arg = args[static_cast<std::size_t>(i)];
            int rc = SQLITE_OK;
            if (const auto* n = std::get_if<std::int64_t>(&arg)) {
                rc = sqlite3_bind_int64(stmt, i + 1, *n);
            } else if (const auto* s = std::get_if<std::string_view>(&arg)) {
                // A null pointer would bind NULL, not empty text. The text needs no copy: it
                // outlives the run, and the bindings are cleared before returning.
                rc = sqlite3_bind_text64(stmt, i + 1, s->data() ? s->data() : "", s->size(), nullptr, SQLITE_UTF8);
            } else {
                rc = sqlite3_bind_null(stmt, i + 1);
            }
            if (rc != SQLITE_OK) return std::unexpected(error(rc));
        }
        return {};
    }

    // The cached statement for this text; nullptr when the text holds no statement.
    std::expected<sqlite3_stmt*, Error> prepare(std::string_view sql) {
        if (auto it = cache_.find(sql); it != cache_.end()) {
            it->second.last_use = ++use_clock_;
            return it->second.stmt;
        }
        if (sql.size() > static_cast<std::size_t>(INT_MAX)) {
            return std::unexpected(make_error(ErrorKind::Statement, "the statement is too long"));
        }
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        const int rc =
            sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
        if (rc != SQLITE_OK) return std::unexpected(error(rc));
        if (!stmt) return nullptr;
        if (holds_statement(std::string_view(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail)))) {
            sqlite3_finalize(stmt);
            // Running only the first would silently skip the rest (PostgreSQL refuses too).
            return std::unexpected(make_error(ErrorKind::Statement, "only one statement may be run at a time"));
        }
        if (cache_.size() >= statement_cache_size) {
            auto oldest = std::min_element(cache_.begin(), cache_.end(), [](const auto& a, const auto& b) {
                return a.second.last_use < b.second.last_use;
            });
            sqlite3_finalize(oldest->second.stmt);
            cache_.erase(oldest);
        }
        cache_.emplace(std::string(sql), Cached{stmt, ++use_clock_});
        return stmt;
    }

    bool holds_statement(std::string_view rest) const {
        if (rest.find_first_not_of(" \t\r\n;") == std::string_view::npos) return false;
        sqlite3_stmt* stmt = nullptr;
        const int rc = sqlite3_prepare_v3(db_, rest.data(), static_cast<int>(rest.size()), 0, &stmt, nullptr);
        sqlite3_finalize(stmt);
        return rc != SQLITE_OK || stmt != nullptr;
    }

    sqlite3* db_;
    std::unordered_map<std::string, Cached, StringHash, std::equal_to<>> cache_;
    std::uint64_t use_clock_ = 0;
};

std::string_view synchronous_name(SqliteSynchronous synchronous) {
    switch (synchronous) {
        case SqliteSynchronous::Off: return "OFF";
        case SqliteSynchronous::Normal: return "NORMAL";
        case SqliteSynchronous::Full: break;
    }
    return "FULL";
}

int open_flags(SqliteMode mode) {
    switch (mode) {
        case SqliteMode::ReadOnly: return SQLITE_OPEN_READONLY;
        case SqliteMode::ReadWriteCreate: return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        case SqliteMode::ReadWrite: break;
    }
    return SQLITE_OPEN_READWRITE;
}

}  // namespace

std::expected<std::unique_ptr<Connection>, Error> open_sqlite(const SqliteAddress& address,
                                                              std::chrono::milliseconds busy_timeout,
                                                              SqliteSynchronous synchronous) {
    std::string path = address.path;
    // libsqlite3 may be built to read any name starting "file:" as a URI even without
    // SQLITE_OPEN_URI (Debian's is); "./" makes it the plain relative path it was written as.
    if (path.starts_with("file:")) path.insert(0, "./");
    sqlite3* db = nullptr;
    // The pool lends a connection to one user at a time, so SQLite's own lock around every
    // call on the handle would only cost time.
    const int rc = sqlite3_open_v2(path.c_str(), &db, open_flags(address.mode) | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return std::unexpected(make_error(ErrorKind::Connect, std::move(message)));
    }
    auto conn = std::make_unique<SqliteConnection>(db);
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, static_cast<int>(std::clamp<std::int64_t>(busy_timeout.count(), 0, INT_MAX)));

    const auto pragma = [db](const std::string& sql) -> std::expected<void, Error> {
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            return std::unexpected(make_error(ErrorKind::Connect, sqlite3_errmsg(db)));
        }
        return {};
    };
    // A read-only connection cannot switch the journal; whoever writes the file sets it.
    if (address.mode != SqliteMode::ReadOnly) {
        QLMR_TRY_VOID(pragma("PRAGMA journal_mode=WAL"));
    }
    QLMR_TRY_VOID(pragma(fmt::format("PRAGMA synchronous={}", synchronous_name(synchronous))));
    return conn;
}

}  // namespace sqldb::detail
