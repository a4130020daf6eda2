// For tests: failing chosen statements of a pool the way the database itself fails them. The
// injector goes into the pool's options and wraps every connection the pool opens; it counts
// the statements run through them (BEGIN, COMMIT and ROLLBACK included) and fails the ones
// planned:
// - SQLite: the error value a failed step gives (kind and message); an I/O error also rolls
//   back the open transaction, as SQLite may do on its own after one;
// - PostgreSQL: the server raises the error itself with the fault's SQLSTATE, so an open
//   transaction is left aborted as after any failed statement.
// A failed statement does not run. Thread-safe: the pool's connections share one plan.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sqldb/connection.h"
#include "sqldb/error.h"
#include "sqldb/pool.h"

namespace sqldb::testing {

enum class Fault { IoError, Locked, DiskFull };
inline constexpr Fault every_fault[] = {Fault::IoError, Fault::Locked, Fault::DiskFull};

[[nodiscard]] inline std::string_view fault_name(Fault fault) {
    switch (fault) {
        case Fault::IoError: return "io error";
        case Fault::Locked: return "database locked";
        case Fault::DiskFull: break;
    }
    return "disk full";
}

// What SQLite's own step gives for each fault (sqlite3_errmsg of SQLITE_IOERR, SQLITE_BUSY,
// SQLITE_FULL, and the kind the connection maps each code to).
[[nodiscard]] inline Error sqlite_fault_error(Fault fault) {
    switch (fault) {
        case Fault::IoError: return Error{ErrorKind::DiskFailing, "disk I/O error", {}, {}};
        case Fault::Locked: return Error{ErrorKind::Busy, "database is locked", {}, {}};
        case Fault::DiskFull: break;
    }
    return Error{ErrorKind::DiskFull, "database or disk is full", {}, {}};
}

// The server's SQLSTATE and message for each fault.
[[nodiscard]] inline std::pair<std::string_view, std::string_view> postgres_fault_state(Fault fault) {
    switch (fault) {
        case Fault::IoError: return {"58030", "could not write block 7 of relation base/5/16384: Input/output error"};
        case Fault::Locked: return {"55P03", "canceling statement due to lock timeout"};
        case Fault::DiskFull: break;
    }
    return {"53100", "could not extend file \"base/5/16384\": No space left on device"};
}

namespace detail {

struct FaultPlan {
    std::size_t index = 0;
    bool sticky = false;   // every statement from `index` on
    std::string fragment;  // when set: every statement whose text holds it
    Fault fault = Fault::IoError;
};

struct FaultState {
    std::mutex mutex;
    std::size_t statements = 0;
    std::size_t injected = 0;
    std::vector<std::string> texts;
    std::optional<FaultPlan> plan;

    std::optional<Fault> next(std::string_view sql) {
        std::lock_guard lock(mutex);
        const std::size_t index = statements++;
        texts.emplace_back(sql);
        if (!plan) return std::nullopt;
        const bool hit = !plan->fragment.empty() ? sql.find(plan->fragment) != std::string_view::npos
                                                 : index == plan->index || (plan->sticky && index > plan->index);
        if (!hit) return std::nullopt;
        ++injected;
        return plan->fault;
    }
};

class FaultyConnection final : public Connection {
public:
    FaultyConnection(std::unique_ptr<Connection> inner, std::shared_ptr<FaultState> state)
        : inner_(std::move(inner)), state_(std::move(state)) {}

    [[nodiscard]] Dialect dialect() const override { return inner_->dialect(); }

    [[nodiscard]] std::expected<std::vector<Row>, Error> query(std::string_view sql,
                                                               std::span<const Arg> args) override {
        if (auto fault = state_->next(sql)) return std::unexpected(fail(*fault));
        return inner_->query(sql, args);
    }
    [[nodiscard]] std::expected<void, Error> for_each_row(std::string_view sql, std::span<const Arg> args,
                                                          const RowSink& on_row) override {
        if (auto fault = state_->next(sql)) return std::unexpected(fail(*fault));
        return inner_->for_each_row(sql, args, on_row);
    }
    [[nodiscard]] std::expected<std::uint64_t, Error> execute(std::string_view sql,
                                                              std::span<const Arg> args) override {
        if (auto fault = state_->next(sql)) return std::unexpected(fail(*fault));
        return inner_->execute(sql, args);
    }

    [[nodiscard]] std::expected<void, Error> ping() override { return inner_->ping(); }
    [[nodiscard]] bool may_have_broken() const override { return inner_->may_have_broken(); }
    [[nodiscard]] bool in_transaction() const override { return inner_->in_transaction(); }

private:
    Error fail(Fault fault) {
        if (inner_->dialect() == Dialect::Sqlite) {
            if (fault == Fault::IoError && inner_->in_transaction()) (void)inner_->execute_plain("ROLLBACK");
            return sqlite_fault_error(fault);
        }
        const auto [state, text] = postgres_fault_state(fault);
        const std::string raise = "DO $$BEGIN RAISE EXCEPTION '" + std::string(text) + "' USING ERRCODE = '" +
                                  std::string(state) + "'; END$$";
        auto raised = inner_->execute_plain(raise);
        if (!raised) return std::move(raised.error());
        return Error{ErrorKind::Statement, "the injected fault was not raised", {}, {}};
    }

    std::unique_ptr<Connection> inner_;
    std::shared_ptr<FaultState> state_;
};

}  // namespace detail

class FaultInjector {
public:
    // `options` with every connection of the pool wrapped; install before the pool connects.
    [[nodiscard]] PoolOptions install(PoolOptions options = {}) const {
        options.wrap_connection = [state = state_](std::unique_ptr<Connection> conn) -> std::unique_ptr<Connection> {
            return std::make_unique<detail::FaultyConnection>(std::move(conn), state);
        };
        return options;
    }

    // No fault planned, and the count starts again.
    void reset() {
        std::lock_guard lock(state_->mutex);
        state_->statements = 0;
        state_->injected = 0;
        state_->texts.clear();
        state_->plan.reset();
    }
    // The statement `index` places after the last reset fails (0: the first); later ones run.
    void fail_at(std::size_t index, Fault fault) { plan({index, false, {}, fault}); }
    // That statement and every later one fail, as on a disk that stays full.
    void fail_from(std::size_t index, Fault fault) { plan({index, true, {}, fault}); }
    // Every statement whose text holds `fragment` fails.
    void fail_matching(std::string fragment, Fault fault) { plan({0, false, std::move(fragment), fault}); }

    [[nodiscard]] std::size_t statements() const {
        std::lock_guard lock(state_->mutex);
        return state_->statements;
    }
    [[nodiscard]] std::size_t injected() const {
        std::lock_guard lock(state_->mutex);
        return state_->injected;
    }
    // The texts of the statements since the last reset, in the order they ran.
    [[nodiscard]] std::vector<std::string> texts() const {
        std::lock_guard lock(state_->mutex);
        return state_->texts;
    }

private:
    void plan(detail::FaultPlan plan) {
        std::lock_guard lock(state_->mutex);
        state_->plan = std::move(plan);
    }

    std::shared_ptr<detail::FaultState> state_ = std::make_shared<detail::FaultState>();
};

}  // namespace sqldb::testing
