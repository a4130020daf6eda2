// Raw sqlite3 for the benchmarks' floors: a copy of a rebuilt read model's layout and rows, and
// the replay that reads the event log as the rebuild does and writes those rows back, one
// statement per event.
#pragma once

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench_raw {

class Raw {
public:
    // `synchronous`: "FULL" as the event log, "NORMAL" as the read model.
    explicit Raw(const std::filesystem::path& path, const char* synchronous = "FULL") {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            throw std::runtime_error("raw open failed");
        sqlite3_busy_timeout(db_, 5000);
        exec("PRAGMA journal_mode=WAL");
        exec(fmt::format("PRAGMA synchronous={}", synchronous));
    }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;
    ~Raw() {
        for (auto& [sql, s] : statements_) sqlite3_finalize(s);
        sqlite3_close(db_);
    }

    void exec(const std::string& sql) {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
    }
    // Prepared once, kept for the connection's life, as a pooled connection's cache would.
    sqlite3_stmt* prepare(const std::string& sql) {
        auto& s = statements_[sql];
        if (!s && sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        return s;
    }
    void step_done(sqlite3_stmt* s) {
        if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
        sqlite3_reset(s);
    }
    [[nodiscard]] std::int64_t last_rowid() const { return sqlite3_last_insert_rowid(db_); }

    static std::string col(sqlite3_stmt* s, int i) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
    }
    static void bind_text(sqlite3_stmt* s, int i, const std::string& v) {
        sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }

private:
    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*> statements_;
};

// One stored cell value, kept with its type.
struct Cell {
    int type = SQLITE_NULL;
    std::int64_t integer = 0;
    double real = 0;
    std::string text;
};

struct TableCopy {
    std::string name;
    std::string insert_sql;
    std::string update_sql;  // rewrites one column of one row, standing in for a projection's UPDATE
    std::vector<std::vector<Cell>> rows;
};

// The read model's layout and rows as the rebuild left them, so the raw side writes the same.
struct ReadModelCopy {
    std::vector<std::string> ddl;
    std::vector<TableCopy> tables;
};

inline ReadModelCopy copy_read_model(const std::filesystem::path& path) {
    Raw raw(path);
    ReadModelCopy copy;
    auto* schema = raw.prepare(
        "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%' "
        "ORDER BY type = 'index', rowid");
    while (sqlite3_step(schema) == SQLITE_ROW) {
        copy.ddl.push_back(Raw::col(schema, 2));
        if (Raw::col(schema, 0) == "table") copy.tables.push_back({Raw::col(schema, 1), {}, {}, {}});
    }
    sqlite3_reset(schema);
    for (auto& table : copy.tables) {
        auto* rows = raw.prepare(fmt::format("SELECT * FROM \"{}\"", table.name));
        const int n = sqlite3_column_count(rows);
        std::string names, marks;
        for (int i = 0; i < n; ++i) {
            names += fmt::format("{}\"{}\"", i ? ", " : "", sqlite3_column_name(rows, i));
            marks += i ? ", ?" : "?";
        }
        table.insert_sql = fmt::format("INSERT INTO \"{}\" ({}) VALUES ({})", table.name, names, marks);
        table.update_sql =
            fmt::format("UPDATE \"{}\" SET \"{}\" = ? WHERE rowid = ?", table.name, sqlite3_column_name(rows, n - 1));
        while (sqlite3_step(rows) == SQLITE_ROW) {
            auto& row = table.rows.emplace_back();
            for (int i = 0; i < n; ++i) {
                Cell cell{
                    sqlite3_column_type(rows, i), sqlite3_column_int64(rows, i), sqlite3_column_double(rows, i), {}};
                if (cell.type == SQLITE_TEXT || cell.type == SQLITE_BLOB) cell.text = Raw::col(rows, i);
                row.push_back(std::move(cell));
            }
        }
        sqlite3_reset(rows);
    }
    return copy;
}

inline void bind_cell(sqlite3_stmt* s, int i, const Cell& cell) {
    switch (cell.type) {
        case SQLITE_INTEGER: sqlite3_bind_int64(s, i, cell.integer); break;
        case SQLITE_FLOAT: sqlite3_bind_double(s, i, cell.real); break;
        case SQLITE_TEXT: Raw::bind_text(s, i, cell.text); break;
        case SQLITE_BLOB:
            sqlite3_bind_blob(s, i, cell.text.data(), static_cast<int>(cell.text.size()), SQLITE_TRANSIENT);
            break;
        default: sqlite3_bind_null(s, i);
    }
}

// Lists each kind's streams, reads every stream's rows in version order and writes one
// statement per event: the next row of the copy while rows remain, otherwise an update of the
// last row written. The caller chooses the transactions around it. Returns the events read.
inline std::uint64_t replay(Raw& events, Raw& model, const ReadModelCopy& copy) {
    struct Write {
        const TableCopy* table;
        const std::vector<Cell>* row;
    };
    std::vector<Write> plan;
    for (const auto& table : copy.tables)
        for (const auto& row : table.rows) plan.push_back({&table, &row});

    std::size_t next = 0;
    std::uint64_t count = 0;
    const Write* last = nullptr;
    std::int64_t last_rowid = 0;
    auto write = [&] {
        if (next < plan.size()) {
            const auto& w = plan[next++];
            auto* s = model.prepare(w.table->insert_sql);
            for (std::size_t i = 0; i < w.row->size(); ++i) bind_cell(s, static_cast<int>(i + 1), (*w.row)[i]);
            model.step_done(s);
            last = &w;
            last_rowid = model.last_rowid();
        } else if (last) {
            auto* s = model.prepare(last->table->update_sql);
            bind_cell(s, 1, last->row->back());
            sqlite3_bind_int64(s, 2, last_rowid);
            model.step_done(s);
        }
    };
    auto* list = events.prepare("SELECT id FROM \"quillmere_streams\" WHERE id LIKE ? ESCAPE '\\' ORDER BY id");
    auto* read = events.prepare(
        "SELECT id, correlation_id, causation_id, stream_id, version, name, data, metadata, created_utc FROM "
        "\"quillmere_events\" WHERE stream_id = ? AND version >= ? AND version <= ? ORDER BY version ASC");
    for (const std::string prefix : {"matter-%", "chat-%", "document-%", "workflow-%", "table-%", "draft-%"}) {
        std::vector<std::string> streams;
        Raw::bind_text(list, 1, prefix);
        while (sqlite3_step(list) == SQLITE_ROW) streams.push_back(Raw::col(list, 0));
        sqlite3_reset(list);
        for (const auto& stream : streams) {
            struct Row {
                std::string id, stream_id, name, data, created;
                std::int64_t version;
            };
            std::vector<Row> rows;
            Raw::bind_text(read, 1, stream);
            sqlite3_bind_int64(read, 2, 0);
            sqlite3_bind_int64(read, 3, 4294967295);
            while (sqlite3_step(read) == SQLITE_ROW) {
                rows.push_back({Raw::col(read, 0), Raw::col(read, 3), Raw::col(read, 5), Raw::col(read, 6),
                                Raw::col(read, 8), sqlite3_column_int64(read, 4)});
            }
            sqlite3_reset(read);
            for (const auto& row : rows) {
                benchmark::DoNotOptimize(row);
                write();
                ++count;
            }
        }
    }
    while (next < plan.size()) write();
    return count;
}

// Empties the copy's tables, then replays, all in one transaction.
inline std::uint64_t replay_in_one_transaction(Raw& events, Raw& model, const ReadModelCopy& copy) {
    model.exec("BEGIN");
    for (const auto& table : copy.tables) model.exec(fmt::format("DELETE FROM \"{}\"", table.name));
    const auto count = replay(events, model, copy);
    model.exec("COMMIT");
    return count;
}

}  // namespace bench_raw
