// The backend end to end, through the headless driver as a separate process: first launch,
// the matter commands, the system status, the dispatcher's errors, a failed start, and the
// rebuild of a deleted read model.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "headless_process.h"
#include "jsonio/value.h"
#include "sqldb/pool.h"
#include "sqldb_testing/rows.h"
#include "support/backend.h"
#include "test_support/read_file.h"

namespace {

using qlmr::testing::HeadlessProcess;
using qlmr::testing::Reply;
using test_support::ScratchDir;

namespace fs = std::filesystem;
using test_support::read_file;

// The whole args object for create_matter, so tests pass it to call or send unchanged. It holds no
// id or number: the backend gives those, and sending it repeatedly makes separate matters.
constexpr std::string_view lease_matter =
    R"({"new":{"title":"Lease of Unit 4","client":"Harbour Foods Ltd","governingLaw":"GB-EW","jurisdictions":["GB-EW","IE"]}})";

// In UTC. tm_year counts from 1900, so 2026 is held as 126 and comes back as 126 + 1900.
int current_year() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    return utc.tm_year + 1900;
}

// Text that is not JSON records a failure without ending the test, and the caller gets a null
// value to go on with.
jsonio::Value parse(const std::string& json) {
    auto value = jsonio::parse(json);
    EXPECT_TRUE(value) << json;
    return value ? *value : jsonio::Value();
}

// Scans the members in order, so the first of two equal keys wins. The reference points into
// `object`, which must outlive it.
const jsonio::Value& at(const jsonio::Value& object, std::string_view key) {
    // Static, so that the reference returned for a missing key stays valid after the call.
    static const jsonio::Value null;
    for (const auto& m : object.members()) {
        if (m.key == key) return m.value;
    }
    ADD_FAILURE() << "no key " << key;
    return null;
}

// The answer is a JSON string, quotes included; parsing takes them off, so the id can be put into
// later arguments. Anything but a string gives "", which a caller that needs the id has to check.
std::string created_id(const Reply& reply) {
    EXPECT_TRUE(reply.ok) << reply.error;
    auto id = parse(reply.json);
    return id.kind() == jsonio::Value::Kind::String ? id.text() : std::string();
}

// Every row of the read model's tables, in a fixed order, as text.
std::vector<std::string> dump_read_model(const fs::path& data_dir) {
    // Read-only, so that taking the dump can neither create the file nor change what is being
    // compared.
    auto pool = sqldb::Pool::connect(
        sqldb::Address(sqldb::SqliteAddress{(data_dir / "quillmere.sqlite3").string(), sqldb::SqliteMode::ReadOnly}));
    // ASSERT_* returns void and cannot be used in a function with a result, hence an EXPECT
    // followed by an early return here and below.
    EXPECT_TRUE(pool);
    std::vector<std::string> out;
    if (!pool) return out;
    auto tables = (*pool)->query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", {});
    EXPECT_TRUE(tables);
    if (!tables) return out;
    for (const auto& table : *tables) {
        const std::string name = table.text("name").value_or("");
        // The heading gives an empty table a line of its own, so a table that goes missing shows
        // up in the comparison even when it had no rows.
        out.push_back("table " + name);
        // The name comes from the schema and is quoted as an identifier; rows are sorted by their
        // first column.
        auto rows = (*pool)->query(fmt::format("SELECT * FROM \"{}\" ORDER BY 1", name), {});
        EXPECT_TRUE(rows);
        if (!rows) continue;
        for (const auto& row : *rows) out.push_back(sqldb::testing::row_as_text(row));
    }
    return out;
}

TEST(Headless, FirstLaunchCreatesBothDatabasesAndTheLogWithTheRebuildLine) {
    ScratchDir dir;
    HeadlessProcess app(dir.path());
    const Reply status = app.call("get_system_status");
    ASSERT_TRUE(status.ok) << status.error;
    // Compared as text, not parsed, so the order of the keys and the absence of extra ones are
    // checked too. The folder's path is inserted as it stands, which holds as long as it has no
    // character that JSON escapes.
    EXPECT_EQ(
        status.json,
        R"({"storage":{"readable":true,"matters":0,"documents":0,"drafts":0,"tables":0,"workflows":0,"events":0},)"
        R"("ai":{"tier":"desktopByok","keyPresent":false,"ready":false,"simulated":false},"version":"0.1.0",)"
        R"("dataFolder":")" +
            dir.path().string() + R"("})");
    // Closes the input and reads the output to its end, so the files below are looked at only once
    // the process has gone.
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();

    EXPECT_TRUE(fs::is_regular_file(dir.path() / "quillmere.sqlite3"));
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "quillmere-events.sqlite3"));
    std::vector<fs::path> logs;
    for (const auto& entry : fs::directory_iterator(dir.path() / "logs")) logs.push_back(entry.path());
    // Fatal, since logs[0] is read next.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(logs[0].filename().string().starts_with("quillmere.")) << logs[0];
    EXPECT_EQ(logs[0].extension(), ".log");
    const std::string log = read_file(logs[0]);
    EXPECT_NE(log.find("qlmr_lib: read model rebuilt from the event log at launch events_applied=0"), std::string::npos)
        << log;
    // The streamed part runs only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(app.stray_lines().empty()) << app.stray_lines().front();
}

TEST(Headless, MatterCommandsEndToEnd) {
    ScratchDir dir;
    HeadlessProcess app(dir.path());
    const int year = current_year();

    EXPECT_EQ(app.call("list_matters").json, "[]");
    const std::string first = created_id(app.call("create_matter", lease_matter));
    const std::string second = created_id(app.call(
        "create_matter",
        R"({"new":{"title":"Supply dispute","client":"Norrow plc","governingLaw":"SG","jurisdictions":["SG"]}})"));
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());

    const Reply got = app.call("get_matter", fmt::format(R"({{"matterId":"{}"}})", first));
    ASSERT_TRUE(got.ok) << got.error;
    const auto summary = parse(got.json);
    const auto& matter = at(summary, "matter");
    // Numbers run from 001 within the year, in order of creation: this matter is 001 and the
    // dispute 002.
    EXPECT_EQ(at(matter, "matterNumber").text(), fmt::format("MAT-{}-001", year));
    EXPECT_EQ(at(matter, "status").text(), "active");
    EXPECT_EQ(at(summary, "documentCount").as_unsigned(), 0u);
    // Searches the raw text, so the key must be absent at every depth, not just null.
    EXPECT_EQ(got.json.find("trustedRoot"), std::string::npos);

    const auto listed = parse(app.call("list_matters").json);
    ASSERT_EQ(listed.items().size(), 2u);
    // A set, so the order in which the matters are listed does not matter.
    std::set<std::string> numbers;
    for (const auto& item : listed.items()) numbers.insert(at(at(item, "matter"), "matterNumber").text());
    EXPECT_EQ(numbers, (std::set<std::string>{fmt::format("MAT-{}-001", year), fmt::format("MAT-{}-002", year)}));

    const Reply edited = app.call(
        "edit_matter",
        fmt::format(
            R"({{"matterId":"{}","details":{{"title":"Lease of Units 4 and 5","client":"Harbour Foods Ltd","governingLaw":"IE","jurisdictions":["GB-EW","IE"]}}}})",
            first));
    ASSERT_TRUE(edited.ok) << edited.error;
    EXPECT_EQ(edited.json, "null");
    // HK is not in the list ["SG"] sent with it. The title check after reopening shows that the
    // refused edit left nothing behind: the title is still the one from the accepted edit, not
    // "x".
    const Reply refused = app.call(
        "edit_matter",
        fmt::format(
            R"({{"matterId":"{}","details":{{"title":"x","client":"y","governingLaw":"HK","jurisdictions":["SG"]}}}})",
            first));
    EXPECT_EQ(refused.error, "governingLaw must be one of the matter's in-scope jurisdictions");

    const std::string id_args = fmt::format(R"({{"matterId":"{}"}})", first);
    EXPECT_EQ(app.call("close_matter", id_args).json, "null");
    // The parsed temporary lives until the end of the full expression, so nested at() calls may
    // refer into it here; a reference kept for a later line needs a named value, as with
    // `reopened`.
    EXPECT_EQ(at(at(parse(app.call("get_matter", id_args).json), "matter"), "status").text(), "closed");
    EXPECT_EQ(app.call("reopen_matter", id_args).json, "null");
    const auto reopened = parse(app.call("get_matter", id_args).json);
    EXPECT_EQ(at(at(reopened, "matter"), "status").text(), "active");
    EXPECT_EQ(at(at(reopened, "matter"), "title").text(), "Lease of Units 4 and 5");

    EXPECT_EQ(app.call("delete_matter", id_args).json, "null");
    EXPECT_EQ(app.call("get_matter", id_args).error, "matter not found: " + first);
    const auto remaining = parse(app.call("list_matters").json);
    ASSERT_EQ(remaining.items().size(), 1u);
    EXPECT_EQ(at(at(remaining.items()[0], "matter"), "id").text(), second);
    // Deleting again is no failure.
    EXPECT_EQ(app.call("delete_matter", id_args).json, "null");

    const auto activity = parse(app.call("list_activity").json);
    // The cascade deletes the matter's chat thread too, which is no turn of the chat.
    ASSERT_GE(activity.items().size(), 1u);
    // The deletion came after the creations, the edit, the closing and the reopening, so finding
    // it at the front means the newest entry comes first.
    EXPECT_EQ(at(activity.items()[0], "kind").text(), "matterDeleted");
    for (const auto& entry : activity.items()) EXPECT_NE(at(entry, "kind").text(), "chatTurn");
    EXPECT_EQ(app.wait_exit(), 0);
}

TEST(Headless, UnknownCommandsAndBadArgumentsAreAnsweredWithErrors) {
    ScratchDir dir;
    HeadlessProcess app(dir.path());
    // Command names are case-sensitive: list_matters exists, List_matters does not.
    EXPECT_FALSE(app.call("List_matters").ok);
    EXPECT_NE(app.call("List_matters").error.find("List_matters"), std::string::npos);
    EXPECT_FALSE(app.call("no_such_command").error.empty());

    // Called with the default "{}". The error must name both the missing argument and the command.
    const Reply missing = app.call("get_matter");
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.error.find("matterId"), std::string::npos) << missing.error;
    EXPECT_NE(missing.error.find("get_matter"), std::string::npos) << missing.error;
    // A matter number is not accepted where the matter's id is wanted.
    const Reply not_uuid = app.call("close_matter", R"({"matterId":"MAT-2026-001"})");
    EXPECT_NE(not_uuid.error.find("matterId"), std::string::npos) << not_uuid.error;
    // The governing law is among the jurisdictions here, so only the lower-case code can be the
    // reason for refusal. The error names the top-level argument, `new`.
    const Reply bad_code = app.call(
        "create_matter", R"({"new":{"title":"t","client":"c","governingLaw":"gb-ew","jurisdictions":["gb-ew"]}})");
    EXPECT_NE(bad_code.error.find("`new`"), std::string::npos) << bad_code.error;
    EXPECT_EQ(app.call("list_matters").json, "[]");  // nothing was created

    // Extra keys are ignored; a broken request line gets an error answer and the driver goes on.
    EXPECT_TRUE(app.call("list_matters", R"({"matterId":"whatever"})").ok);
    // Sent without an id from send, so no answer is waited for; the next call shows that the
    // driver still reads requests.
    app.send_line("this is not json");
    EXPECT_EQ(app.call("list_matters").json, "[]");
    EXPECT_EQ(app.wait_exit(), 0);
}

TEST(Headless, ConcurrentCommandsAreAllAnsweredBeforeTheDriverExits) {
    ScratchDir dir;
    HeadlessProcess app(dir.path());
    std::vector<int> ids;
    // All twenty go out before any answer is read, so the commands can overlap.
    for (int i = 0; i < 20; ++i) ids.push_back(app.send("create_matter", lease_matter));
    std::set<std::string> created;
    for (int id : ids) {
        // Answers may come in any order: those for other ids are kept until their turn.
        auto reply = app.answer(id);
        ASSERT_TRUE(reply && reply->ok);
        created.insert(reply->json);
    }
    EXPECT_EQ(created.size(), 20u);
    const auto listed = parse(app.call("list_matters").json);
    std::set<std::string> numbers;
    for (const auto& item : listed.items()) numbers.insert(at(at(item, "matter"), "matterNumber").text());
    // Two creations given the same number would leave fewer than twenty here.
    EXPECT_EQ(numbers.size(), 20u);
    EXPECT_EQ(numbers.count(fmt::format("MAT-{}-020", current_year())), 1u);
    EXPECT_EQ(app.wait_exit(), 0);
}

TEST(Headless, ADataDirectoryWithQueryCharactersInItsPathOpensItsOwnFiles) {
    ScratchDir dir;
    // In an SQLite URI, `?` starts the parameters, `#` the fragment, and %20 is a space. Pasted
    // unescaped into one, this path would name a file "a" opened read-only.
    const fs::path odd = dir.path() / "a?mode=ro#b%20c";
    {
        HeadlessProcess app(odd);
        // A UUID in text form: 32 hex digits and 4 hyphens.
        EXPECT_TRUE(created_id(app.call("create_matter", lease_matter)).size() == 36);
        EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
    }
    EXPECT_TRUE(fs::is_regular_file(odd / "quillmere.sqlite3"));
    EXPECT_TRUE(fs::is_regular_file(odd / "quillmere-events.sqlite3"));
    std::vector<std::string> outside;
    for (const auto& entry : fs::directory_iterator(dir.path())) outside.push_back(entry.path().filename().string());
    // The odd directory must be the sole entry; a misread path would have left something beside
    // it.
    EXPECT_EQ(outside, std::vector<std::string>{odd.filename().string()});
    HeadlessProcess again(odd);
    EXPECT_EQ(parse(again.call("list_matters").json).items().size(), 1u);
    EXPECT_EQ(again.wait_exit(), 0);
}

TEST(Headless, ACorruptEventStopsStartUpAndLeavesTheEventLogUntouched) {
    ScratchDir dir;
    {
        HeadlessProcess app(dir.path());
        created_id(app.call("create_matter", lease_matter));
        EXPECT_EQ(app.wait_exit(), 0);
    }
    const fs::path events = dir.path() / "quillmere-events.sqlite3";
    {
        auto pool =
            sqldb::Pool::connect(sqldb::Address(sqldb::SqliteAddress{events.string(), sqldb::SqliteMode::ReadWrite}));
        ASSERT_TRUE(pool);
        // Still valid JSON, but of an unknown type, and in every row, so the rebuild cannot get
        // past the first event.
        ASSERT_TRUE((*pool)->execute("UPDATE quillmere_events SET data = '{\"type\":\"noSuchEvent\"}'", {}));
        // Moves the change from the write-ahead log into the main file, whose bytes are compared
        // later; otherwise a later checkpoint could alter them.
        ASSERT_TRUE((*pool)->execute("PRAGMA wal_checkpoint(TRUNCATE)", {}));
    }
    const std::string before = read_file(events);

    HeadlessProcess app(dir.path());
    EXPECT_EQ(app.wait_exit(), 1);
    const std::string err = app.stderr_text();
    // The text stops before the cause, whose wording is left open.
    EXPECT_NE(err.find("Quillmere could not start:\n\ncould not rebuild the local index from the event log: "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("\n\nYour matters and conversations are still safe in the event log — only the searchable index "
                       "could not be rebuilt.\n\nYour event log was not changed."),
              std::string::npos)
        << err;
    EXPECT_EQ(read_file(events), before);
    // The failure is on record in the day's log file too.
    std::string log;
    // Both starts logged here, so all files are joined and it does not matter which one holds the
    // line.
    for (const auto& entry : fs::directory_iterator(dir.path() / "logs")) log += read_file(entry.path());
    EXPECT_NE(log.find("ERROR qlmr_lib: Quillmere failed to start error=could not rebuild the local index from the "
                       "event log: "),
              std::string::npos)
        << log;
}

TEST(Headless, DeletingTheReadModelRebuildsTheSameTables) {
    ScratchDir dir;
    {
        HeadlessProcess app(dir.path());
        const std::string id = created_id(app.call("create_matter", lease_matter));
        created_id(app.call(
            "create_matter",
            R"({"new":{"title":"Supply dispute","client":"Norrow plc","governingLaw":"SG","jurisdictions":["SG"]}})"));
        // Gives one matter a state that creation alone does not produce, so the rebuild has to
        // replay the closing as well.
        EXPECT_TRUE(app.call("close_matter", fmt::format(R"({{"matterId":"{}"}})", id)).ok);
        EXPECT_EQ(app.wait_exit(), 0);
    }
    // A later start folds any write-ahead log into the file, so compare after one more start.
    {
        HeadlessProcess settle(dir.path());
        EXPECT_EQ(settle.wait_exit(), 0);
    }
    const auto before = dump_read_model(dir.path());
    // Guards the final comparison: two empty dumps would be equal too.
    ASSERT_GT(before.size(), 11u);
    // The empty suffix is the database itself; the others are SQLite's companion files, which
    // belong to the deleted database and must go with it. Removing one that does not exist is no
    // error.
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(dir.path() / (std::string("quillmere.sqlite3") + suffix));

    HeadlessProcess app(dir.path());
    EXPECT_EQ(parse(app.call("list_matters").json).items().size(), 2u);
    EXPECT_EQ(app.wait_exit(), 0);
    // Taken after the exit, as `before` was, and equal line for line: tables, rows and their
    // order.
    EXPECT_EQ(dump_read_model(dir.path()), before);
}

}  // namespace
