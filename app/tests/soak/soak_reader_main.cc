// The soak's second process: a plain SQLite reader of the event log (and a reader of the read
// model) while the program writes them. Each snapshot is one read transaction; it must show a
// consistent prefix of the log: every stream numbered 0, 1, 2 … without a gap and its head at
// its last event, every event whole (a name, data that is JSON), and every event of the
// previous snapshot still there, in the same order, ahead of any new one.
//
//   qlmr-soak-reader --events FILE --read-model FILE --out FILE
//
// Reads until SIGTERM, then takes a last snapshot and writes its figures to the out file as one
// JSON object.
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "jsonio/value.h"
#include "jsonio/writer.h"

namespace {

volatile std::sig_atomic_t stopping = 0;

struct Figures {
    std::uint64_t snapshots = 0;
    std::uint64_t busy = 0;  // a snapshot that could not start yet (the writer held the file)
    std::uint64_t events = 0;
    std::uint64_t streams = 0;
    std::uint64_t read_model_reads = 0;
    std::uint64_t read_model_failures = 0;
    std::uint64_t violations = 0;
    std::vector<std::string> first_violations;
};

void violation(Figures& figures, std::string text) {
    ++figures.violations;
    if (figures.first_violations.size() < 10) figures.first_violations.push_back(std::move(text));
}

struct Event {
    std::string id;
    std::string stream;
    std::int64_t version = 0;
    std::string name;
    std::string data;
};

std::string column_text(sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text == nullptr ? std::string()
                           : std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

// Runs `sql` and hands each row to `row`; the SQLite result code.
template <class Row>
int each_row(sqlite3* db, std::string_view sql, Row row) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
    if (rc != SQLITE_OK) return rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) row(statement);
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

bool is_busy(int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; }

// One snapshot of the log, checked against itself and against the one before (`seen`).
void read_log(sqlite3* db, Figures& figures, std::vector<std::string>& seen) {
    if (int rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr); rc != SQLITE_OK) {
        ++figures.busy;
        return;
    }
    std::vector<Event> events;
    const int events_rc = each_row(
        db, "SELECT id, stream_id, version, name, data FROM quillmere_events ORDER BY rowid", [&](sqlite3_stmt* s) {
            events.push_back({column_text(s, 0), column_text(s, 1), sqlite3_column_int64(s, 2), column_text(s, 3),
                              column_text(s, 4)});
        });
    std::map<std::string, std::int64_t> heads;
    const int heads_rc = each_row(db, "SELECT id, last_version FROM quillmere_streams",
                                  [&](sqlite3_stmt* s) { heads[column_text(s, 0)] = sqlite3_column_int64(s, 1); });
    const std::string why = sqlite3_errmsg(db);  // before the commit sets its own
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (events_rc != SQLITE_OK || heads_rc != SQLITE_OK) {
        // Before the program has made its tables there is nothing to read.
        if (is_busy(events_rc) || is_busy(heads_rc)) {
            ++figures.busy;
        } else if (why.find("no such table") == std::string::npos) {
            violation(figures, "the log could not be read: " + why);
        }
        return;
    }
    ++figures.snapshots;

    std::map<std::string, std::int64_t> next;  // each stream's next version
    for (const Event& e : events) {
        auto [at, fresh] = next.try_emplace(e.stream, 0);
        if (e.version != at->second) {
            violation(figures, fmt::format("{} holds version {} where {} was due", e.stream, e.version, at->second));
        }
        at->second = e.version + 1;
        if (e.name.empty()) violation(figures, fmt::format("event {} has no name", e.id));
        if (!jsonio::parse(e.data)) violation(figures, fmt::format("event {} holds data that is not JSON", e.id));
    }
    for (const auto& [stream, due] : next) {
        const auto head = heads.find(stream);
        if (head == heads.end()) {
            violation(figures, fmt::format("{} has events but no head", stream));
        } else if (head->second != due - 1) {
            violation(figures,
                      fmt::format("{} has its head at {} but its last event at {}", stream, head->second, due - 1));
        }
    }
    for (const auto& [stream, last] : heads) {
        if (!next.contains(stream)) violation(figures, fmt::format("{} has a head at {} but no events", stream, last));
    }
    if (events.size() < seen.size()) {
        violation(figures, fmt::format("the log went from {} events back to {}", seen.size(), events.size()));
    }
    for (std::size_t i = 0; i < seen.size() && i < events.size(); ++i) {
        if (events[i].id != seen[i]) {
            violation(figures, fmt::format("event {} of the log changed between two snapshots", i));
            break;
        }
    }
    seen.clear();
    for (const Event& e : events) seen.push_back(e.id);
    figures.events = events.size();
    figures.streams = heads.size();
}

void read_model(sqlite3* db, Figures& figures) {
    const int rc = each_row(db, "SELECT count(*) FROM matters", [](sqlite3_stmt*) {});
    if (rc == SQLITE_OK) {
        ++figures.read_model_reads;
    } else if (!is_busy(rc) && std::string_view(sqlite3_errmsg(db)).find("no such table") == std::string_view::npos) {
        ++figures.read_model_failures;
    }
}

sqlite3* open_read_only(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 200);
    return db;
}

void write_figures(const std::string& path, const Figures& f) {
    jsonio::Writer w;
    w.begin_object();
    for (const auto& [name, value] : {std::pair<std::string_view, std::uint64_t>{"snapshots", f.snapshots},
                                      {"busy", f.busy},
                                      {"events", f.events},
                                      {"streams", f.streams},
                                      {"readModelReads", f.read_model_reads},
                                      {"readModelFailures", f.read_model_failures},
                                      {"violations", f.violations}}) {
        w.key(name);
        w.unsigned_integer(value);
    }
    w.key("firstViolations");
    w.begin_array();
    for (const auto& text : f.first_violations) w.string(text);
    w.end_array();
    w.end_object();
    std::ofstream(path) << w.text() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::string events_path, read_model_path, out_path;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (flag == "--events") events_path = argv[i + 1];
        if (flag == "--read-model") read_model_path = argv[i + 1];
        if (flag == "--out") out_path = argv[i + 1];
    }
    if (events_path.empty() || read_model_path.empty() || out_path.empty()) {
        fmt::print(stderr, "usage: qlmr-soak-reader --events FILE --read-model FILE --out FILE\n");
        return 2;
    }
    std::signal(SIGTERM, [](int) { stopping = 1; });
    Figures figures;
    std::vector<std::string> seen;
    sqlite3* log = nullptr;
    sqlite3* model = nullptr;
    while (stopping == 0) {
        // Opened only once the program has made the files: a read-only open creates nothing.
        if (log == nullptr) log = open_read_only(events_path);
        if (model == nullptr) model = open_read_only(read_model_path);
        if (log != nullptr) read_log(log, figures, seen);
        if (model != nullptr) read_model(model, figures);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The writer has ended by now: one last snapshot holds the whole log.
    if (log == nullptr) log = open_read_only(events_path);
    if (log != nullptr) read_log(log, figures, seen);
    sqlite3_close(log);
    sqlite3_close(model);
    write_figures(out_path, figures);
    return 0;
}
