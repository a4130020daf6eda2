// A data room of generated documents (50, 200 and 500: Word files and text PDFs) read, listed
// and added to through the command bodies as the window asks for them, each against its floor:
//
// - "Read all" as the matter page makes it (as many readings asked at once as the extraction
//   queue has workers, each row read again on its own answer in its light form, the list read
//   once at the end) against the documents all asked at once; goal at 500: at most 1.5x.
// - The matter page's listing, light and whole, in bytes against the bytes of what its rows show;
//   goal: the light listing at most 10x.
// - 20 files attached one by one into the full matter against the same 20 into an empty matter
//   trusting the same folder; goal: at most 1.5x.
// - A table run's start marks for the room by 10 columns: one append against one ask a cell.
// - The matter page's visit with a table of the room by 10 columns answered, against the light
//   listing alone; goal at 500: within 0.5 s. And the first light listing after a launch against
//   the next one, beside the first as it was (every text decoded for its figures).
//
// Beside them, at 50 and 200, "Read all" as the page made it before (one at a time, the whole
// list with every paragraph after each), and the duplicate check as it was (every attached
// document decoded) timed on its own; the program's resident size after each room.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "actors/command/messages.h"
#include "bench_app.h"
#include "bench_size.h"
#include "commands/ask.h"
#include "commands/chat.h"
#include "commands/documents.h"
#include "commands/draft.h"
#include "commands/files.h"
#include "commands/matters.h"
#include "commands/review.h"
#include "commands/tabular.h"
#include "domain/matters/matter_details.h"
#include "infra/chat/document_figures.h"
#include "infra/repository/documents.h"
#include "jsonio/value.h"
#include "lib/startup.h"
#include "raw_sqlite.h"
#include "support/document_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace commands = qlmr::commands;

const std::vector<std::size_t> rooms =
    qlmr::bench::smoke_run() ? std::vector<std::size_t>{2} : std::vector<std::size_t>{50, 200, 500};
constexpr std::size_t before_up_to = 200;  // the page's reading as it was takes minutes beyond
const std::size_t attached_later = qlmr::bench::bench_size<std::size_t>(20, 2);
const std::size_t columns = qlmr::bench::bench_size<std::size_t>(10, 2);
// The extraction queue's workers, which the page keeps busy.
constexpr std::size_t read_at_once = 5;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string ok(const commands::Answer& answer, std::string_view what) {
    if (!answer) throw std::runtime_error(fmt::format("{} failed: {}", what, answer.error()));
    return *answer;
}

jsonio::Value parsed(const commands::Answer& answer, std::string_view what) {
    auto value = jsonio::parse(ok(answer, what));
    if (!value) throw std::runtime_error(fmt::format("{} answered no JSON", what));
    return std::move(*value);
}

ids::Uuid uuid_of(const commands::Answer& answer, std::string_view what) {
    auto id = ids::Uuid::parse_hyphenated(parsed(answer, what).text());
    if (!id) throw std::runtime_error(fmt::format("{} answered no id", what));
    return *id;
}

// A clause of about 300 characters, numbered so that no two read alike.
std::string clause(std::size_t document, std::size_t n) {
    return fmt::format(
        "{}.{} The Tenant shall pay the rent of {} pounds on the usual quarter days without any deduction or set-off "
        "whatsoever, and shall keep the premises in good and substantial repair and condition throughout the term, "
        "save for fair wear and tear and damage by any of the insured risks, as the Landlord may reasonably require.",
        document, n, 1000 + document * 7 + n);
}

// Every third a text PDF of four pages, the others Word files of 120 paragraphs.
void write_room(const fs::path& folder, std::size_t from, std::size_t count) {
    for (std::size_t d = from; d < from + count; ++d) {
        if (d % 3 == 0) {
            std::vector<std::vector<std::string>> pages(4);
            for (std::size_t p = 0; p < pages.size(); ++p) {
                for (std::size_t line = 0; line < 40; ++line) {
                    pages[p].push_back(
                        fmt::format("{}.{}.{} The Tenant shall pay the rent on the quarter days.", d, p + 1, line + 1));
                }
            }
            qlmr::testing::write_bytes(folder / fmt::format("Lease {:04}.pdf", d), qlmr::testing::make_text_pdf(pages));
        } else {
            std::vector<std::string> paragraphs;
            for (std::size_t n = 0; n < 120; ++n) paragraphs.push_back(clause(d, n + 1));
            qlmr::testing::write_bytes(folder / fmt::format("Deed {:04}.docx", d),
                                       qlmr::testing::make_docx(paragraphs));
        }
    }
}

ids::Uuid matter_on(const qlmr::AppState& state, const fs::path& folder, std::string title) {
    const ids::Uuid id =
        uuid_of(commands::create_matter(state, domain::matters::NewMatter{std::move(title),
                                                                          "Harbour Foods Ltd",
                                                                          domain::Jurisdiction::GbEw,
                                                                          {domain::Jurisdiction::GbEw}}),
                "create_matter");
    ok(commands::trust_matter_directory(state, id, folder.string()), "trust_matter_directory");
    return id;
}

std::vector<ids::Uuid> listed_ids(const qlmr::AppState& state, const ids::Uuid& matter) {
    std::vector<ids::Uuid> found;
    const jsonio::Value rows = parsed(commands::list_documents(state, matter, false), "list_documents");
    for (const auto& row : rows.items()) {
        found.push_back(*ids::Uuid::parse_hyphenated(jsonio::first_member(row, "id")->text()));
    }
    return found;
}

// Extractions answer from their queue; this waits for a number of answers.
class Answers {
public:
    commands::Completion completion() {
        return commands::Completion([this](commands::Answer answer) {
            std::lock_guard lock(mutex_);
            if (!answer) ++failed_;
            ++done_;
            changed_.notify_all();
        });
    }
    void wait_for(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_ >= n; });
        if (failed_ > 0) throw std::runtime_error(fmt::format("{} extractions failed", failed_));
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t done_ = 0;
    std::size_t failed_ = 0;
};

// The floor: every document asked at once.
double read_at_once_floor(const qlmr::AppState& state, const ids::Uuid& matter) {
    const auto documents = listed_ids(state, matter);
    Answers answers;
    const auto start = Clock::now();
    for (const auto& id : documents) commands::extract_document(state, id, answers.completion());
    answers.wait_for(documents.size());
    return seconds_since(start);
}

struct PageReading {
    double seconds = 0;
    std::uint64_t bytes = 0;  // what the page was sent
};

// "Read all" as the matter page makes it now: `read_at_once` asked at a time, each answer
// followed by its own row, the list read once at the end.
PageReading read_all_as_the_page(const qlmr::AppState& state, const ids::Uuid& matter) {
    const auto documents = listed_ids(state, matter);
    std::atomic<std::size_t> next = 0;
    std::atomic<std::uint64_t> bytes = 0;
    const auto start = Clock::now();
    {
        std::vector<std::jthread> readers;
        for (std::size_t r = 0; r < std::min(read_at_once, documents.size()); ++r) {
            readers.emplace_back([&] {
                for (std::size_t i = next++; i < documents.size(); i = next++) {
                    Answers answer;
                    commands::extract_document(state, documents[i], answer.completion());
                    answer.wait_for(1);
                    bytes += ok(commands::get_document(state, documents[i], false), "get_document").size();
                }
            });
        }
    }
    bytes += ok(commands::list_documents(state, matter, false), "list_documents").size();
    return {seconds_since(start), bytes};
}

// "Read all" as the page made it before: one at a time, the whole list with every paragraph
// after each.
PageReading read_all_as_before(const qlmr::AppState& state, const ids::Uuid& matter) {
    const auto documents = listed_ids(state, matter);
    PageReading reading;
    const auto start = Clock::now();
    for (const auto& id : documents) {
        Answers answer;
        commands::extract_document(state, id, answer.completion());
        answer.wait_for(1);
        reading.bytes += ok(commands::list_documents(state, matter), "list_documents").size();
    }
    reading.seconds = seconds_since(start);
    return reading;
}

// The bytes of what a row of the matter page shows: the link's id, title, kind, size, attach
// time, and the reading's kind, figures and reason.
std::uint64_t shown_bytes(const jsonio::Value& rows) {
    std::uint64_t bytes = 0;
    const auto text = [](const jsonio::Value* v) -> std::uint64_t {
        if (v == nullptr) return 0;
        if (v->kind() == jsonio::Value::Kind::String) return v->text().size();
        if (v->kind() == jsonio::Value::Kind::Unsigned) return fmt::format("{}", v->as_unsigned()).size();
        return 0;
    };
    for (const auto& row : rows.items()) {
        for (const char* key : {"id", "title", "kind", "sizeBytes", "attachedAt"}) {
            bytes += text(jsonio::first_member(row, key));
        }
        const auto* extraction = jsonio::first_member(row, "extraction");
        if (extraction == nullptr) continue;
        bytes += text(jsonio::first_member(*extraction, "pageCount")) +
                 text(jsonio::first_member(*extraction, "extractedAt"));
        const auto* outcome = jsonio::first_member(*extraction, "outcome");
        for (const char* key : {"type", "paragraphCount", "tokens", "reason", "engine"}) {
            bytes += text(jsonio::first_member(*outcome, key));
        }
    }
    return bytes;
}

struct Timed {
    double seconds = 0;
    std::uint64_t bytes = 0;
};

Timed listing(const qlmr::AppState& state, const ids::Uuid& matter, bool with_paragraphs) {
    const auto start = Clock::now();
    const auto answer = ok(commands::list_documents(state, matter, with_paragraphs), "list_documents");
    return {seconds_since(start), answer.size()};
}

double attach_each(const qlmr::AppState& state, const ids::Uuid& matter, const std::vector<std::string>& names) {
    const auto start = Clock::now();
    for (const auto& name : names) (void)uuid_of(commands::attach_document(state, matter, name), "attach_document");
    return seconds_since(start);
}

// The duplicate check as it was: the matter's documents read with every extraction decoded.
double decoding_check(const qlmr::AppState& state, const ids::Uuid& matter, std::size_t times) {
    const auto start = Clock::now();
    for (std::size_t i = 0; i < times; ++i) {
        if (!infra::repository::list_documents_for_matter(*state.read_pool, matter)) {
            throw std::runtime_error("the documents could not be listed");
        }
    }
    return seconds_since(start);
}

struct Marks {
    double one_append = 0;
    double one_ask_each = 0;
};

// A table of `columns` over the matter's documents, its cells marked started as a run marks them.
Marks run_start(const qlmr::AppState& state, const ids::Uuid& matter) {
    const auto rows = listed_ids(state, matter);
    Marks marks;
    for (bool batched : {true, false}) {
        const auto table = *ids::Uuid::parse_hyphenated(
            jsonio::first_member(parsed(commands::create_table(state, matter, "Key terms"), "create_table"), "id")
                ->text());
        std::vector<ids::Uuid> column_ids;
        for (std::size_t c = 0; c < columns; ++c) {
            column_ids.push_back(*ids::Uuid::parse_hyphenated(
                jsonio::first_member(parsed(commands::add_column(state, table, fmt::format("Q{}", c), "What term?",
                                                                 domain::ColumnFormat::Text),
                                            "add_column"),
                                     "id")
                    ->text()));
        }
        std::vector<domain::tabular::TableEvent> steps;
        for (const auto& row : rows) {
            for (const auto& column : column_ids) steps.emplace_back(domain::tabular::CellStarted{row, column});
        }
        const auto start = Clock::now();
        const auto ask = [&](domain::tabular::TableEvent first, std::vector<domain::tabular::TableEvent> then) {
            auto marked = commands::ask_command_actor<void>(
                state, [&](actors::command::Reply<void> reply) -> actors::command::CommandMessage {
                    return actors::command::message::RecordCellProgress{.table_id = table,
                                                                        .event = std::move(first),
                                                                        .reply = std::move(reply),
                                                                        .then = std::move(then)};
                });
            if (!marked) throw std::runtime_error(fmt::format("the marks were refused: {}", marked.error().message));
        };
        if (batched) {
            auto first = steps.front();
            steps.erase(steps.begin());
            ask(std::move(first), std::move(steps));
            marks.one_append = seconds_since(start);
        } else {
            for (auto& step : steps) ask(std::move(step), {});
            marks.one_ask_each = seconds_since(start);
        }
    }
    return marks;
}

// A table of `columns` over the matter's documents with every cell answered, each answer citing
// a sentence of its row document, recorded in one append: what the review panel lists.
void answered_table(const qlmr::AppState& state, const ids::Uuid& matter) {
    const auto rows = listed_ids(state, matter);
    const auto table = *ids::Uuid::parse_hyphenated(
        jsonio::first_member(parsed(commands::create_table(state, matter, "Answered"), "create_table"), "id")->text());
    std::vector<domain::tabular::TableEvent> steps;
    for (std::size_t c = 0; c < columns; ++c) {
        const auto column = *ids::Uuid::parse_hyphenated(
            jsonio::first_member(parsed(commands::add_column(state, table, fmt::format("A{}", c), "What term?",
                                                             domain::ColumnFormat::Text),
                                        "add_column"),
                                 "id")
                ->text());
        for (const auto& row : rows) {
            steps.emplace_back(domain::tabular::CellStarted{row, column});
            steps.emplace_back(domain::tabular::CellExtracted{
                row, column, "On the quarter days",
                domain::CitationRef{1, "Lease", row, std::string("The Tenant shall pay the rent")}});
        }
    }
    auto first = steps.front();
    steps.erase(steps.begin());
    auto marked = commands::ask_command_actor<void>(
        state, [&](actors::command::Reply<void> reply) -> actors::command::CommandMessage {
            return actors::command::message::RecordCellProgress{
                .table_id = table, .event = std::move(first), .reply = std::move(reply), .then = std::move(steps)};
        });
    if (!marked) throw std::runtime_error(fmt::format("the answers were refused: {}", marked.error().message));
}

struct PageVisit {
    double seconds = 0;
    std::uint64_t review_bytes = 0;  // the review rows' answer
};

// The matter page's visit as the window makes it: the matter, the light rows of its documents,
// its folder's files, tables, drafts and chat thread, the review rows, and each table's grid as
// the review panel reads them.
PageVisit matter_page(const qlmr::AppState& state, const ids::Uuid& matter) {
    PageVisit visit;
    const auto start = Clock::now();
    ok(commands::get_matter(state, matter), "get_matter");
    ok(commands::list_documents(state, matter, false), "list_documents");
    ok(commands::list_matter_files(state, matter), "list_matter_files");
    const auto tables = parsed(commands::list_tables(state, matter), "list_tables");
    ok(commands::list_drafts(state, matter), "list_drafts");
    ok(commands::get_chat_thread(state, matter), "get_chat_thread");
    visit.review_bytes = ok(commands::list_review_rows(state, matter), "list_review_rows").size();
    for (const auto& table : tables.items()) {
        ok(commands::get_grid(state, *ids::Uuid::parse_hyphenated(jsonio::first_member(table, "id")->text())),
           "get_grid");
    }
    visit.seconds = seconds_since(start);
    return visit;
}

// What the review rows read as they were beside the visit: every document with its text decoded.
double decoded_listing(const qlmr::AppState& state, const ids::Uuid& matter) {
    const auto start = Clock::now();
    if (!infra::repository::list_documents_for_matter(*state.read_pool, matter)) {
        throw std::runtime_error("the documents could not be listed");
    }
    return seconds_since(start);
}

struct Relaunch {
    double first = 0;      // the first light listing after the launch
    double again = 0;      // the same listing once more: the floor
    double as_before = 0;  // the first listing as it was: every text decoded for its figures
};

// A launch on a copy of the event log (its read model rebuilt from it), then the matter's light
// listing: the first, once more, and the first as it was, with the rows' listed forms taken away
// and a cache of figures of its own.
Relaunch relaunch(const fs::path& dir, const fs::path& data, const ids::Uuid& matter) {
    const fs::path copy = dir / "data";
    fs::create_directories(copy);
    {
        bench_raw::Raw events(qlmr::database_files(data).event_log.path);
        events.exec(fmt::format("VACUUM INTO '{}'", qlmr::database_files(copy).event_log.path));
    }
    const auto* app = new BenchApp(copy);
    auto* started = new auto(qlmr::start_backend(qlmr::database_files(copy), *app));
    if (!*started) throw std::runtime_error(fmt::format("the backend did not start again: {}", started->error()));
    const qlmr::AppState& state = *(*started)->state;
    Relaunch figures;
    figures.first = listing(state, matter, false).seconds;
    figures.again = listing(state, matter, false).seconds;
    if (!state.read_pool->execute("UPDATE documents SET extraction_listed = NULL", {})) {
        throw std::runtime_error("the listed forms could not be taken away");
    }
    infra::chat::DocumentFiguresCache fresh;
    const auto start = Clock::now();
    if (!infra::chat::list_documents_with_figures(fresh, *state.read_pool, matter)) {
        throw std::runtime_error("the documents could not be listed as before");
    }
    figures.as_before = seconds_since(start);
    return figures;
}

// The program's resident size and its peak so far, in MiB.
std::pair<std::uint64_t, std::uint64_t> resident_mib() {
    std::ifstream status("/proc/self/status");
    std::uint64_t rss = 0, peak = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) rss = std::stoull(line.substr(6));
        if (line.starts_with("VmHWM:")) peak = std::stoull(line.substr(6));
    }
    return {rss / 1024, peak / 1024};
}

}  // namespace

int main() {
    const auto dir = fs::temp_directory_path() / fmt::format("qlmr-room-bench-{}", getpid());
    fs::create_directories(dir);
    int status = 0;
    try {
        fs::create_directories(dir / "data");
        // Never torn down: the actors it started end with the process.
        const auto* app = new BenchApp(dir / "data");
        auto* started = new auto(qlmr::start_backend(qlmr::database_files(dir / "data"), *app));
        if (!*started) throw std::runtime_error(fmt::format("the backend did not start: {}", started->error()));
        const qlmr::AppState& state = *(*started)->state;

        for (const std::size_t room : rooms) {
            const fs::path folder = dir / fmt::format("room-{}", room);
            fs::create_directories(folder);
            write_room(folder, 0, room);
            const ids::Uuid floor_matter = matter_on(state, folder, "Floor");
            const ids::Uuid page_matter = matter_on(state, folder, "Page");
            ok(commands::attach_all_documents(state, floor_matter), "attach_all_documents");
            ok(commands::attach_all_documents(state, page_matter), "attach_all_documents");

            fmt::print("room of {} documents\n", room);
            const double floor = read_at_once_floor(state, floor_matter);
            const PageReading page = read_all_as_the_page(state, page_matter);
            fmt::print(
                "  Read all: {:.2f} s as the page reads, {:.2f} s all at once: {:.2f}x (goal at 500: at most "
                "1.5x); the page was sent {:.1f} KB\n",
                page.seconds, floor, page.seconds / floor, static_cast<double>(page.bytes) / 1024);
            if (room <= before_up_to) {
                const ids::Uuid before_matter = matter_on(state, folder, "Before");
                ok(commands::attach_all_documents(state, before_matter), "attach_all_documents");
                const PageReading before = read_all_as_before(state, before_matter);
                fmt::print(
                    "  Read all as before (one at a time, the whole list after each): {:.2f} s, {:.1f} MB sent\n",
                    before.seconds, static_cast<double>(before.bytes) / (1024 * 1024));
            }

            const auto rows = parsed(commands::list_documents(state, page_matter, false), "list_documents");
            const std::uint64_t shown = shown_bytes(rows);
            const Timed light = listing(state, page_matter, false);
            const Timed whole = listing(state, page_matter, true);
            fmt::print(
                "  the matter page's listing: {:.1f} KB in {:.1f} ms for {:.1f} KB shown: {:.2f}x (goal: at "
                "most 10x); with every paragraph {:.1f} MB in {:.1f} ms: {:.0f}x\n",
                static_cast<double>(light.bytes) / 1024, light.seconds * 1000, static_cast<double>(shown) / 1024,
                static_cast<double>(light.bytes) / static_cast<double>(shown),
                static_cast<double>(whole.bytes) / (1024 * 1024), whole.seconds * 1000,
                static_cast<double>(whole.bytes) / static_cast<double>(shown));

            answered_table(state, page_matter);
            const double decoded = decoded_listing(state, page_matter);
            const PageVisit first_visit = matter_page(state, page_matter);
            const PageVisit visit = matter_page(state, page_matter);
            const Timed floor_listing = listing(state, page_matter, false);
            fmt::print(
                "  the matter page with {} answers: {:.0f} ms the first visit, {:.0f} ms the next, against the "
                "listing alone {:.1f} ms: {:.1f}x (goal at 500: within 500 ms); review rows {:.1f} KB; the texts "
                "decoded as the review rows read them before add {:.0f} ms\n",
                room * columns, first_visit.seconds * 1000, visit.seconds * 1000, floor_listing.seconds * 1000,
                visit.seconds / floor_listing.seconds, static_cast<double>(visit.review_bytes) / 1024, decoded * 1000);
            const Relaunch launched = relaunch(dir / fmt::format("launch-{}", room), dir / "data", page_matter);
            fmt::print(
                "  the first light listing after a launch: {:.1f} ms, the next {:.1f} ms: {:.2f}x; as it was "
                "(every text decoded) {:.1f} ms: {:.1f}x\n",
                launched.first * 1000, launched.again * 1000, launched.first / launched.again,
                launched.as_before * 1000, launched.as_before / launched.again);

            write_room(folder, room, attached_later);
            std::vector<std::string> later;
            for (std::size_t d = room; d < room + attached_later; ++d) {
                later.push_back(d % 3 == 0 ? fmt::format("Lease {:04}.pdf", d) : fmt::format("Deed {:04}.docx", d));
            }
            const ids::Uuid empty_matter = matter_on(state, folder, "Empty");
            const double into_empty = attach_each(state, empty_matter, later);
            const double into_full = attach_each(state, page_matter, later);
            const double old_check = decoding_check(state, page_matter, attached_later);
            fmt::print(
                "  attach {}: {:.1f} ms into the full matter, {:.1f} ms into an empty one: {:.2f}x (goal: at "
                "most 1.5x); the check as it was adds {:.1f} ms\n",
                attached_later, into_full * 1000, into_empty * 1000, into_full / into_empty, old_check * 1000);

            const Marks marks = run_start(state, page_matter);
            fmt::print("  a run's start marks for {} x {} cells: {:.1f} ms in one append, {:.1f} ms one ask a cell\n",
                       room, columns, marks.one_append * 1000, marks.one_ask_each * 1000);
            const auto [rss, peak] = resident_mib();
            fmt::print("  the program: {} MiB resident, {} MiB at most so far\n", rss, peak);
        }
    } catch (const std::exception& e) {
        fmt::print("ERROR OCCURRED: {}\n", e.what());
        status = 1;
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return status;
}
