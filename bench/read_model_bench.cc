// The read model's rebuild and one change through the command actor, each beside raw sqlite3
// doing the same reads and writes with the same durability (WAL, synchronous=FULL).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "actors/command/actor.h"
#include "domain/chat/chat_events.h"
#include "domain/documents/document_events.h"
#include "domain/drafting/draft_events.h"
#include "domain/matters/matter_events.h"
#include "domain/tabular/table_events.h"
#include "infra/db/schema.h"
#include "infra/projection/rebuild.h"
#include "quorvalin/actor_ref.h"
#include "sqldb/pool.h"
#include "zoret-sql/event_store.h"

namespace {

namespace m = domain::matters;
namespace c = domain::chat;
namespace d = domain::documents;
namespace tb = domain::tabular;
namespace dr = domain::drafting;
using actors::command::CommandMessage;
using actors::command::Reply;

// 200 matters of 500 events each: the matter (3), its chat (149), 30 documents attached and
// extracted (60), 2 tables of 4 columns over 15 documents (250), 2 drafts of 6 sections (38).
constexpr int matters = 200;
constexpr std::uint64_t total_events = 100'000;

std::filesystem::path bench_dir() {
    return std::filesystem::temp_directory_path() / fmt::format("qlmr-read-model-bench-{}", getpid());
}

std::string address(const std::filesystem::path& p) { return "sqlite://" + p.string() + "?mode=rwc"; }

template <class T>
T expect(std::expected<T, zoret::Error> r) {
    if (!r) throw std::runtime_error(r.error().message());
    return std::move(*r);
}

template <class E>
void append(const zoret::sql::SqlEventStore& store, const std::string& stream, std::vector<zoret::NewEvent<E>> events) {
    (void)expect(store.append_to_stream(stream, zoret::ExpectedVersion::no_stream(), std::move(events)));
}

datetime::Instant at(unsigned minute) { return datetime::Instant::from_civil(2026, 5, 6, 9, minute % 60, 0); }

const std::string paragraph_text =
    "The Tenant shall keep the Premises in good and substantial repair and condition throughout the Term, "
    "fair wear and tear excepted, and shall permit the Landlord to enter on reasonable notice.";

void append_matter(const zoret::sql::SqlEventStore& store, int n) {
    const auto matter_id = ids::Uuid::new_v4();
    const auto ju = std::vector{domain::Jurisdiction::GbEw, domain::Jurisdiction::Ie};
    append(store, m::matter_stream_id(matter_id),
           std::vector{
               m::wrap_matter_event(ids::Uuid::new_v4(), {}, {},
                                    m::MatterCreated{matter_id, fmt::format("M-{:05}", n),
                                                     fmt::format("Harbour lease renewal {}", n), "Harbour Holdings",
                                                     domain::Jurisdiction::GbEw, ju, at(0)}),
               m::wrap_matter_event(ids::Uuid::new_v4(), {}, {},
                                    m::DirectoryTrusted{fmt::format("/srv/matters/{}", n), at(1)}),
               m::wrap_matter_event(ids::Uuid::new_v4(), {}, {},
                                    m::DetailsEdited{fmt::format("Harbour lease renewal {} (2026)", n),
                                                     "Harbour Holdings plc", domain::Jurisdiction::GbEw, ju, at(2)}),
           });

    std::vector<zoret::NewEvent<c::ChatEvent>> chat;
    for (unsigned i = 0; i < 149; ++i) {
        const bool user = i % 2 == 0;
        chat.push_back(c::wrap_chat_event(
            ids::Uuid::new_v4(), {}, {},
            c::TurnAppended{ids::Uuid::new_v4(), user ? domain::ChatRole::User : domain::ChatRole::Assistant,
                            user ? "What does clause 4.2 require of the tenant?" : paragraph_text,
                            domain::ChatStatus::Completed, user ? std::nullopt : std::optional<std::string>("local"),
                            user ? std::nullopt : std::optional<std::string>("model-a"), std::nullopt, at(i)}));
    }
    append(store, c::chat_stream_id(matter_id), std::move(chat));

    std::vector<ids::Uuid> documents;
    for (unsigned i = 0; i < 30; ++i) {
        const auto document_id = documents.emplace_back(ids::Uuid::new_v4());
        domain::ExtractionOutcome::Text text;
        for (std::uint32_t p = 0; p < 4; ++p)
            text.paragraphs.push_back({p / 2 + 1, p, fmt::format("{}.{}", i + 1, p + 1), paragraph_text});
        append(store, d::document_stream_id(document_id),
               std::vector{d::wrap_document_event(ids::Uuid::new_v4(), {}, {},
                                                  d::Attached{document_id, matter_id, fmt::format("Lease {}", i),
                                                              domain::DocumentKind::Pdf,
                                                              fmt::format("lease-{}.pdf", i), 48'000, at(i)}),
                           d::wrap_document_event(ids::Uuid::new_v4(), {}, {},
                                                  d::Extracted{document_id,
                                                               domain::Extraction{2, {std::move(text)}, at(i)},
                                                               at(i)})});
    }

    for (int t = 0; t < 2; ++t) {
        std::vector<zoret::NewEvent<tb::TableEvent>> table;
        auto event = [&](tb::TableEvent e) {
            table.push_back(tb::wrap_table_event(ids::Uuid::new_v4(), {}, {}, std::move(e)));
        };
        event(tb::Created{matter_id, fmt::format("Rent review terms {}", t)});
        std::vector<ids::Uuid> columns;
        for (int k = 0; k < 4; ++k) {
            const auto column_id = columns.emplace_back(ids::Uuid::new_v4());
            event(tb::ColumnAdded{{column_id, fmt::format("Term {}", k), "What is the rent review date?",
                                   domain::ColumnFormat::Text}});
        }
        for (std::size_t r = 0; r < 15; ++r) {
            for (const auto& column_id : columns) {
                event(tb::CellStarted{documents[r], column_id});
                event(tb::CellExtracted{documents[r], column_id, "25 March 2027",
                                        domain::CitationRef{1, "[1]", documents[r], "on the 25th day of March"}});
            }
        }
        append(store, tb::table_stream_id(ids::Uuid::new_v4()), std::move(table));
    }

    for (int k = 0; k < 2; ++k) {
        std::vector<zoret::NewEvent<dr::DraftEvent>> draft;
        auto event = [&](dr::DraftEvent e) {
            draft.push_back(dr::wrap_draft_event(ids::Uuid::new_v4(), {}, {}, std::move(e)));
        };
        event(dr::Created{matter_id, fmt::format("Advice note {}", k)});
        std::vector<ids::Uuid> sections;
        for (int s = 0; s < 6; ++s) {
            const auto section_id = sections.emplace_back(ids::Uuid::new_v4());
            event(dr::SectionAdded{{section_id, fmt::format("Section {}", s), "Summarise the repairing covenant"}});
        }
        for (const auto& section_id : sections) {
            event(dr::SectionStarted{section_id});
            event(dr::SectionDrafted{section_id, paragraph_text + " " + paragraph_text});
        }
        append(store, dr::draft_stream_id(ids::Uuid::new_v4()), std::move(draft));
    }
}

// ---- raw sqlite3 ----

class Raw {
public:
    explicit Raw(const std::filesystem::path& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            throw std::runtime_error("raw open failed");
        sqlite3_busy_timeout(db_, 5000);
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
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

ReadModelCopy copy_read_model(const std::filesystem::path& path) {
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
                Cell cell{sqlite3_column_type(rows, i), sqlite3_column_int64(rows, i),
                          sqlite3_column_double(rows, i), {}};
                if (cell.type == SQLITE_TEXT || cell.type == SQLITE_BLOB) cell.text = Raw::col(rows, i);
                row.push_back(std::move(cell));
            }
        }
        sqlite3_reset(rows);
    }
    return copy;
}

void bind_cell(sqlite3_stmt* s, int i, const Cell& cell) {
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

struct Fixture {
    std::filesystem::path events;
    std::filesystem::path read_model;
    std::filesystem::path raw_read_model;
    ReadModelCopy copy;
    std::vector<ids::Uuid> matter_ids;
};

// Built once per run: the log through the store, the read model rebuilt from it once, and an
// empty twin of the read model's tables for the raw side.
const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture out;
        const auto dir = bench_dir();
        std::filesystem::create_directories(dir);
        out.events = dir / "events.sqlite3";
        out.read_model = dir / "read-model.sqlite3";
        out.raw_read_model = dir / "raw-read-model.sqlite3";
        {
            auto store = expect(zoret::sql::open_event_store(address(out.events)));
            for (int n = 0; n < matters; ++n) append_matter(*store, n);
            // Only the rows matter here, so this first rebuild skips the syncs.
            sqldb::PoolOptions unsynced;
            unsynced.sqlite_synchronous = sqldb::SqliteSynchronous::Off;
            auto pool = sqldb::Pool::connect(address(out.read_model), unsynced);
            if (!pool) throw std::runtime_error(pool.error().message);
            const auto applied = expect(infra::projection::rebuild_read_model(*store, **pool));
            if (applied != total_events) throw std::runtime_error(fmt::format("rebuild applied {}", applied));
        }
        out.copy = copy_read_model(out.read_model);
        Raw twin(out.raw_read_model);
        for (const auto& sql : out.copy.ddl) twin.exec(sql);
        Raw read(out.read_model);
        auto* listed = read.prepare("SELECT id FROM matters ORDER BY id");
        while (sqlite3_step(listed) == SQLITE_ROW) out.matter_ids.push_back(*ids::Uuid::parse(Raw::col(listed, 0)));
        sqlite3_reset(listed);
        return out;
    }();
    return f;
}

// ---- rebuild ----

void store_rebuild(benchmark::State& state) {
    const auto& f = fixture();
    auto store = expect(zoret::sql::open_event_store(address(f.events)));
    auto pool = sqldb::Pool::connect(address(f.read_model));
    if (!pool) throw std::runtime_error(pool.error().message);
    for (auto _ : state) {
        auto applied = infra::projection::rebuild_read_model(*store, **pool);
        if (!applied || *applied != total_events) state.SkipWithError("short rebuild");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(total_events));
}

// Clears the tables, lists each kind's streams, reads every stream's rows in version order and
// writes one autocommitted statement per event, as the rebuild does: the next row of the
// rebuilt read model while rows remain, otherwise an update of the last row written.
void raw_rebuild(benchmark::State& state) {
    const auto& f = fixture();
    Raw events(f.events);
    Raw model(f.raw_read_model);
    struct Write {
        const TableCopy* table;
        const std::vector<Cell>* row;
    };
    std::vector<Write> plan;
    for (const auto& table : f.copy.tables)
        for (const auto& row : table.rows) plan.push_back({&table, &row});

    for (auto _ : state) {
        for (const auto& table : f.copy.tables) model.exec(fmt::format("DELETE FROM \"{}\"", table.name));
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
        if (count != total_events) state.SkipWithError("short raw rebuild");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(total_events));
}

// ---- one change ----

domain::matters::MatterDetails details(std::int64_t n) {
    return {fmt::format("Harbour lease renewal (rev {})", n), "Harbour Holdings plc", domain::Jurisdiction::GbEw,
            {domain::Jurisdiction::GbEw, domain::Jurisdiction::Ie}};
}

// The nth change's matter: each side takes its own half of the matters in turn, so every
// stream stays a few events long, as an everyday matter's is.
std::size_t changed_matter(std::int64_t n, std::size_t side) {
    return static_cast<std::size_t>(n % (matters / 2)) * 2 + side;
}

void store_edit_matter(benchmark::State& state) {
    const auto& f = fixture();
    auto store = expect(zoret::sql::open_event_store(address(f.events)));
    auto pool = sqldb::Pool::connect(address(f.read_model));
    if (!pool) throw std::runtime_error(pool.error().message);
    auto actor = actors::command::spawn_command_actor({store, *pool, &datetime::system_clock(), {}});
    std::int64_t n = 0;
    for (auto _ : state) {
        const auto& matter_id = f.matter_ids[changed_matter(n, 0)];
        auto answer = quorvalin::ask<std::expected<void, std::string>>(actor, [&](Reply<void> reply) -> CommandMessage {
            return actors::command::message::EditMatter{matter_id, details(n++), std::move(reply)};
        });
        if (!answer || !*answer) state.SkipWithError("edit failed");
    }
    actor.stop_token().cancel();
}

// The stream read, the head read and upsert with the event insert in one transaction, then
// the read model's UPDATE, on the other half of the matters.
void raw_edit_matter(benchmark::State& state) {
    const auto& f = fixture();
    Raw events(f.events);
    Raw model(f.read_model);
    const auto sample = m::wrap_matter_event(
        ids::Uuid::new_v4(), {}, {},
        m::DetailsEdited{details(0).title, details(0).client, domain::Jurisdiction::GbEw, details(0).jurisdictions,
                         datetime::system_clock().now()});
    const std::string data = *zoret::JsonCodec<m::MatterEvent>::write(sample.data);
    auto* read = events.prepare(
        "SELECT id, correlation_id, causation_id, stream_id, version, name, data, metadata, created_utc FROM "
        "\"quillmere_events\" WHERE stream_id = ? AND version >= ? AND version <= ? ORDER BY version ASC");
    auto* head = events.prepare(
        "SELECT id, last_version, last_updated_utc FROM \"quillmere_streams\" WHERE id = ? LIMIT 1");
    auto* upsert = events.prepare(
        "INSERT INTO \"quillmere_streams\" (id, last_version, last_updated_utc) VALUES (?, ?, ?) ON CONFLICT(id) "
        "DO UPDATE SET last_version = excluded.last_version, last_updated_utc = excluded.last_updated_utc");
    auto* insert = events.prepare(
        "INSERT INTO \"quillmere_events\" (id, correlation_id, causation_id, stream_id, version, name, data, "
        "metadata, created_utc) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    auto* update = model.prepare(
        "UPDATE matters SET title = ?, client = ?, governing_law = ?, jurisdictions = ?, last_activity = ? WHERE id = ?");
    // Every fixture matter has the same law and jurisdictions.
    std::string law, jurisdictions;
    auto* current = model.prepare("SELECT governing_law, jurisdictions FROM matters LIMIT 1");
    if (sqlite3_step(current) == SQLITE_ROW) {
        law = Raw::col(current, 0);
        jurisdictions = Raw::col(current, 1);
    }
    sqlite3_reset(current);
    const std::string now = "2026-05-06T09:00:00.123456+00:00";
    std::int64_t n = 0;
    for (auto _ : state) {
        const auto& matter_id = f.matter_ids[changed_matter(n, 1)];
        const std::string id = matter_id.to_string();
        const std::string stream = m::matter_stream_id(matter_id);
        std::vector<std::string> rows;
        Raw::bind_text(read, 1, stream);
        sqlite3_bind_int64(read, 2, 0);
        sqlite3_bind_int64(read, 3, 4294967295);
        while (sqlite3_step(read) == SQLITE_ROW) rows.push_back(Raw::col(read, 6));
        sqlite3_reset(read);
        benchmark::DoNotOptimize(rows);

        events.exec("BEGIN IMMEDIATE");
        Raw::bind_text(head, 1, stream);
        std::int64_t last = -1;
        if (sqlite3_step(head) == SQLITE_ROW) last = sqlite3_column_int64(head, 1);
        sqlite3_reset(head);
        Raw::bind_text(upsert, 1, stream);
        sqlite3_bind_int64(upsert, 2, last + 1);
        Raw::bind_text(upsert, 3, now);
        events.step_done(upsert);
        Raw::bind_text(insert, 1, ids::Uuid::new_v4().to_string());
        sqlite3_bind_null(insert, 2);
        sqlite3_bind_null(insert, 3);
        Raw::bind_text(insert, 4, stream);
        sqlite3_bind_int64(insert, 5, last + 1);
        Raw::bind_text(insert, 6, std::string(m::matter_aggregate_type));
        Raw::bind_text(insert, 7, data);
        sqlite3_bind_null(insert, 8);
        Raw::bind_text(insert, 9, now);
        events.step_done(insert);
        events.exec("COMMIT");

        Raw::bind_text(update, 1, details(n++).title);
        Raw::bind_text(update, 2, "Harbour Holdings plc");
        Raw::bind_text(update, 3, law);
        Raw::bind_text(update, 4, jurisdictions);
        Raw::bind_text(update, 5, now);
        Raw::bind_text(update, 6, id);
        model.step_done(update);
    }
}

// One rebuild each: it is seconds of work.
BENCHMARK(store_rebuild)->Name("rebuild_100k/store")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(raw_rebuild)->Name("rebuild_100k/raw")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(store_edit_matter)->Name("edit_matter/store")->Unit(benchmark::kMicrosecond)->Iterations(500);
BENCHMARK(raw_edit_matter)->Name("edit_matter/raw")->Unit(benchmark::kMicrosecond)->Iterations(500);


}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter("goal: rebuild <= 2x, a change <= 2x");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove_all(bench_dir());
    return 0;
}
