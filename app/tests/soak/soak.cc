/*
 * Drives the headless program through a long seeded mix of changes and checks that nothing it
 * acknowledged is lost. Each change goes out as a JSON command, and a model kept here is updated
 * only once the program has answered with success. Meanwhile a second process reads the same two
 * databases, and a fake model provider answers slowly and with faults. At the end the model's
 * facts are compared with what the program shows, again after a restart, and once more after the
 * read model has been deleted and rebuilt. Findings go into the report rather than ending the
 * process.
 */
#include "soak/soak.h"
#include "soak/soak_model.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "e2e/headless_process.h"
#include "jsonio/value.h"
#include "jsonio/writer.h"
#include "support/document_fixtures.h"
#include "tavix_llm_testing/fake_provider.h"
#include "test_support/scratch_dir.h"

// Handed to posix_spawn, so that the reader process inherits this one's environment.
extern char** environ;

namespace qlmr::soak {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qlmr::testing::hang_guard;
using qlmr::testing::HeadlessProcess;
using qlmr::testing::Reply;
using tavix::llm::testing::FakeProvider;

// The two names are used by the reader process as well as by the rebuild step, which deletes the
// second and leaves the first, so they must match what the program creates in its data folder.
constexpr std::string_view events_file = "quillmere-events.sqlite3";
constexpr std::string_view read_model_file = "quillmere.sqlite3";
constexpr std::size_t folder_files = 6;
// Runs open at once at most; each holds one of the program's command threads.
constexpr std::size_t runs_in_flight = 2;

// Gives the text with its quotes and escapes. That is why the command templates below write {}
// without quotes where this is used, and "{}" where a bare id goes in.
std::string json_text(std::string_view text) {
    jsonio::Writer w;
    w.string(text);
    return w.take();
}

// A table run, or a draft run, sent and not yet answered.
struct PendingRun {
    // The number send gave back, by which the answer is asked for later.
    int id = 0;
    std::string target;  // the table or the draft
    bool draft = false;
};

// Holds references to the options and the report, so both must outlive it. One object makes one
// run: the counters, the model and the scratch folder are not reset.
class Soak {
public:
    Soak(const Options& options, Report& report)
        : options_(options), report_(report), random_(options.seed), work_("qlmr-soak") {}

    // The order of the steps matters. The folder and the provider's script must exist before the
    // program starts, each program must have ended before the next opens the same data, and the
    // reader must be stopped before the read model is deleted under it.
    void run() {
        const auto start = Clock::now();
        fs::create_directories(data_dir());
        fs::create_directories(folder());
        for (std::size_t i = 0; i < folder_files; ++i) {
            qlmr::testing::write_bytes(folder() / fmt::format("Lease {}.docx", i + 1),
                                       qlmr::testing::make_docx({fmt::format("Lease number {}", i + 1),
                                                                 "The term is five years.", "Rent is due quarterly."}));
        }
        // The general answer, for calls no table run has scripted. It names no column, so a table
        // run gets its own answer in start_run.
        fake_.script("POST", "/v1/messages", {FakeProvider::anthropic_text("A reply that names no column.")});
        // Slow enough that changes land while a run's calls are open.
        fake_.set_reply_delay(std::chrono::milliseconds(150));
        fake_.set_faults({.seed = options_.seed,
                          .too_many_requests = options_.too_many_requests,
                          .server_error = options_.server_error,
                          .cut = options_.cut});
        start_reader();
        {
            HeadlessProcess app(data_dir(), environment());
            app_ = &app;
            drive();
            // Cleared because the checks after this point are given their program explicitly;
            // reading puts it into app_ for the length of one call.
            app_ = nullptr;
            check_cells(app);
            compare("at the end", app);
            end(app, "the soak's run");
        }
        stop_reader();
        {
            // A fresh process over the same data folder: what it shows can only come from what the
            // first one had written to disk.
            HeadlessProcess app(data_dir(), environment());
            compare("after a restart", app);
            end(app, "the restart");
        }
        // SQLite keeps its write-ahead log and shared-memory index beside the database. They go
        // together with it, so that no leftover log is met by a newly made database. The events
        // file stays, and the rebuild has to work from it.
        for (std::string_view suffix : {"", "-wal", "-shm"})
            fs::remove(data_dir() / (std::string(read_model_file) + std::string(suffix)));
        {
            HeadlessProcess app(data_dir(), environment());
            compare("after a rebuild", app);
            end(app, "the rebuild");
        }
        // Read after the last process has ended, so the figures cover all three.
        const auto faults = fake_.faults_injected();
        report_.faults_429 = faults.too_many_requests;
        report_.faults_500 = faults.server_error;
        report_.faults_cut = faults.cut;
        report_.model_calls = fake_.requests().size();
        for (const auto& [kind, n] : kinds_) report_.kinds.emplace_back(kind, n);
        // Refused changes are put in front of the refused table runs, which collect_runs has
        // already added to the same list.
        report_.first_refusals.insert(report_.first_refusals.begin(), refusals_.begin(), refusals_.end());
        report_.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    [[nodiscard]] fs::path data_dir() const { return work_ / "data"; }
    [[nodiscard]] fs::path folder() const { return work_ / "folder"; }

    [[nodiscard]] std::vector<std::string> environment() const {
        // A small quarantine of freed blocks, so that the resident size shows the program's own
        // memory rather than the sanitizer's pool filling up to its default 256 MiB.
        std::string sanitizer = "ASAN_OPTIONS=quarantine_size_mb=16";
        // Options given from outside are appended after the colon rather than replaced, so both
        // sets reach the program.
        if (const char* given = std::getenv("ASAN_OPTIONS")) sanitizer += std::string(":") + given;
        // Points the program at the fake provider, so model calls stay on this machine and meet
        // the scripted answers and faults.
        return {"TAVIX_ANTHROPIC_BASE_URL=" + fake_.base_url() + "/v1", "ANTHROPIC_API_KEY=sk-soak-test-key",
                sanitizer};
    }

    // Besides being reported, the first problem ends the loops in drive, since both go on only
    // while the list is empty.
    void problem(std::string text) { report_.problems.push_back(std::move(text)); }

    // --- the second process -------------------------------------------------------------

    void start_reader() {
        std::vector<std::string> args{QLMR_SOAK_READER_BINARY,
                                      "--events",
                                      (data_dir() / events_file).string(),
                                      "--read-model",
                                      (data_dir() / read_model_file).string(),
                                      "--out",
                                      (work_ / "reader.json").string()};
        // The pointers lead into the strings of args, which must therefore stay unchanged until
        // the spawn has returned. The list ends with a null pointer, as the call requires.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&reader_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            // Zero stands for no reader, and stop_reader then returns at once. That also keeps
            // kill from being called with 0, which would signal this whole process group.
            reader_ = 0;
            problem("the reader process could not be started");
        }
    }

    void stop_reader() {
        if (reader_ == 0) return;
        ::kill(reader_, SIGTERM);
        int status = 0;
        ::waitpid(reader_, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            problem(fmt::format("the reader ended with status {}", status));
        // Read only after the wait above, when the reader has ended and its file is complete.
        std::ifstream in(work_ / "reader.json");
        std::stringstream text;
        text << in.rdbuf();
        auto figures = jsonio::parse(text.str());
        if (!figures) return problem("the reader left no figures");
        const auto number = [&](std::string_view key) { return member(*figures, key).as_unsigned(); };
        report_.reader_snapshots = number("snapshots");
        report_.reader_busy = number("busy");
        report_.reader_read_model_reads = number("readModelReads");
        // Two kinds of failure are added into one figure; the texts below come from the first
        // violations only.
        report_.reader_violations = number("violations") + number("readModelFailures");
        report_.events_in_log = number("events");
        for (const auto& v : member(*figures, "firstViolations").items())
            report_.reader_first_violations.push_back(v.text());
    }

    // --- the changes ----------------------------------------------------------------------

    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }

    template <class Map>
    std::optional<std::string> any_key(
        const Map& map, const std::function<bool(const typename Map::mapped_type&)>& ok =
                            [](const typename Map::mapped_type&) { return true; }) {
        // Collects the fitting keys before drawing, so each has the same chance. When none fits,
        // nothing is drawn from the generator and the caller decides what to do instead.
        std::vector<std::string> keys;
        for (const auto& [key, value] : map) {
            if (ok(value)) keys.push_back(key);
        }
        if (keys.empty()) return std::nullopt;
        return keys[pick(keys.size())];
    }

    [[nodiscard]] bool running(const std::string& target) const {
        return std::ranges::any_of(pending_, [&](const PendingRun& r) { return r.target == target; });
    }
    // Looks each target up with at, which throws for an unknown id. A table or draft must
    // therefore stay in the model while its run is pending, which is why c_delete_matter and
    // c_delete_draft ask first.
    [[nodiscard]] bool matter_running(const std::string& matter) const {
        return std::ranges::any_of(pending_, [&](const PendingRun& r) {
            return (r.draft ? model_.drafts.at(r.target).matter : model_.tables.at(r.target).matter) == matter;
        });
    }

    // Sends one change and waits for its answer; a change is counted once answered.
    std::optional<jsonio::Value> change(std::string_view kind, std::string_view command, const std::string& args) {
        auto reply = app_->answer(app_->send(command, args), hang_guard);
        // Counted before the answer is looked at, so refused and unanswered changes move the soak
        // forward too. Otherwise a stretch of refusals could keep the loop in drive going without
        // end.
        ++changes_;
        sample_memory();
        if (!reply) {
            problem(fmt::format("no answer to {} after {} changes", command, changes_));
            return std::nullopt;
        }
        if (!reply->ok) {
            ++report_.changes_refused;
            // Only the first five texts are kept; the number of refusals is counted in full.
            if (refusals_.size() < 5) refusals_.push_back(fmt::format("{}: {}", command, reply->error));
            return std::nullopt;
        }
        ++report_.changes_acknowledged;
        // The kind is a label for the report and may differ from the command, as when c_meddle
        // marks a change made during a run.
        ++kinds_[std::string(kind)];
        auto value = jsonio::parse(reply->json);
        if (!value) {
            problem(fmt::format("{} answered with JSON that could not be read", command));
            return std::nullopt;
        }
        return std::move(*value);
    }

    // A reading, not a change.
    std::optional<jsonio::Value> read(std::string_view command, const std::string& args) {
        // Unlike change, this takes a refusal as a problem: a reading is expected to succeed, and
        // one that fails stops the soak.
        auto reply = app_->answer(app_->send(command, args), hang_guard);
        if (!reply || !reply->ok) {
            problem(fmt::format("the reading {} failed: {}", command, reply ? reply->error : "no answer"));
            return std::nullopt;
        }
        auto value = jsonio::parse(reply->json);
        if (!value) return std::nullopt;
        return std::move(*value);
    }

    void sample_memory() {
        if (changes_ % 10 != 0) return;
        const std::uint64_t rss = app_->status_kib("VmRSS");
        report_.rss_samples_kib.push_back(rss);
        // With 1000 changes and a warm_up of 0.2, samples up to change 200 overwrite the warm
        // figure, so the one at 200 remains. Later samples can only raise the maximum, and the two
        // figures together show growth after warm-up.
        if (static_cast<double>(changes_) <= options_.warm_up * static_cast<double>(options_.changes)) {
            report_.rss_warm_kib = rss;
        } else {
            report_.rss_max_after_warm_kib = std::max(report_.rss_max_after_warm_kib, rss);
        }
    }

    std::string new_uuid() {
        std::uniform_int_distribution<unsigned> hex(0, 15);
        std::string out;
        for (int i = 0; i < 32; ++i) {
            if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
            unsigned digit = hex(random_);
            if (i == 12) digit = 4;
            // Digit 12 is the version, always 4, and digit 16 carries the variant in its top two
            // bits. A drawn 7, for example, keeps its low bits 3 and becomes 8 | 3 = 11, written
            // b; the outcome is one of 8, 9, a or b.
            if (i == 16) digit = 8 | (digit & 3);
            out.push_back("0123456789abcdef"[digit]);
        }
        return out;
    }

    // The running number makes each name unique, so a comparison can tell a stale value from the
    // current one.
    std::string name(std::string_view what) { return fmt::format("{} {}", what, ++names_); }

    // Sets the model for each role, then mixes changes with runs until enough changes have been
    // made. Runs still owed are started afterwards, and the method returns only once pending runs
    // and chat turns have been waited for, so the checks see a program at rest.
    void drive() {
        for (const auto* role : {"extraction", "conversation", "drafting"}) {
            if (!read("set_role_selection",
                      fmt::format(R"({{"role":"{}","selection":{{"provider":"anthropic","model":"claude-soak"}}}})",
                                  role))) {
                return;
            }
        }
        // Spreads the runs over the changes. With 1000 changes and 10 runs, every is 100, and the
        // runs fall due at 50, 150, 250 and so on, the half step keeping the first away from the
        // empty start. The inner max avoids a division by zero, and the outer one keeps the step
        // at 1 or more.
        const std::size_t every = std::max<std::size_t>(1, options_.changes / std::max<std::size_t>(1, options_.runs));
        std::size_t runs_started = 0;
        while (changes_ < options_.changes && report_.problems.empty()) {
            if (runs_started < options_.runs && changes_ >= (runs_started + 1) * every - every / 2) {
                // Only a started run is counted, so a failed attempt is repeated on the next
                // round.
                if (start_run()) ++runs_started;
            }
            one_change();
            collect_runs(false);
        }
        while (runs_started < options_.runs && report_.problems.empty()) {
            if (start_run()) {
                ++runs_started;
            } else if (pending_.empty()) {
                one_change();
            }
            collect_runs(false);
        }
        collect_runs(true);
        wait_for_turns();
    }

    // The table of one of the matters whose documents were read and whose columns exist,
    // made ready when none is; false when the run could not start yet.
    bool start_run() {
        // At the limit, waits for the oldest run before starting another.
        if (pending_.size() >= runs_in_flight) collect_runs(true, 1);
        // One of the three largest tables that can run, so that the runs have rows and columns.
        std::vector<std::pair<std::size_t, std::string>> ready;
        for (const auto& [id, t] : model_.tables) {
            // Rows are the documents whose text has been extracted, so three columns and four such
            // documents give 12 cells. A table with no columns or no rows counts 0 and is left
            // out.
            const std::size_t cells = t.columns.size() * model_.matters.at(t.matter).extracted.size();
            if (cells > 0 && !running(id)) ready.emplace_back(cells, id);
        }
        // Sorts the largest first, with the id settling ties, so the order does not depend on how
        // the tables were visited.
        std::ranges::sort(ready, std::greater<>());
        std::optional<std::string> chosen;
        if (!ready.empty()) chosen = ready[pick(std::min<std::size_t>(ready.size(), 3))].second;
        if (!chosen) chosen = make_ready_table();
        if (!chosen) return false;
        const Table& t = model_.tables.at(*chosen);
        // Every row answers each of the table's columns; only the faults fail a cell.
        std::string answer;
        // One line per column, holding its id, a tab and a value. The columns are those of this
        // moment; c_meddle may add or remove some while the run is open.
        for (const auto& column : t.columns) answer += fmt::format("{}\t value for {}\n", column, column.substr(0, 8));
        fake_.script_for("POST", "/v1/messages", t.columns.front(), {FakeProvider::anthropic_text(answer)});
        // Sent without waiting. The answer is fetched by collect_runs, and until then the table
        // counts as running.
        pending_.push_back({app_->send("run_table", fmt::format(R"({{"tableId":"{}"}})", *chosen)), *chosen, false});
        return true;
    }

    std::optional<std::string> make_ready_table() {
        const std::string matter = create_matter();
        if (matter.empty()) return std::nullopt;
        attach_all(matter);
        for (const auto& d : std::set<std::string>(model_.matters.at(matter).documents)) extract(d, matter);
        const std::string table = create_table(matter);
        if (table.empty()) return std::nullopt;
        // Two columns are asked for, but one is enough, as either may be refused. When neither is
        // there the caller gets nothing, while the matter and the table stay in the model, because
        // the program has them too.
        add_column(table);
        add_column(table);
        if (model_.tables.at(table).columns.empty()) return std::nullopt;
        return table;
    }

    // Takes the answers of the runs that have one (all of them, or `at_least` of them when
    // waiting), then reads their grids.
    void collect_runs(bool wait, std::size_t at_least = SIZE_MAX) {
        std::size_t taken = 0;
        while (!pending_.empty() && taken < at_least) {
            PendingRun& run = pending_.front();
            auto reply = app_->answer(run.id, wait ? hang_guard : std::chrono::seconds(0));
            if (!reply) {
                if (wait) problem(fmt::format("the run of {} was not answered", run.target));
                // Taken off even though it was never answered. Otherwise the next waiting call
                // would spend the whole time limit on the same run again.
                if (wait) pending_.pop_front();
                return;
            }
            if (run.draft) {
                collect_draft_run(run, *reply);
            } else {
                // A run stopped by a failed mark ends the cells it marked as well.
                ++(reply->ok ? report_.runs : report_.runs_refused);
                if (!reply->ok) report_.first_refusals.push_back("run_table: " + reply->error);
                // Must come before pop_front, because run refers to the element at the front.
                count_cells(run.target);
            }
            pending_.pop_front();
            ++taken;
        }
    }

    void collect_draft_run(const PendingRun& run, const Reply& reply) {
        if (!reply.ok) {
            ++report_.changes_refused;
            if (refusals_.size() < 5) refusals_.push_back("run_draft: " + reply.error);
            return;
        }
        ++report_.changes_acknowledged;
        ++kinds_["run_draft"];
        ++report_.draft_runs;
        auto view = read("get_draft_view", fmt::format(R"({{"draftId":"{}"}})", run.target));
        if (!view) return;
        std::map<std::string, std::pair<std::string, std::string>> contents;  // state and text
        for (const auto& c : member(*view, "sectionsContent").items()) {
            contents[text_of(c, "sectionId")] = {text_of(c, "state"), text_of(c, "text")};
        }
        for (Section& section : model_.drafts.at(run.target).sections) {
            // A section missing from the view gets an empty entry here. Its empty state falls
            // through to the last branch and is reported as pending.
            const auto& [state, text] = contents[section.id];
            if (state == "done") {
                ++report_.sections_done;
                // The text was written by the provider's answer, so the model has to learn it from
                // the program. This is sound because c_edit_draft leaves a running draft alone.
                section.text = text;
            } else if (state == "error") {
                ++report_.sections_failed;
                section.text.reset();
            } else {
                ++report_.sections_unfinished;
                report_.lost.push_back(fmt::format("a section of draft {} was {} after its run", run.target,
                                                   state.empty() ? "pending" : state));
            }
        }
    }

    // Gives back an empty id when the change was refused or unanswered, and callers test for that.
    // The model gains the matter only after success, a rule the other changes follow as well.
    std::string create_matter() {
        const std::string title = name("Matter"), client = name("Client");
        auto id = change(
            "create_matter", "create_matter",
            fmt::format(R"({{"new":{{"title":{},"client":{},"governingLaw":"GB-EW","jurisdictions":["GB-EW"]}}}})",
                        json_text(title), json_text(client)));
        if (!id) return {};
        model_.matters[id->text()] = Matter{.title = title, .client = client};
        return id->text();
    }

    bool trust(const std::string& matter) {
        Matter& m = model_.matters.at(matter);
        // Asked for once per matter; attaching goes through here first and gives up when it is
        // refused.
        if (m.trusted) return true;
        if (!change("trust_matter_directory", "trust_matter_directory",
                    fmt::format(R"({{"matterId":"{}","path":{}}})", matter, json_text(folder().string())))) {
            return false;
        }
        m.trusted = true;
        return true;
    }

    // Learns the ids of documents the program attached without naming them.
    void learn_documents(const std::string& matter) {
        auto listed = read("list_documents", fmt::format(R"({{"matterId":"{}"}})", matter));
        if (!listed) return;
        Matter& m = model_.matters.at(matter);
        // Cleared only after the listing has arrived, so a failed reading leaves the old knowledge
        // in place. The extracted set is not touched, as the listing is not used to learn about
        // it.
        m.documents.clear();
        m.files.clear();
        for (const auto& d : listed->items()) {
            m.documents.insert(text_of(d, "id"));
            m.files.insert(text_of(d, "sourcePath"));
        }
    }

    void attach_all(const std::string& matter) {
        if (!trust(matter)) return;
        if (change("attach_all_documents", "attach_all_documents", fmt::format(R"({{"matterId":"{}"}})", matter))) {
            learn_documents(matter);
        }
    }

    void attach_one(const std::string& matter) {
        if (!trust(matter)) return;
        Matter& m = model_.matters.at(matter);
        // The names still free are those the matter does not hold yet, compared with the source
        // paths the program listed. When all six are attached, the turn becomes an attach_all
        // instead.
        std::vector<std::string> free;
        for (std::size_t i = 0; i < folder_files; ++i) {
            const std::string file = fmt::format("Lease {}.docx", i + 1);
            if (!m.files.contains(file)) free.push_back(file);
        }
        if (free.empty()) return attach_all(matter);
        const std::string file = free[pick(free.size())];
        auto id = change("attach_document", "attach_document",
                         fmt::format(R"({{"matterId":"{}","sourcePath":{}}})", matter, json_text(file)));
        if (!id) return;
        m.documents.insert(id->text());
        m.files.insert(file);
    }

    void extract(const std::string& document, const std::string& matter) {
        if (change("extract_document", "extract_document", fmt::format(R"({{"documentId":"{}"}})", document))) {
            model_.matters.at(matter).extracted.insert(document);
        }
    }

    std::string create_table(const std::string& matter) {
        const std::string table_name = name("Table");
        auto made = change("create_table", "create_table",
                           fmt::format(R"({{"matterId":"{}","name":{}}})", matter, json_text(table_name)));
        if (!made) return {};
        const std::string id = text_of(*made, "id");
        model_.tables[id] = Table{matter, table_name, {}};
        return id;
    }

    void add_column(const std::string& table) {
        auto made = change("add_column", "add_column",
                           fmt::format(R"({{"tableId":"{}","name":{},"prompt":"What does it say?","format":"text"}})",
                                       table, json_text(name("Column"))));
        if (made) model_.tables.at(table).columns.push_back(text_of(*made, "id"));
    }

    // The table's columns as the program lists them (for tables it made from a workflow).
    void learn_columns(const std::string& matter, const std::string& table) {
        auto listed = read("list_tables", fmt::format(R"({{"matterId":"{}"}})", matter));
        if (!listed) return;
        for (const auto& t : listed->items()) {
            if (text_of(t, "id") != table) continue;
            Table& kept = model_.tables.at(table);
            kept.name = text_of(t, "name");
            // Rebuilt in the program's order. An id that the listing does not hold leaves the
            // table as it was.
            kept.columns.clear();
            for (const auto& c : member(t, "columns").items()) kept.columns.push_back(text_of(c, "id"));
        }
    }

    // Callers use the result without a check. one_change creates matters until there are three
    // before it draws anything, and c_delete_matter never goes below four, so there is one to
    // find.
    std::optional<std::string> any_matter() { return any_key(model_.matters); }
    // Paid work goes to an open matter where there is one: a closed matter refuses it by design,
    // and how many of those the mix meets would otherwise swing with the order bursts land in.
    std::optional<std::string> open_matter() {
        if (auto id = any_key(model_.matters, [](const Matter& m) { return !m.closed; })) return id;
        return any_matter();
    }

    // Makes at least one change per call. The first three calls only create matters, so that the
    // weighted kinds have something to work on.
    void one_change() {
        if (model_.matters.size() < 3) {
            create_matter();
            return;
        }
        // Weights of each kind of change, the structure-building ones first.
        static const std::vector<std::pair<int, void (Soak::*)()>> kinds = {
            {6, &Soak::c_create_matter},
            {8, &Soak::c_edit_matter},
            {3, &Soak::c_close_or_reopen},
            {1, &Soak::c_delete_matter},
            {5, &Soak::c_attach},
            {6, &Soak::c_extract},
            {2, &Soak::c_detach},
            {6, &Soak::c_create_table},
            {8, &Soak::c_add_column},
            {2, &Soak::c_remove_column},
            {4, &Soak::c_create_workflow},
            {4, &Soak::c_edit_workflow},
            {2, &Soak::c_workflow_columns},
            {2, &Soak::c_save_table_as_workflow},
            {2, &Soak::c_table_from_workflow},
            {1, &Soak::c_delete_workflow},
            {4, &Soak::c_create_draft},
            {6, &Soak::c_edit_draft},
            {1, &Soak::c_delete_draft},
            {2, &Soak::c_run_draft},
            {3, &Soak::c_chat},
            {2, &Soak::c_burst},
            {6, &Soak::c_meddle},
        };
        int total = 0;
        for (const auto& k : kinds) total += k.first;
        // The weights add up to 86, so the draw lies between 0 and 85. A draw of 15, for example,
        // loses 6 and then 8, and the 1 that is left is below 3, which picks c_close_or_reopen.
        int draw = static_cast<int>(pick(static_cast<std::size_t>(total)));
        for (const auto& [weight, body] : kinds) {
            if (draw < weight) {
                const std::size_t before = changes_;
                (this->*body)();
                // A kind that found nothing to do has sent nothing. Creating a matter instead
                // keeps changes_ moving, on which the loop in drive depends.
                if (changes_ == before) create_matter();  // nothing to change yet
                return;
            }
            draw -= weight;
        }
    }

    void c_create_matter() { create_matter(); }

    void c_edit_matter() {
        const auto id = any_matter();
        Matter& m = model_.matters.at(*id);
        const std::string title = chance(0.5) ? name("Matter") : m.title;
        // Exactly one of the two gets a new name. The details are sent whole, so the other goes
        // along with its present value.
        const std::string client = title == m.title ? name("Client") : m.client;
        if (change("edit_matter", "edit_matter",
                   fmt::format(R"({{"matterId":"{}","details":{{"title":{},"client":{},"governingLaw":"GB-EW",)"
                               R"("jurisdictions":["GB-EW"]}}}})",
                               *id, json_text(title), json_text(client)))) {
            m.title = title;
            m.client = client;
        }
    }

    void c_close_or_reopen() {
        const auto id = any_matter();
        Matter& m = model_.matters.at(*id);
        const std::string_view command = m.closed ? "reopen_matter" : "close_matter";
        if (change(command, command, fmt::format(R"({{"matterId":"{}"}})", *id))) m.closed = !m.closed;
    }

    void c_delete_matter() {
        const auto id = any_key(model_.matters);
        // A matter with a pending run stays, because the run's table or draft must still be found
        // in the model when its answer is taken. Fewer than five matters are not reduced further.
        if (!id || matter_running(*id) || model_.matters.size() < 5) return;
        if (change("delete_matter", "delete_matter", fmt::format(R"({{"matterId":"{}"}})", *id)))
            model_.forget_matter(*id);
    }

    void c_attach() {
        const auto id = open_matter();
        if (chance(0.4)) {
            attach_all(*id);
        } else {
            attach_one(*id);
        }
    }

    void c_extract() {
        const auto id = any_key(model_.matters,
                                [](const Matter& m) { return !m.closed && m.extracted.size() < m.documents.size(); });
        // When every open matter has all its documents extracted, attaching one makes work for a
        // later turn.
        if (!id) return c_attach();
        const Matter& m = model_.matters.at(*id);
        for (const auto& d : m.documents) {
            if (!m.extracted.contains(d)) return extract(d, *id);
        }
    }

    void c_detach() {
        const auto id = any_key(model_.matters, [](const Matter& m) { return !m.documents.empty(); });
        if (!id) return;
        Matter& m = model_.matters.at(*id);
        const std::string document = *std::next(m.documents.begin(), static_cast<long>(pick(m.documents.size())));
        if (!change("detach_document", "detach_document", fmt::format(R"({{"documentId":"{}"}})", document))) return;
        m.documents.erase(document);
        m.extracted.erase(document);
        // The model keeps ids and file names in separate sets, so erasing the id does not tell
        // which name is free again. Listing anew brings the two back into step.
        learn_documents(*id);
    }

    void c_create_table() { create_table(*any_matter()); }

    void c_add_column() {
        const auto id = any_key(model_.tables, [&](const Table& t) { return t.columns.size() < 6; });
        if (!id) return;
        add_column(*id);
    }

    void c_remove_column() {
        // The last column is never removed here, so a table that had one remains able to run.
        const auto id = any_key(model_.tables, [](const Table& t) { return t.columns.size() > 1; });
        if (!id) return;
        Table& t = model_.tables.at(*id);
        const std::string column = t.columns[pick(t.columns.size())];
        if (change("remove_column", "remove_column",
                   fmt::format(R"({{"tableId":"{}","columnId":"{}"}})", *id, column))) {
            std::erase(t.columns, column);
        }
    }

    void c_create_workflow() {
        const std::string workflow_name = name("Workflow"), body = name("Body");
        auto made = change("create_workflow", "create_workflow",
                           fmt::format(R"({{"name":{},"body":{}}})", json_text(workflow_name), json_text(body)));
        if (made) model_.workflows[text_of(*made, "id")] = Workflow{workflow_name, body, 0};
    }

    void c_edit_workflow() {
        const auto id = any_key(model_.workflows);
        if (!id) return c_create_workflow();
        Workflow& w = model_.workflows.at(*id);
        if (chance(0.5)) {
            const std::string renamed = name("Workflow");
            if (change("rename_workflow", "rename_workflow",
                       fmt::format(R"({{"id":"{}","name":{}}})", *id, json_text(renamed)))) {
                w.name = renamed;
            }
        } else {
            const std::string body = name("Body");
            if (change("edit_workflow_body", "edit_workflow_body",
                       fmt::format(R"({{"id":"{}","body":{}}})", *id, json_text(body)))) {
                w.body = body;
            }
        }
    }

    void c_workflow_columns() {
        const auto id = any_key(model_.workflows);
        if (!id) return c_create_workflow();
        const std::size_t count = 1 + pick(3);
        std::vector<std::string> columns;
        for (std::size_t i = 0; i < count; ++i) {
            // A column is sent as an array of four: an id made here, a name, a prompt and a
            // format. The command replaces the whole set, and the model keeps only the number,
            // which c_table_from_workflow compares later.
            columns.push_back(fmt::format(R"(["{}",{},"What is it?","text"])", new_uuid(), json_text(name("Column"))));
        }
        if (change("set_workflow_columns", "set_workflow_columns",
                   fmt::format(R"({{"id":"{}","columns":[{}]}})", *id, fmt::join(columns, ",")))) {
            model_.workflows.at(*id).columns = count;
        }
    }

    void c_save_table_as_workflow() {
        const auto id = any_key(model_.tables);
        if (!id) return c_create_table();
        const std::string workflow_name = name("Workflow"), body = name("Body");
        auto made = change(
            "save_table_as_workflow", "save_table_as_workflow",
            fmt::format(R"({{"tableId":"{}","name":{},"body":{}}})", *id, json_text(workflow_name), json_text(body)));
        if (made) {
            // The number of columns is taken from the program's answer, not from the model's
            // table.
            model_.workflows[text_of(*made, "id")] =
                Workflow{workflow_name, body, member(*made, "columns").items().size()};
        }
    }

    void c_table_from_workflow() {
        const auto workflow = any_key(model_.workflows);
        if (!workflow) return c_create_workflow();
        const auto matter = any_matter();
        auto made = change("start_table_from_workflow", "start_table_from_workflow",
                           fmt::format(R"({{"matterId":"{}","workflowId":"{}"}})", *matter, *workflow));
        if (!made) return;
        model_.tables[made->text()] = Table{*matter, model_.workflows.at(*workflow).name, {}};
        learn_columns(*matter, made->text());
        // The table's columns were made by the program, so they are learned first and then counted
        // against the workflow. A different number is a problem and ends the soak.
        if (model_.tables.at(made->text()).columns.size() != model_.workflows.at(*workflow).columns) {
            problem(fmt::format("a table started from a workflow of {} columns has {}",
                                model_.workflows.at(*workflow).columns, model_.tables.at(made->text()).columns.size()));
        }
    }

    void c_delete_workflow() {
        const auto id = any_key(model_.workflows);
        if (!id) return;
        if (change("delete_workflow", "delete_workflow", fmt::format(R"({{"id":"{}"}})", *id)))
            model_.workflows.erase(*id);
    }

    void c_create_draft() {
        const auto matter = any_matter();
        const std::string title = name("Draft");
        auto made = change("create_draft", "create_draft",
                           fmt::format(R"({{"matterId":"{}","title":{}}})", *matter, json_text(title)));
        if (made) model_.drafts[text_of(*made, "id")] = Draft{*matter, title, std::nullopt, {}};
    }

    void c_edit_draft() {
        const auto id = any_key(model_.drafts);
        if (!id) return c_create_draft();
        // A running draft is left alone, so that the sections collect_draft_run compares are those
        // the run began with.
        if (running(*id)) return;
        Draft& d = model_.drafts.at(*id);
        const std::size_t what = pick(5);
        if (what == 0) {
            const std::string brief = name("Brief");
            if (change("set_draft_brief", "set_draft_brief",
                       fmt::format(R"({{"draftId":"{}","brief":{}}})", *id, json_text(brief)))) {
                d.brief = brief;
            }
        } else if (what == 1 || d.sections.empty()) {
            const std::string title = name("Section"), brief = name("Brief");
            auto made = change(
                "add_section", "add_section",
                fmt::format(R"({{"draftId":"{}","title":{},"brief":{}}})", *id, json_text(title), json_text(brief)));
            if (made) d.sections.push_back({text_of(*made, "id"), title, brief, std::nullopt});
        } else if (what == 2) {
            Section& s = d.sections[pick(d.sections.size())];
            const std::string title = name("Section"), brief = name("Brief");
            if (change("edit_section", "edit_section",
                       fmt::format(R"({{"draftId":"{}","sectionId":"{}","title":{},"brief":{}}})", *id, s.id,
                                   json_text(title), json_text(brief)))) {
                s.title = title;
                s.brief = brief;
                s.text.reset();  // an edited section is to be drafted again
            }
        } else if (what == 3) {
            Section& s = d.sections[pick(d.sections.size())];
            const std::string text = name("Text");
            if (change("edit_section_text", "edit_section_text",
                       fmt::format(R"({{"draftId":"{}","sectionId":"{}","text":{}}})", *id, s.id, json_text(text)))) {
                s.text = text;
            }
        } else {
            const std::size_t at = pick(d.sections.size());
            if (change("remove_section", "remove_section",
                       fmt::format(R"({{"draftId":"{}","sectionId":"{}"}})", *id, d.sections[at].id))) {
                d.sections.erase(d.sections.begin() + static_cast<long>(at));
            }
        }
    }

    void c_delete_draft() {
        const auto id = any_key(model_.drafts);
        if (!id || running(*id)) return;
        if (change("delete_draft", "delete_draft", fmt::format(R"({{"draftId":"{}"}})", *id))) model_.drafts.erase(*id);
    }

    // Several changes to different matters, tables and workflows sent at once, then answered:
    // the command actor takes them one at a time in whatever order they arrive.
    void c_burst() {
        struct Sent {
            int id;
            std::string kind;
            // Brings the model up to date, and runs only for a change that was acknowledged. The
            // lambdas look their target up again by id instead of holding a reference into the
            // model.
            std::function<void(const jsonio::Value&)> apply;
        };
        std::vector<Sent> sent;
        std::vector<std::string> matters;
        for (const auto& [id, m] : model_.matters) matters.push_back(id);
        // Shuffled and then cut to three, which gives different matters without drawing one twice.
        std::ranges::shuffle(matters, random_);
        for (std::size_t i = 0; i < matters.size() && i < 3; ++i) {
            const std::string id = matters[i], title = name("Matter");
            const std::string client = model_.matters.at(id).client;
            sent.push_back({app_->send("edit_matter", fmt::format(R"({{"matterId":"{}","details":{{"title":{},)"
                                                                  R"("client":{},"governingLaw":"GB-EW",)"
                                                                  R"("jurisdictions":["GB-EW"]}}}})",
                                                                  id, json_text(title), json_text(client))),
                            "edit_matter",
                            [this, id, title](const jsonio::Value&) { model_.matters.at(id).title = title; }});
        }
        const std::string title = name("Matter"), client = name("Client");
        sent.push_back(
            {app_->send("create_matter", fmt::format(R"({{"new":{{"title":{},"client":{},"governingLaw":"GB-EW",)"
                                                     R"("jurisdictions":["GB-EW"]}}}})",
                                                     json_text(title), json_text(client))),
             "create_matter", [this, title, client](const jsonio::Value& id) {
                 model_.matters[id.text()] = Matter{.title = title, .client = client};
             }});
        std::size_t tables = 0;
        for (const auto& [id, t] : model_.tables) {
            if (tables == 1) break;
            // Passes over tables with an open run or six columns and takes the first that is left.
            if (running(id) || t.columns.size() >= 6) continue;
            ++tables;
            const std::string table = id;
            sent.push_back({app_->send("add_column", fmt::format(R"({{"tableId":"{}","name":{},)"
                                                                 R"("prompt":"What does it say?","format":"text"}})",
                                                                 table, json_text(name("Column")))),
                            "add_column", [this, table](const jsonio::Value& column) {
                                model_.tables.at(table).columns.push_back(text_of(column, "id"));
                            }});
        }
        if (const auto workflow = any_key(model_.workflows)) {
            const std::string id = *workflow, renamed = name("Workflow");
            sent.push_back(
                {app_->send("rename_workflow", fmt::format(R"({{"id":"{}","name":{}}})", id, json_text(renamed))),
                 "rename_workflow",
                 [this, id, renamed](const jsonio::Value&) { model_.workflows.at(id).name = renamed; }});
        }
        for (const Sent& one : sent) {
            auto reply = app_->answer(one.id, hang_guard);
            ++changes_;
            sample_memory();
            if (!reply) return problem(fmt::format("no answer to {} of a burst", one.kind));
            if (!reply->ok) {
                ++report_.changes_refused;
                // A refusal skips apply, so the model keeps the old value, and the rest of the
                // burst is still read.
                continue;
            }
            auto value = jsonio::parse(reply->json);
            if (!value) return problem(fmt::format("{} answered with JSON that could not be read", one.kind));
            ++report_.changes_acknowledged;
            ++kinds_[one.kind + " (in a burst)"];
            one.apply(*value);
        }
    }

    // A change to a table whose run is open, or to its matter: a column added or removed, a
    // row's document detached.
    void c_meddle() {
        // Takes the oldest pending table run. With none open nothing is sent, and one_change
        // creates a matter instead.
        const auto run = std::ranges::find_if(pending_, [](const PendingRun& r) { return !r.draft; });
        if (run == pending_.end()) return;
        const std::string table = run->target, matter = model_.tables.at(table).matter;
        const std::size_t what = pick(3);
        if (what == 0) return add_column(table);
        if (what == 1) {
            Table& t = model_.tables.at(table);
            // Keeps at least one column in the running table by adding one when there is only one
            // left.
            if (t.columns.size() < 2) return add_column(table);
            const std::string column = t.columns[pick(t.columns.size())];
            if (change("remove_column (during its run)", "remove_column",
                       fmt::format(R"({{"tableId":"{}","columnId":"{}"}})", table, column))) {
                std::erase(t.columns, column);
            }
            return;
        }
        Matter& m = model_.matters.at(matter);
        // One document stays attached, so the run is not left without any row.
        if (m.documents.size() < 2) return;
        const std::string document = *std::next(m.documents.begin(), static_cast<long>(pick(m.documents.size())));
        if (!change("detach_document (during a run)", "detach_document",
                    fmt::format(R"({{"documentId":"{}"}})", document))) {
            return;
        }
        m.documents.erase(document);
        m.extracted.erase(document);
        learn_documents(matter);
    }

    // Sent without waiting: answered once every section has its outcome.
    void c_run_draft() {
        const auto id = any_key(model_.drafts, [](const Draft& d) { return !d.sections.empty(); });
        if (!id || running(*id) || pending_.size() >= runs_in_flight) return;
        // Counted here because this does not go through change, which would wait for the answer.
        // The success or refusal is counted later, in collect_draft_run.
        ++changes_;
        pending_.push_back({app_->send("run_draft", fmt::format(R"({{"draftId":"{}"}})", *id)), *id, true});
    }

    // Answered once the turn has started; its end comes as an event.
    void c_chat() {
        const auto matter = open_matter();
        auto turn = change("send_chat_message", "send_chat_message",
                           fmt::format(R"({{"matterId":"{}","content":{}}})", *matter, json_text(name("Question"))));
        if (!turn) return;
        model_.matters.at(*matter).chat_turns += 2;
        // The id is kept because the answer only says that the turn has begun; wait_for_turns
        // looks for it in the events.
        turns_.push_back(turn->text());
    }

    // Waits for every chat turn's end: each is completed or failed, none left without one.
    void wait_for_turns() {
        const auto deadline = Clock::now() + hang_guard;
        std::set<std::string> open(turns_.begin(), turns_.end());
        // Remembers how far the events have been looked through, so a second pass takes only the
        // new ones and no turn is counted twice.
        std::size_t seen = 0;
        while (!open.empty() && Clock::now() < deadline) {
            for (; seen < app_->events().size(); ++seen) {
                const std::string& e = app_->events()[seen];
                // Compares the raw text, so it relies on the event's name being the first key and
                // on there being no spaces. The turn's id is then searched for anywhere in the
                // same text.
                const bool completed = e.starts_with(R"({"event":"chat-completed",)");
                if (!completed && !e.starts_with(R"({"event":"chat-failed",)")) continue;
                for (auto it = open.begin(); it != open.end(); ++it) {
                    if (e.find(*it) == std::string::npos) continue;
                    ++(completed ? report_.turns_completed : report_.turns_failed);
                    open.erase(it);
                    break;
                }
            }
            // The value is thrown away. The round trip paces the loop, which has no pause of its
            // own, and gives further events time to arrive.
            if (!open.empty()) (void)read("list_model_roles", "{}");
        }
        report_.turns_unfinished = open.size();
        for (const auto& id : open) report_.lost.push_back(fmt::format("chat turn {} never ended", id));
    }

    // --- the checks -----------------------------------------------------------------------

    std::optional<jsonio::Value> reading(HeadlessProcess& app, std::string_view command, const std::string& args) {
        HeadlessProcess* const kept = app_;
        app_ = &app;
        auto value = read(command, args);
        app_ = kept;
        return value;
    }

    // Each cell of the grid names one of the table's columns.
    void check_cell_columns(const std::string& table, const jsonio::Value& grid) {
        std::set<std::string> columns;
        for (const auto& c : member(member(grid, "table"), "columns").items()) columns.insert(text_of(c, "id"));
        for (const auto& cell : member(grid, "cells").items()) {
            if (!columns.contains(text_of(cell, "columnId"))) {
                report_.lost.push_back(fmt::format("table {} holds a cell of column {}, which it no longer has", table,
                                                   text_of(cell, "columnId")));
            }
        }
    }

    // The cells of a table whose run has answered: each done or failed by now.
    void count_cells(const std::string& table) {
        auto grid = read("get_grid", fmt::format(R"({{"tableId":"{}"}})", table));
        if (!grid) return;
        check_cell_columns(table, *grid);
        for (const auto& cell : member(*grid, "cells").items()) {
            const std::string state = text_of(cell, "state");
            if (state == "done") {
                ++report_.cells_done;
            } else if (state == "error") {
                ++report_.cells_failed;
            } else {
                ++report_.cells_unfinished;
                report_.lost.push_back(fmt::format("a cell of table {} was {} after its run", table, state));
            }
        }
    }

    // At the end no cell of any table is left pending or generating.
    void check_cells(HeadlessProcess& app) {
        for (const auto& [id, table] : model_.tables) {
            auto grid = reading(app, "get_grid", fmt::format(R"({{"tableId":"{}"}})", id));
            if (!grid) continue;
            check_cell_columns(id, *grid);
            for (const auto& cell : member(*grid, "cells").items()) {
                const std::string state = text_of(cell, "state");
                if (state != "done" && state != "error") {
                    ++report_.cells_unfinished;
                    report_.lost.push_back(fmt::format("a cell of table {} was left {}", id, state));
                }
            }
        }
    }

    // Both sides are turned into sets of fact texts, so order does not matter and each difference
    // can be named as missing or unexpected. The same model is used all three times, as nothing is
    // changed after drive.
    void compare(std::string_view when, HeadlessProcess& app) {
        const std::set<std::string> expected = model_.facts(),
                                    got = shown_facts([&](std::string_view command, const std::string&args) {
                                        return reading(app, command, args);
                                    });
        std::size_t listed = 0;
        for (const auto& fact : expected) {
            // Lists at most ten missing facts. The counter runs on into the next loop, whose limit
            // is twenty, so after 4 missing facts up to 16 unexpected ones are listed.
            if (!got.contains(fact) && listed++ < 10) report_.lost.push_back(fmt::format("{}: missing {}", when, fact));
        }
        for (const auto& fact : got) {
            if (!expected.contains(fact) && listed++ < 20)
                report_.lost.push_back(fmt::format("{}: unexpected {}", when, fact));
        }
        if (when == "at the end") report_.rss_end_kib = app.status_kib("VmRSS");
        // VmHWM is the kernel's peak for one process, so the maximum is taken over the three
        // programs. It has to be read here, while the process is still alive.
        report_.rss_peak_kib = std::max(report_.rss_peak_kib, app.status_kib("VmHWM"));
        if (auto status = reading(app, "get_system_status", "{}")) (void)status;
    }

    void end(HeadlessProcess& app, std::string_view what) {
        const int status = app.wait_exit(hang_guard);
        if (status != 0) {
            std::string err = app.stderr_text();
            // Keeps the last 4000 bytes, where the message nearest to the exit stands.
            if (err.size() > 4000) err = err.substr(err.size() - 4000);
            problem(fmt::format("{} ended with status {}: {}", what, status, err));
        }
    }

    const Options& options_;
    Report& report_;
    // The single source of random choices here, seeded from the options. How many draws a step
    // takes depends on the model's contents, so a different answer from the program changes the
    // choices that follow.
    std::mt19937_64 random_;
    test_support::ScratchDir work_;
    FakeProvider fake_;
    pid_t reader_ = 0;
    // Does not own the program: it points at the local object in run, and is null outside drive
    // and the checks.
    HeadlessProcess* app_ = nullptr;
    Model model_;
    std::deque<PendingRun> pending_;
    std::vector<std::string> turns_;  // the chat turns answered
    std::map<std::string, std::size_t> kinds_;
    std::vector<std::string> refusals_;
    // Counts changes sent and waited for, and draft runs when sent. Table runs and readings are
    // not included.
    std::size_t changes_ = 0;
    std::size_t names_ = 0;
};

}  // namespace

// The report is complete only after the inner run has returned; problems and losses are found in
// it, and nothing is judged here.
Report run(const Options& options) {
    Report report;
    Soak(options, report).run();
    return report;
}

}  // namespace qlmr::soak
