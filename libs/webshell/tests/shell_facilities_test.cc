/*
 * Runs the shell's built-in commands against a fake desktop and compares the JSON that the page
 * would get. A command name is looked up with find_facility_command(), its handler is called with
 * the desktop, the parsed arguments and a Reply, and the answer is caught in a string. FakeDesktop
 * calls back at once, so the answer is there when the handler returns, and the tests then look at
 * what the desktop was asked to do. The updater test puts lambdas in place of check, download and
 * install and keeps one facility throughout, because update ids and downloads carry over from call
 * to call.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "jsonio/value.h"
#include "webshell/facilities.h"
#include "webshell/updater_facility.h"

namespace webshell {
namespace {

// Records what the facilities asked of the desktop; dialogs answer as told, blocking work runs
// at once.
class FakeDesktop final : public Desktop {
public:
    std::vector<std::string> opened;
    std::vector<std::filesystem::path> revealed;
    std::vector<MessageDialog> messages;
    std::vector<FileDialog> file_dialogs;
    int restarts = 0;
    // Passed to the callback of every message dialog, including one that offers no choice.
    bool confirm_answer = true;
    // Handed to the callback of both open and save dialogs. Without a value it stands for a
    // cancelled dialog.
    ChosenPaths chosen;

    std::expected<void, std::string> open_url(std::string_view url) override {
        opened.emplace_back(url);
        return {};
    }
    std::expected<void, std::string> reveal_item(const std::filesystem::path& path) override {
        revealed.push_back(path);
        return {};
    }
    // The dialog is recorded first and done runs before this returns, so a test can check both the
    // request and the answer right after the call.
    void show_message(MessageDialog dialog, std::move_only_function<void(bool)> done) override {
        messages.push_back(dialog);
        done(confirm_answer);
    }
    void choose_files(FileDialog dialog, std::move_only_function<void(ChosenPaths)> done) override {
        file_dialogs.push_back(dialog);
        done(chosen);
    }
    // Counts the attempt and reports a failure, which gives the test an error to find in the
    // reply.
    std::expected<void, std::string> restart() override {
        ++restarts;
        return std::unexpected(std::string("restart failed"));
    }
    // Running the work inline keeps the tests on one thread. On another thread, call() could read
    // the answer before it was written.
    void run_blocking(std::move_only_function<void()> work) override { work(); }
};

class Facilities : public ::testing::Test {
protected:
    // Adding the facilities one by one lets them be moved in, where an initializer list would have
    // to copy them.
    std::vector<Facility> facilities = [] {
        std::vector<Facility> out;
        out.push_back(opener_facility());
        out.push_back(process_facility());
        out.push_back(dialog_facility());
        return out;
    }();
    FakeDesktop desktop;

    // The reply JSON of one invocation; the facility must answer before returning here.
    std::string call(std::string_view command, std::string_view args_json = "{}") {
        auto args = jsonio::parse(args_json);
        EXPECT_TRUE(args) << args_json;
        std::optional<std::string> out;
        {
            // The inner scope ends this Reply before out is read. If the handler gives no answer
            // and keeps no copy, the test sees the error that Reply sends by itself; "<no answer>"
            // is left for the case that a copy is still alive.
            Reply reply([&](std::string json) { out = std::move(json); });
            auto found = find_facility_command(facilities, command);
            if (!found) {
                reply.error(found.error());
            } else {
                (*found)->handler(desktop, *args, reply);
            }
        }
        return out.value_or("<no answer>");
    }
};

// A command is found only under its exact full name. The refused names cover commands that are not
// granted, a different case, a missing or empty part, an extra separator and a missing prefix. The
// message repeats the name as it was asked for.
TEST_F(Facilities, OnlyGrantedCommandsAreFound) {
    for (std::string_view granted :
         {"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir", "plugin:process|restart",
          "plugin:dialog|message", "plugin:dialog|confirm", "plugin:dialog|open", "plugin:dialog|save"}) {
        EXPECT_TRUE(find_facility_command(facilities, granted)) << granted;
    }
    for (std::string_view refused :
         {"plugin:process|exit", "plugin:opener|open_path", "plugin:shell|execute", "plugin:dialog|Message",
          "plugin:dialog", "plugin:|message", "plugin:dialog|message|x", "dialog|message", "plugin:fs|read_file",
          "plugin:window|set_title", "list_matters"}) {
        auto found = find_facility_command(facilities, refused);
        ASSERT_FALSE(found) << refused;
        EXPECT_EQ(found.error(), "command `" + std::string(refused) + "` not allowed");
    }
    EXPECT_EQ(call("plugin:process|exit"), R"({"error":"command `plugin:process|exit` not allowed"})");
    // The refused exit command did not end up at restart, the one granted command of the same
    // plugin.
    EXPECT_EQ(desktop.restarts, 0);
}

// The scheme decides whether an address is opened, so a bare path is refused just like file: and
// javascript: addresses. Refused calls must not reach the desktop.
TEST_F(Facilities, OpenerOpensOnlyAddressesInItsScope) {
    EXPECT_EQ(call("plugin:opener|open_url", R"({"url":"https://example.org/x"})"), R"({"ok":null})");
    EXPECT_EQ(call("plugin:opener|open_url", R"({"url":"mailto:a@example.org"})"), R"({"ok":null})");
    // The third literal needs the delimiter j because its text contains a closing parenthesis
    // followed by a quote, which would end a plain raw string.
    for (std::string_view args :
         {R"({"url":"file:///etc/passwd"})", R"({"url":"/usr/bin/xterm"})", R"j({"url":"javascript:alert(1)"})j"}) {
        EXPECT_EQ(
            call("plugin:opener|open_url", args),
            R"({"error":"the address may not be opened: only http, https, mailto and tel addresses are allowed"})")
            << args;
    }
    EXPECT_EQ(call("plugin:opener|open_url", "{}"),
              R"({"error":"invalid argument `url` of command `plugin:opener|open_url`: missing required key"})");
    // Exactly the two accepted addresses; neither the refused ones nor the call without a url left
    // a trace.
    EXPECT_EQ(desktop.opened, (std::vector<std::string>{"https://example.org/x", "mailto:a@example.org"}));

    EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", R"({"path":"/tmp/a.pdf"})"), R"({"ok":null})");
    EXPECT_NE(call("plugin:opener|reveal_item_in_dir", R"({"path":"a.pdf"})").find("expected an absolute path"),
              std::string::npos);
    // Only the absolute path got through. The relative one was refused before the desktop was
    // asked.
    EXPECT_EQ(desktop.revealed, (std::vector<std::filesystem::path>{"/tmp/a.pdf"}));
}

// A message is answered with null although the fake desktop passes true to its callback, while
// confirm returns the boolean itself.
TEST_F(Facilities, DialogsAnswerWithTheUsersChoice) {
    EXPECT_EQ(call("plugin:dialog|message", R"({"message":"Saved","title":"Quillmere","kind":"warning"})"),
              R"({"ok":null})");
    desktop.confirm_answer = false;
    EXPECT_EQ(call("plugin:dialog|confirm", R"({"message":"Delete?"})"), R"({"ok":false})");
    desktop.confirm_answer = true;
    EXPECT_EQ(call("plugin:dialog|confirm", R"({"message":"Delete?"})"), R"({"ok":true})");
    // One message and two confirms, recorded in the order of the calls.
    ASSERT_EQ(desktop.messages.size(), 3u);
    EXPECT_EQ(desktop.messages[0].kind, MessageKind::Warning);
    EXPECT_EQ(desktop.messages[0].title, "Quillmere");
    EXPECT_FALSE(desktop.messages[0].confirm);
    EXPECT_TRUE(desktop.messages[1].confirm);
    EXPECT_EQ(call("plugin:dialog|message", R"({"title":"x"})"),
              R"({"error":"invalid argument `message` of command `plugin:dialog|message`: missing required key"})");

    // The same two paths are chosen in the next three calls, so the shape of the reply depends on
    // the arguments alone: an array with "multiple", otherwise just the first path as a string,
    // for a directory as well as for save.
    desktop.chosen = std::vector<std::string>{"/home/u/a.pdf", "/home/u/b.pdf"};
    EXPECT_EQ(call("plugin:dialog|open", R"({"multiple":true,"filters":[{"name":"PDF","extensions":["pdf"]}]})"),
              R"({"ok":["/home/u/a.pdf","/home/u/b.pdf"]})");
    EXPECT_EQ(call("plugin:dialog|open", R"({"directory":true,"defaultPath":"/home/u"})"), R"({"ok":"/home/u/a.pdf"})");
    EXPECT_EQ(call("plugin:dialog|save", R"({"defaultPath":"/home/u/table.csv","title":"Export"})"),
              R"({"ok":"/home/u/a.pdf"})");
    // With nothing chosen, open and save both answer null, so the page can tell a cancelled dialog
    // from an error.
    desktop.chosen.reset();
    EXPECT_EQ(call("plugin:dialog|open", "{}"), R"({"ok":null})");
    EXPECT_EQ(call("plugin:dialog|save", "{}"), R"({"ok":null})");
    // Five dialogs in call order: open several, open a directory, save, and the two that were
    // cancelled. The indexes below follow that order.
    ASSERT_EQ(desktop.file_dialogs.size(), 5u);
    EXPECT_EQ(desktop.file_dialogs[0].filters.size(), 1u);
    EXPECT_TRUE(desktop.file_dialogs[1].directory);
    EXPECT_EQ(desktop.file_dialogs[1].default_path, "/home/u");
    EXPECT_TRUE(desktop.file_dialogs[2].save);
    EXPECT_EQ(desktop.file_dialogs[2].title, "Export");

    // An argument of the wrong type is an error that names it and is not replaced by a default.
    // The filter in the next call is refused because it has no extensions.
    EXPECT_NE(call("plugin:dialog|open", R"({"multiple":"yes"})").find("`multiple`"), std::string::npos);
    EXPECT_NE(call("plugin:dialog|open", R"({"filters":[{"name":"PDF"}]})").find("`filters`"), std::string::npos);
}

// A restart that fails still has to answer, or the page would wait for a process that is not going
// away.
TEST_F(Facilities, RestartFailureIsAnswered) {
    EXPECT_EQ(call("plugin:process|restart"), R"({"error":"restart failed"})");
    EXPECT_EQ(desktop.restarts, 1);
}

// Follows offers through their life. A check hands out a new id, a download attaches the package
// to that id, and an install needs the package and uses the offer up. The ids count on from 1 and
// are not reused, so the second check gives 2 although the first offer is gone.
TEST(UpdaterFacility, ChecksDownloadsAndInstallsTheOfferedUpdate) {
    int downloads = 0;
    std::vector<std::string> installed;
    UpdaterWork work{
        .check =
            [] {
                return std::expected<std::optional<updater::Update>, std::string>(
                    updater::Update{.version = "0.2.0",
                                    .current_version = "0.1.0",
                                    .date = std::nullopt,
                                    .body = "notes",
                                    .url = "https://u.example/p",
                                    .signature = "sig"});
            },
        .download = [&](const updater::Update&) -> std::expected<std::string, std::string> {
            // Counts the downloads, so the test can tell that each package was fetched once.
            ++downloads;
            return std::string("package bytes");
        },
        .install = [&](const updater::Update& update, std::string_view package) -> std::expected<void, std::string> {
            // Joins version and package, which shows that install got the offer together with the
            // bytes downloaded for it.
            installed.push_back(update.version + ":" + std::string(package));
            return {};
        },
    };
    std::vector<Facility> facilities;
    facilities.push_back(updater_facility(std::move(work)));
    FakeDesktop desktop;
    // Works like call() of the fixture above, but on the local facility, whose offers have to last
    // from one call to the next.
    auto call = [&](std::string_view command, std::string_view args) {
        std::optional<std::string> out;
        {
            Reply reply([&](std::string json) { out = std::move(json); });
            auto found = find_facility_command(facilities, command);
            EXPECT_TRUE(found) << command;
            if (found) (*found)->handler(desktop, *jsonio::parse(args), reply);
        }
        return out.value_or("<no answer>");
    };

    EXPECT_EQ(call("plugin:updater|check", "{}"),
              R"({"ok":{"rid":1,"currentVersion":"0.1.0","version":"0.2.0","date":null,"body":"notes"}})");
    // Id 1 is known here but has no package yet, which gives a different error from an unknown id.
    EXPECT_EQ(call("plugin:updater|install", R"({"rid":1})"), R"({"error":"the update has not been downloaded yet"})");
    EXPECT_EQ(call("plugin:updater|download", R"({"rid":1})"), R"({"ok":null})");
    EXPECT_EQ(call("plugin:updater|install", R"({"rid":1})"), R"({"ok":null})");
    // Installed offers are gone.
    EXPECT_EQ(call("plugin:updater|install", R"({"rid":1})"), R"({"error":"no such update was offered by a check"})");
    // The first 14 characters end right after the id, so this compares the number and leaves the
    // rest of the offer aside.
    EXPECT_EQ(call("plugin:updater|check", "{}").substr(0, 14), R"({"ok":{"rid":2)");
    // Does both steps in one call, so no separate download comes before it.
    EXPECT_EQ(call("plugin:updater|download_and_install", R"({"rid":2})"), R"({"ok":null})");
    // The id must be a number; the string "2" is refused and not converted.
    EXPECT_EQ(call("plugin:updater|download", R"({"rid":"2"})"),
              R"({"error":"invalid argument `rid` of command `plugin:updater|download`: expected an update id"})");
    // One download for id 1 and one for id 2. The refused call with the string id did not start a
    // third.
    EXPECT_EQ(downloads, 2);
    EXPECT_EQ(installed, (std::vector<std::string>{"0.2.0:package bytes", "0.2.0:package bytes"}));

    // Only the four newest offers are kept, however often the page checks.
    for (int i = 0; i < 5; ++i) call("plugin:updater|check", "{}");  // rids 3 to 7
    // The five checks leave ids 4 to 7, so 3 is unknown. Id 4 is the oldest one kept: its error
    // speaks of a missing download and not of an unknown offer.
    EXPECT_EQ(call("plugin:updater|download", R"({"rid":3})"), R"({"error":"no such update was offered by a check"})");
    EXPECT_EQ(call("plugin:updater|install", R"({"rid":4})"), R"({"error":"the update has not been downloaded yet"})");
    EXPECT_EQ(call("plugin:updater|download", R"({"rid":7})"), R"({"ok":null})");
}

}  // namespace
}  // namespace webshell
