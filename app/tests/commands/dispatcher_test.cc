/*
 * Checks the command table from the outside: which names dispatch_command accepts, how it decodes
 * their arguments, and how an answer comes back through the responder. Most tests go through
 * invoke(), which parses the JSON arguments, dispatches, waits for the one answer and then for the
 * task to let go of the app handle. A context with a null state splits argument failures from the
 * rest, because a command whose arguments decode goes on to fail at its state check. The later
 * fixture supplies a real backend, so that answers also show what the bodies did to the state. The
 * name tests compare command_names() with a written list and with the UI client's source.
 */
#include "commands/mod.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "jsonio/value.h"
#include "support/backend.h"
#include "support/fake_app.h"

namespace qlmr::commands {
namespace {

using namespace std::chrono_literals;

// The valid id of the decoding cases, in lower case with hyphens. The same digits without hyphens
// are refused there, while the upper-case form is accepted.
constexpr std::string_view uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A text that does not parse is recorded as a non-fatal failure and replaced by a default value,
// so the calling test runs on but cannot pass.
[[nodiscard]] jsonio::Value json(std::string_view text) {
    auto value = jsonio::parse(text);
    if (!value) {
        ADD_FAILURE() << "bad test JSON: " << text;
        return {};
    }
    return *value;
}

// A task holds its own references to the state and the handle; they must be gone before the
// test drops the handle, or the handle's pool would be destroyed on one of its own threads.
template <class T>
void wait_released(const std::shared_ptr<T>& owner, long others) {
    // `owner` itself counts as one reference, so the goal is 1 + others. The loop gives up after
    // 2000 sleeps of 1 ms, about two seconds at the least, and the check below then reports the
    // references still held.
    for (int i = 0; i < 2000 && owner.use_count() > 1 + others; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(owner.use_count(), 1 + others);
}

// Dispatches one invocation and waits for its answer.
[[nodiscard]] Answer invoke(const Context& context, std::string_view name, const jsonio::Value& args) {
    std::promise<Answer> promise;
    auto future = promise.get_future();
    // The counter is shared because the responder is moved into the dispatch and may outlive this
    // call after a timeout. It then touches only what it owns, never this function's locals.
    auto calls = std::make_shared<std::atomic<int>>(0);
    // Taken before the dispatch, so it counts only the lasting owners. With the fixture's app_ and
    // the context holding the handle it is 2, and wait_released gets 1 as the number of others.
    const long app_owners = context.app.use_count();
    auto respond = [promise = std::move(promise), calls](Answer answer) mutable {
        // fetch_add returns the count before the addition, so only the first answer reaches the
        // promise. A second set_value would throw; here a second answer is merely counted, for the
        // check at the end.
        if (calls->fetch_add(1) == 0) promise.set_value(std::move(answer));
    };
    // The responder owns a promise and so can be moved but not copied; the dispatch has to take it
    // over as it is.
    const bool handled = dispatch_command(context, name, args, std::move(respond));
    EXPECT_TRUE(handled) << name;
    // An unhandled name drops the responder and with it the promise, so future.get() would throw a
    // broken promise error. Returning an error value here lets the caller's own comparison go on.
    if (!handled) return std::unexpected(std::string("<not handled>"));
    // The wait is bounded so that a command that keeps its responder without calling it fails this
    // test instead of hanging the run.
    if (future.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << name << " gave no answer";
        return std::unexpected(std::string("<no answer>"));
    }
    // This comes before the count is read: once the task has let go of the handle it has finished
    // with the responder too, so a second answer given just after the first is still counted.
    wait_released(context.app, app_owners - 1);
    EXPECT_EQ(calls->load(), 1) << name;
    return future.get();
}

[[nodiscard]] Answer invoke(const Context& context, std::string_view name, std::string_view args) {
    return invoke(context, name, json(args));
}

// Folds both outcomes into one string, so that a single comparison checks the kind of answer as
// well as its text, and a mismatch prints both.
[[nodiscard]] std::string answer_text(const Answer& answer) {
    return answer ? "ok: " + *answer : "error: " + answer.error();
}

// The state pointer is null, so no command here can work on stored data. Those that need the state
// can be followed only as far as their argument decoding and the check that comes after it.
class StatelessDispatch : public ::testing::Test {
protected:
    std::shared_ptr<testing::FakeApp> app_ = std::make_shared<testing::FakeApp>(std::nullopt);
    Context context_{nullptr, app_};
};

// The names differ from real ones only by case, a space or a hyphen, or are empty: the lookup must
// match exactly, with no trimming or folding.
TEST_F(StatelessDispatch, UnknownNamesAreNotHandledAndTheResponderIsDropped) {
    for (std::string_view name :
         {"", "no_such_command", "List_matters", "LIST_MATTERS", "list_matters ", " get_matter", "list-matters"}) {
        // The responder's closure holds a copy of this pointer. A use count of 1 right after the
        // dispatch shows that the closure was destroyed and not stored for later.
        auto sentinel = std::make_shared<int>(0);
        bool called = false;
        const bool handled =
            dispatch_command(context_, name, json("{}"), [sentinel, &called](Answer) { called = true; });
        EXPECT_FALSE(handled) << name;
        EXPECT_EQ(sentinel.use_count(), 1) << name;  // the responder is gone already
        EXPECT_FALSE(called) << name;
    }
    EXPECT_EQ(command_not_found("List_matters"), "command `List_matters` not found");
}

// The order is part of the check, so a new command has to be entered here at its place in the
// table, and both counts of 78 raised with it.
TEST(CommandNames, AllInTableOrderAndDistinct) {
    const std::vector<std::string_view> expected = {
        "list_matters",
        "get_matter",
        "create_matter",
        "edit_matter",
        "reopen_matter",
        "get_system_status",
        "check_update_fallback",
        "list_model_roles",
        "propose_routing",
        "reveal_logs",
        "list_activity",
        "close_matter",
        "get_close_question",
        "delete_matter",
        "attach_document",
        "attach_all_documents",
        "detach_document",
        "extract_document",
        "ocr_document",
        "list_documents",
        "get_document",
        "read_document_bytes",
        "locate_quote_in_runs",
        "find_in_runs",
        "trust_matter_directory",
        "list_matter_files",
        "list_matter_subfolders",
        "list_review_rows",
        "get_chat_thread",
        "send_chat_message",
        "get_chat_scope",
        "set_chat_scope",
        "get_deployment_settings",
        "set_model_tier",
        "set_provider_selection",
        "set_role_selection",
        "list_connectors",
        "add_connector",
        "remove_connector",
        "set_connector_enabled",
        "set_connector_token",
        "delete_connector_token",
        "list_connector_tools",
        "set_corpus_mode",
        "list_provider_key_states",
        "list_provider_models",
        "set_provider_key",
        "delete_provider_key",
        "create_workflow",
        "rename_workflow",
        "edit_workflow_body",
        "set_workflow_columns",
        "save_table_as_workflow",
        "start_table_from_workflow",
        "delete_workflow",
        "list_workflows",
        "get_workflow",
        "run_table",
        "stop_run",
        "create_table",
        "add_column",
        "remove_column",
        "list_tables",
        "get_grid",
        "export_table",
        "run_draft",
        "create_draft",
        "set_draft_brief",
        "set_draft_documents",
        "add_section",
        "remove_section",
        "edit_section",
        "edit_section_text",
        "delete_draft",
        "list_drafts",
        "get_draft_view",
        "render_draft",
        "export_draft",
    };
    // Checks the written list itself before it is used as the measure.
    ASSERT_EQ(expected.size(), 78U);
    const auto names = command_names();
    EXPECT_EQ(std::vector<std::string_view>(names.begin(), names.end()), expected);
    // A set drops repeated names, so the size stays at 78 only if no name occurs twice. The
    // comparison above could not show that if the list repeated the same name.
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 78U);
}

// The keys of the UI client's map of commands, one a line at two spaces' indent between
// "export interface Commands {" and the closing brace at the line's start.
[[nodiscard]] std::set<std::string> ui_command_keys(const std::filesystem::path& client) {
    // A file that cannot be opened yields an empty set and no error, which is why the caller
    // asserts first that the path exists.
    std::ifstream in(client);
    std::set<std::string> keys;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!inside) {
            // The whole line must be equal. If the heading is written in another way, no key is
            // collected and every backend command is then reported as missing from the UI.
            inside = line == "export interface Commands {";
            continue;
        }
        // Only a brace at the very start of a line ends the map; the indented closing braces of
        // nested types do not match.
        if (line == "}") break;
        if (!line.starts_with("  ")) continue;
        // For "  get_matter: {" the scan from index 2 stops at the colon, index 12, and the key is
        // the 10 characters between. On a more deeply indented line it stops at once, at index 2,
        // so fields of nested types are passed over. A name with a digit or a capital stops early,
        // is not followed by ": " and is left out.
        const auto end = line.find_first_not_of("abcdefghijklmnopqrstuvwxyz_", 2);
        if (end != 2 && end != std::string::npos && line.compare(end, 2, ": ") == 0)
            keys.insert(line.substr(2, end - 2));
    }
    return keys;
}

// Compares in both directions, name by name, so that a failure says which command is absent and on
// which side. The path is fixed when the test is built.
TEST(CommandNames, TheUiClientTypesEachBackendCommandAndNoOther) {
    const std::filesystem::path client = QLMR_UI_CLIENT_SOURCE;
    ASSERT_TRUE(std::filesystem::exists(client)) << client;
    const auto ui = ui_command_keys(client);
    const auto names = command_names();
    const std::set<std::string> backend(names.begin(), names.end());
    for (const auto& name : backend) EXPECT_TRUE(ui.contains(name)) << name << " is missing from the UI's Commands";
    for (const auto& name : ui) EXPECT_TRUE(backend.contains(name)) << name << " is no backend command";
}

// With an empty object, a command fails either on its first required key or, if it has none, on
// what this context does not supply. That there is exactly one answer is checked inside invoke().
TEST_F(StatelessDispatch, EveryNameIsHandledAndAnswersOnce) {
    for (std::string_view name : command_names()) {
        if (name == "check_update_fallback") continue;  // its body goes to the network
        auto answer = invoke(context_, name, "{}");
        EXPECT_FALSE(answer) << name << " answered " << *answer;  // no state, no keys, no data dir
    }
}

TEST_F(StatelessDispatch, QuoteCommandsNeedNoState) {
    // Either argument name is supplied; the unused one is an extra key, ignored.
    const std::string args =
        R"({"runs":["Clause 1 applies","Clause 2"],"quote":"clause 1 applies","needle":"2","x":[]})";
    // The quote is in lower case and the run begins with a capital, so the match ignores case. It
    // covers the whole first run: start 0, length 16.
    EXPECT_EQ(*invoke(context_, "locate_quote_in_runs", args),
              R"({"slices":[{"runIndex":0,"charStart":0,"charLen":16}]})");
    // The needle "2" occurs only in the second run, at index 7 of "Clause 2". Each match has its
    // own list of slices, hence the outer array.
    EXPECT_EQ(*invoke(context_, "find_in_runs", args), R"([{"slices":[{"runIndex":1,"charStart":7,"charLen":1}]}])");
}

// Fixes the order of the two checks. list_matters has no argument to fail on and so reaches the
// state check; get_matter without its key never gets that far.
TEST_F(StatelessDispatch, StateCommandsWithoutStateFailAfterTheirArguments) {
    EXPECT_EQ(answer_text(invoke(context_, "list_matters", "{}")),
              "error: invalid argument `state` of command `list_matters`: the application state is not available");
    // A bad key is reported before the missing state.
    EXPECT_EQ(answer_text(invoke(context_, "get_matter", "{}")),
              "error: invalid argument `matterId` of command `get_matter`: missing required key");
}

// Argument decoding over many commands. Without a state, arguments that decode end at the
// state check, which tells them apart from argument failures.
TEST_F(StatelessDispatch, ArgumentDecoding) {
    // In the cases below, this reason with the key `state` means that the arguments were accepted.
    // It is how a test without a backend shows success, for instance for an upper-case id or an
    // extra key inside `new`.
    const std::string no_state = "the application state is not available";
    const std::string id = std::string(uuid);
    struct Case {
        std::string_view command;
        std::string args;
        std::string key;  // the key named by the failure
        std::string why;
    };
    // Several cases come in pairs that differ in one detail, to mark where the limit lies. A
    // column may be given as an object or as an array of its four fields in order, but an array of
    // three is refused. An unknown field is ignored, whereas a repeated one is an error. A null
    // `tokenHeader` passes as if it were left out, but a null `matterId` does not.
    const std::vector<Case> cases = {
        {"get_matter", "{}", "matterId", "missing required key"},
        {"get_matter", "[]", "matterId", "missing required key"},  // not an object: no keys at all
        {"get_matter", "\"x\"", "matterId", "missing required key"},
        {"get_matter", R"({"matterId":"not-a-uuid"})", "matterId",
         R"(invalid value: string "not-a-uuid", expected a formatted UUID string)"},
        {"get_matter", R"({"matterId":"0f8fad5bd9cb469fa16570867728950e"})", "matterId",
         R"(invalid value: string "0f8fad5bd9cb469fa16570867728950e", expected a formatted UUID string)"},
        {"get_matter", R"({"matterId":7})", "matterId", "invalid type: integer `7`, expected a formatted UUID string"},
        {"get_matter", R"({"matterId":null})", "matterId", "invalid type: null, expected a formatted UUID string"},
        {"get_matter", R"({"matterid":")" + id + "\"}", "matterId", "missing required key"},  // case counts
        {"get_matter", R"({"matterId":")" + id + "\"}", "state", no_state},
        {"get_matter", R"({"matterId":"0F8FAD5B-D9CB-469F-A165-70867728950E"})", "state", no_state},
        // The first key in parameter order is named.
        {"edit_matter", R"({"details":5})", "matterId", "missing required key"},
        {"edit_matter", R"({"matterId":")" + id + R"(","details":5})", "details",
         "invalid type: integer `5`, expected struct MatterDetails"},
        {"create_matter", R"({"new":{"title":"t","client":"c","governingLaw":"gb-ew","jurisdictions":["GB-EW"]}})",
         "new",
         "unknown variant `gb-ew`, expected one of `IN`, `GB-EW`, `GB-SCT`, `GB-NIR`, `IE`, `US-DE`, "
         "`US-NY`, `SG`, `HK`, `AE-DIFC`, `AE-ADGM`, `MU`, `KY`, `VG`, `BM`, `JE`, `GG`, `AU`, `NZ`, `CA-ON`, "
         "`MY`, `ZA`"},
        {"create_matter", R"({"new":{"title":"t","client":"c","governingLaw":"IE"}})", "new",
         "missing field `jurisdictions`"},
        {"create_matter", R"({"new":{"title":"t","title":"u","client":"c","governingLaw":"IE","jurisdictions":[]}})",
         "new", "duplicate field `title`"},
        {"create_matter", R"({"new":{"title":"t","client":"c","governingLaw":"IE","jurisdictions":[],"x":1}})", "state",
         no_state},
        {"set_model_tier", R"({"tier":"Online"})", "tier",
         "unknown variant `Online`, expected one of `byok`, `desktopByok`, `online`, `serverManagedSingle`, "
         "`hosted`, `serverManagedTeam`"},
        {"set_model_tier", R"({"tier":"online"})", "state", no_state},
        {"set_corpus_mode", R"({"mode":"none "})", "mode",
         "unknown variant `none `, expected one of `quillmereCorpus`, `bringYourOwn`, `none`"},
        {"set_role_selection", R"({"role":"Drafting"})", "role",
         "unknown variant `Drafting`, expected one of `conversation`, `extraction`, `drafting`, `reading`, "
         "`analysis`, `review`"},
        {"set_role_selection", R"({"role":"drafting","selection":{"provider":"openai"}})", "selection",
         "missing field `model`"},
        {"set_provider_selection", R"({})", "selection", "missing required key"},
        {"set_provider_selection", R"({"selection":null})", "selection",
         "invalid type: null, expected struct ProviderSelection"},
        {"propose_routing", R"({"provider":"openai","intent":"cheap"})", "model", "missing required key"},
        {"propose_routing", R"({"provider":"openai","model":"m","intent":"cheap"})", "intent",
         "unknown variant `cheap`, expected one of `powerful`, `balanced`, `budget`"},
        {"propose_routing", R"({"provider":"openai","model":"m","intent":"budget"})", "state", no_state},
        {"set_connector_enabled", R"({"name":"docs","enabled":"true"})", "enabled",
         R"(invalid type: string "true", expected a boolean)"},
        {"add_connector", R"({"name":"docs","url":"https://x.test"})", "state", no_state},
        {"add_connector", R"({"name":"docs","url":"https://x.test","tokenHeader":null})", "state", no_state},
        {"add_connector", R"({"name":"docs","url":"https://x.test","tokenHeader":3})", "tokenHeader",
         "invalid type: integer `3`, expected a string"},
        {"set_chat_scope", R"({"matterId":")" + id + R"(","documentIds":[")" + id + R"(","x"]})", "documentIds",
         R"(invalid value: string "x", expected a formatted UUID string)"},
        {"set_chat_scope", R"({"matterId":")" + id + R"(","documentIds":{}})", "documentIds",
         "invalid type: map, expected a sequence"},
        {"add_column", R"({"tableId":")" + id + R"(","name":"n","prompt":"p","format":"yesno"})", "format",
         "unknown variant `yesno`, expected one of `text`, `yesNo`, `date`, `currency`"},
        {"export_table", R"({"tableId":")" + id + R"(","format":"pdf","path":"/tmp/x"})", "format",
         "unknown variant `pdf`, expected `csv` or `xlsx`"},
        {"export_table", R"({"tableId":")" + id + R"(","format":"xlsx","path":"/tmp/x"})", "state", no_state},
        {"set_workflow_columns",
         R"({"id":")" + id + R"(","columns":[{"id":")" + id + R"(","name":"a","format":"text"}]})", "columns",
         "missing field `prompt`"},
        {"set_workflow_columns",
         R"({"id":")" + id + R"(","columns":[{"id":")" + id + R"(","name":"a","prompt":"p","format":"bold"}]})",
         "columns", "unknown variant `bold`, expected one of `text`, `yesNo`, `date`, `currency`"},
        {"set_workflow_columns", R"({"id":")" + id + R"(","columns":[[")" + id + R"(","a","p"]]})", "columns",
         "invalid value: sequence, expected struct TabularColumn with 4 elements, found 3"},
        {"set_workflow_columns",
         R"({"id":")" + id + R"(","columns":[[")" + id + R"(","a","p","date"],{"id":")" + id +
             R"(","name":"b","prompt":"q","format":"text","extra":1}]})",
         "state", no_state},
        {"set_workflow_columns", R"({"id":")" + id + R"(","columns":[]})", "state", no_state},
        {"set_workflow_columns",
         R"({"id":")" + id + R"(","columns":[{"id":")" + id +
             R"(","name":"a","name":"b","prompt":"p","format":"text"}]})",
         "columns", "duplicate field `name`"},
        {"set_workflow_columns", R"({"id":")" + id + R"(","columns":[["x","a","p","text"]]})", "columns",
         R"(invalid value: string "x", expected a formatted UUID string)"},
        {"locate_quote_in_runs", R"({"runs":"abc","quote":"q"})", "runs",
         R"(invalid type: string "abc", expected a sequence)"},
        {"find_in_runs", R"({"runs":["a",1],"needle":"q"})", "runs", "invalid type: integer `1`, expected a string"},
        {"find_in_runs", R"({"runs":[]})", "needle", "missing required key"},
        {"edit_section", R"({"draftId":")" + id + R"(","sectionId":")" + id + R"(","title":"t"})", "brief",
         "missing required key"},
    };
    // A refused argument and the absent state are reported in the same form, so one pattern serves
    // for both: key `matterId` and reason "missing required key" give "error: invalid argument
    // `matterId` of command `get_matter`: missing required key".
    for (const auto& [command, args, key, why] : cases) {
        auto answer = invoke(context_, command, args);
        EXPECT_EQ(answer_text(answer),
                  "error: invalid argument `" + key + "` of command `" + std::string(command) + "`: " + why)
            << command << " " << args;
    }
}

// A 10 MB document id came back as a 10 MB error.
TEST_F(StatelessDispatch, AHugeRefusedArgumentIsQuotedByItsFirstBytesOnly) {
    // 10 * 1024 * 1024 is 10485760, the byte count the message must give after the first 64 bytes.
    // The count is that of the full value, not of the part quoted.
    const std::string huge(10 * 1024 * 1024, 'a');
    const Answer answer = invoke(context_, "get_document", R"({"documentId":")" + huge + R"("})");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "invalid argument `documentId` of command `get_document`: invalid value: string \"" +
                                  std::string(64, 'a') + "\"… (10485760 bytes), expected a formatted UUID string");
    // The name of an unknown command is cut at 64 bytes as well, but its message has the ellipsis
    // inside the quotes and gives no size.
    EXPECT_EQ(command_not_found(huge), "command `" + std::string(64, 'a') + "…` not found");
}

// Both commands fail for want of a state, which does not matter here: only the moment at which
// their responders run is tested. A responder called within dispatch_command would find `released`
// still false and time out, leaving met at 0. Two tasks run one after the other would leave it at
// 1, since the first never sees a second one answering.
TEST_F(StatelessDispatch, InvocationsRunAtOnceAndDispatchDoesNotWait) {
    std::mutex mutex;
    std::condition_variable changed;
    int answering = 0;
    bool released = false;
    int met = 0;
    int finished = 0;
    // Captures the locals by reference and is copied into both dispatches, so the test must not
    // return before both copies have finished.
    const auto responder = [&](Answer) {
        // The wait below gives up this lock while it blocks, which is what lets the second
        // responder in to raise `answering`.
        std::unique_lock lock(mutex);
        ++answering;
        changed.notify_all();
        // Both tasks must be answering at once, and only after both dispatches returned.
        if (changed.wait_for(lock, 10s, [&] { return answering == 2 && released; })) ++met;
        // Counted after a timeout too, so that the test thread gets its wake-up and can report the
        // failure by `met`.
        ++finished;
        changed.notify_all();
    };
    const long owners = app_.use_count();
    ASSERT_TRUE(dispatch_command(context_, "run_table", json(R"({"tableId":"0f8fad5b-d9cb-469f-a165-70867728950e"})"),
                                 responder));
    ASSERT_TRUE(dispatch_command(context_, "run_table", json(R"({"tableId":"0f8fad5b-d9cb-469f-a165-70867728950e"})"),
                                 responder));
    {
        // The flag is set under the mutex, so a responder cannot test it, find it false and then
        // miss the notification before it starts to wait.
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    {
        std::unique_lock lock(mutex);
        // Longer than two responder timeouts of 10 s in a row. If the tasks do not overlap,
        // `finished` still reaches 2 and it is the check of `met` that fails.
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return finished == 2; }));
        EXPECT_EQ(met, 2);
    }
    // `finished` is raised inside the responder, while the task may still hold the handle, so its
    // release has to be awaited separately.
    wait_released(app_, owners - 1);
}

// Bodies that take the state, through the real backend.
class BackendDispatch : public ::testing::Test {
protected:
    // Declared before the context, which is built from it. Members are destroyed in reverse order,
    // so the context drops its references before the backend goes.
    testing::TestBackend backend_;
    Context context_{backend_.shared_state(), backend_.shared_app()};
};

// Leaving out `selection` and passing null both clear a role's selection, whereas
// set_provider_selection refuses a call without the key. An optional argument must therefore reach
// the body as absent and not be turned into a decoding error.
TEST_F(BackendDispatch, OptionalSelectionReachesTheBodyRequiredOneDoesNot) {
    struct Case {
        std::string_view command;
        std::string_view args;
        std::string expected;
    };
    const std::string cleared = R"({"modelTier":"desktopByok","roleSelections":[],"corpusMode":"none"})";
    const std::string drafting = R"({"modelTier":"desktopByok","roleSelections":[{"role":"drafting",)"
                                 R"("selection":{"provider":"openai","model":"m"}}],"corpusMode":"none"})";
    // The cases are steps on one backend and depend on their order. The role is set again before
    // the null case, so that the settings read afterwards show that null cleared it and not that
    // it was already empty.
    const std::vector<Case> cases = {
        {"set_role_selection", R"({"role":"drafting","selection":{"provider":"openai","model":"m"}})", "ok: null"},
        {"get_deployment_settings", "{}", "ok: " + drafting},
        {"set_role_selection", R"({"role":"drafting"})", "ok: null"},
        {"get_deployment_settings", "{}", "ok: " + cleared},
        {"set_role_selection", R"({"role":"drafting","selection":{"provider":"openai","model":"m"}})", "ok: null"},
        {"set_role_selection", R"({"role":"drafting","selection":null})", "ok: null"},
        {"get_deployment_settings", "{}", "ok: " + cleared},
        {"set_provider_selection", R"({})",
         "error: invalid argument `selection` of command `set_provider_selection`: missing required key"},
        {"set_provider_selection", R"({"selection":{"provider":"openai","model":"m"}})", "ok: null"},
    };
    for (const auto& [command, args, expected] : cases) {
        EXPECT_EQ(answer_text(invoke(context_, command, args)), expected) << command << " " << args;
    }
}

TEST_F(BackendDispatch, MatterCommandsThroughTheTable) {
    // A matterId given to list_matters is an extra key.
    EXPECT_EQ(answer_text(invoke(context_, "list_matters", R"({"matterId":"0f8fad5b-d9cb-469f-a165-70867728950e"})")),
              "ok: []");
    // An argument failure sends nothing: no matter is created.
    EXPECT_EQ(answer_text(invoke(context_, "create_matter",
                                 R"({"new":{"title":"t","client":"c","governingLaw":"XX","jurisdictions":["IE"]}})"))
                  .substr(0, 56),
              "error: invalid argument `new` of command `create_matter`");
    // "XX" is not a governing law the decoder knows, so the call above stopped before its body;
    // the list must still be empty. The 56 characters compared there end with the command's name
    // and leave the reason out.
    EXPECT_EQ(answer_text(invoke(context_, "list_matters", "{}")), "ok: []");

    // The answer is JSON, so the new id arrives as a quoted string. It is parsed to get the bare
    // text, which is then used in the arguments and in the expected message.
    auto created = invoke(context_, "create_matter",
                          R"({"new":{"title":"Lease","client":"c","governingLaw":"IE","jurisdictions":["IE"]}})");
    ASSERT_TRUE(created) << created.error();
    auto id = jsonio::parse(*created);
    ASSERT_TRUE(id && id->kind() == jsonio::Value::Kind::String) << *created;
    const std::string args = R"({"matterId":")" + id->text() + "\"}";
    auto got = invoke(context_, "get_matter", args);
    ASSERT_TRUE(got) << got.error();
    // Only the title is looked for, so other fields of the matter can change without touching this
    // test.
    EXPECT_NE(got->find("\"title\":\"Lease\""), std::string::npos) << *got;

    EXPECT_EQ(answer_text(invoke(context_, "close_matter", args)), "ok: null");
    EXPECT_EQ(answer_text(invoke(context_, "delete_matter", args)), "ok: null");
    // The same arguments found the matter before the delete, so this error shows that the delete
    // took effect and not that the id was wrong.
    EXPECT_EQ(answer_text(invoke(context_, "get_matter", args)), "error: matter not found: " + id->text());
    // The id is given in upper case and reported in lower case: the message is written from the
    // decoded id, not from the text the caller sent.
    EXPECT_EQ(answer_text(invoke(context_, "get_matter", R"({"matterId":"0F8FAD5B-D9CB-469F-A165-70867728950E"})")),
              "error: matter not found: 0f8fad5b-d9cb-469f-a165-70867728950e");
}

}  // namespace
}  // namespace qlmr::commands
