/*
 * Runs open_path_detached against shell scripts that pose as desktop launchers, and checks which
 * one starts, with which arguments, how it is detached, what failures report and that children are
 * reaped. The fixture narrows PATH to a scratch folder; add_launcher puts a script there, the
 * script leaves a "<name>.args" file under root_, and arguments_of polls for that file. The file
 * is the sole channel back from the launcher, so a test that uses one launcher name twice must
 * delete the old file first. PATH and the working directory belong to the whole process and are
 * put back in TearDown.
 */
#include "app_shell/opener.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_support/scratch_dir.h"

namespace app_shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fake launchers in a folder of their own, which is the whole PATH while a test runs. Each
// records its streams, whether it leads its own session, and its arguments.
class OpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        bin_ = root_ / "bin";
        fs::create_directories(bin_);
        fs::create_directories(root_ / "logs");
        // getenv returns null when PATH is unset; saved_path_ then stays empty and TearDown unsets
        // PATH instead of setting it to an empty text.
        if (const char* path = std::getenv("PATH")) saved_path_ = path;
        saved_cwd_ = fs::current_path();
        ::setenv("PATH", bin_.c_str(), 1);
    }

    void TearDown() override {
        if (saved_path_)
            ::setenv("PATH", saved_path_->c_str(), 1);
        else
            ::unsetenv("PATH");
        // Members are destroyed after TearDown, so the process has left the scratch folder by the
        // time scratch_ goes away.
        fs::current_path(saved_cwd_);
    }

    // The script sets its own PATH because the inherited one holds nothing but bin_, where
    // readlink and mv do not exist. It reads its streams before the braces redirect stdout, and
    // takes the sixth field of /proc/$$/stat as its session id. Writing to ".tmp" and renaming
    // matters: arguments_of takes the file's existence as proof that it is complete.
    void add_launcher(std::string_view name, bool executable = true) {
        const fs::path script = bin_ / name;
        const std::string out = (root_ / (std::string(name) + ".args")).string();
        // The stream is a temporary, so the script is flushed and closed at the end of this
        // statement, before it can be started.
        std::ofstream(script) << "#!/bin/sh\n"
                                 "PATH=/usr/bin:/bin\n"
                                 "f0=$(readlink /proc/$$/fd/0); f1=$(readlink /proc/$$/fd/1); "
                                 "f2=$(readlink /proc/$$/fd/2)\n"
                                 "read -r p c s pp pg sid rest < /proc/$$/stat\n"
                                 "{ echo \"$f0\"; echo \"$f1\"; echo \"$f2\"\n"
                                 "  if [ \"$sid\" = \"$$\" ]; then echo leader; else echo member; fi\n"
                                 "  for a in \"$@\"; do echo \"$a\"; done; } > '"
                              << out << ".tmp' && mv '" << out << ".tmp' '" << out << "'\n";
        // Without the execute bit the file is found but starting it fails with "Permission
        // denied", which differs from a launcher that is absent.
        fs::permissions(script, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    }

    // The launcher's arguments once it has run, or nullopt when it did not run within `wait`.
    std::optional<std::vector<std::string>> arguments_of(std::string_view name,
                                                         std::chrono::milliseconds wait = 5000ms) {
        const fs::path file = root_ / (std::string(name) + ".args");
        // Counts sleeps, not real time: a wait of 200ms means ten sleeps of 20ms and one last look
        // at the file before giving up.
        for (auto waited = 0ms; !fs::exists(file); waited += 20ms) {
            if (waited >= wait) return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        // Detached: no shared terminal or pipes, a session of its own.
        EXPECT_GE(lines.size(), 4u);
        // EXPECT_GE records a failure but carries on, so this return keeps the indexing below
        // within bounds.
        if (lines.size() < 4) return lines;
        EXPECT_EQ(lines[0], "/dev/null");
        EXPECT_EQ(lines[1], "/dev/null");
        EXPECT_EQ(lines[2], "/dev/null");
        EXPECT_EQ(lines[3], "leader");
        // Drops the three stream lines and the session line, leaving one entry per argument.
        return std::vector<std::string>(lines.begin() + 4, lines.end());
    }

    // Whether any child of this process is left unreaped.
    static bool has_zombie_child() {
        const std::string me = std::to_string(::getpid());
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::ifstream in(entry.path() / "stat");
            std::string line;
            // Many entries in /proc are not processes and have no readable stat, and a process can
            // vanish during the walk; both are skipped.
            if (!std::getline(in, line)) continue;
            // The command name sits in parentheses and may itself hold spaces or ')', so the
            // fields are split after the last one. "12 (a) b) Z 7" gives state "Z" and parent "7".
            const auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 1));
            std::string state;
            std::string ppid;
            rest >> state >> ppid;
            if (ppid == me && state == "Z") return true;
        }
        return false;
    }

    // Must stay declared before root_, whose initializer calls scratch_.path().
    test_support::ScratchDir scratch_{"qlmr-opener"};
    fs::path root_ = scratch_.path();
    fs::path bin_;
    std::optional<std::string> saved_path_;
    fs::path saved_cwd_;
};

struct Case {
    std::vector<std::string_view> executable;
    // Launchers put on PATH without the execute bit, which should be passed over.
    std::vector<std::string_view> not_executable;
    std::string_view expected_launcher;
    std::vector<std::string> expected_arguments;  // "P" stands for the path
};

const std::vector<Case>& launcher_cases() {
    static const std::vector<Case> cases = {
        {{"xdg-open"}, {}, "xdg-open", {"P"}},
        {{"gio"}, {}, "gio", {"open", "P"}},
        {{"gnome-open"}, {}, "gnome-open", {"P"}},
        {{"kde-open"}, {}, "kde-open", {"--", "P"}},
        {{"xdg-open", "gio", "kde-open"}, {}, "xdg-open", {"P"}},
        {{"gio", "kde-open"}, {"xdg-open"}, "gio", {"open", "P"}},
    };
    return cases;
}

TEST_F(OpenerTest, StartsTheFirstLauncherThatCanBeStarted) {
    const fs::path folder = root_ / "logs";
    for (const auto& c : launcher_cases()) {
        SCOPED_TRACE(c.expected_launcher);
        fs::remove_all(bin_);
        fs::create_directories(bin_);
        // One fixture serves the whole loop, so a file left by an earlier case would be taken for
        // a run in this one.
        for (auto name : {"xdg-open", "gio", "gnome-open", "kde-open"})
            fs::remove(root_ / (std::string(name) + ".args"));
        for (auto name : c.executable) add_launcher(name);
        for (auto name : c.not_executable) add_launcher(name, false);

        ASSERT_TRUE(open_path_detached(folder).has_value());
        std::vector<std::string> expected = c.expected_arguments;
        for (auto& a : expected) {
            if (a == "P") a = folder.string();
        }
        EXPECT_EQ(arguments_of(c.expected_launcher), expected);
        for (auto name : c.executable) {
            if (name != c.expected_launcher) {
                // Proving absence costs the full wait, hence 200ms here and not the default five
                // seconds.
                EXPECT_EQ(arguments_of(name, 200ms), std::nullopt) << name;
            }
        }
    }
}

TEST_F(OpenerTest, PathStartingWithDashIsNotTakenForAnOption) {
    fs::create_directories(root_ / "-logs");
    // "-logs" is relative, so it names the new folder only from within root_.
    fs::current_path(root_);
    struct DashCase {
        std::string_view launcher;
        std::vector<std::string> arguments;
    };
    for (const auto& c : std::vector<DashCase>{{"xdg-open", {"./-logs"}},
                                               {"gio", {"open", "./-logs"}},
                                               {"gnome-open", {"./-logs"}},
                                               {"kde-open", {"--", "-logs"}}}) {
        SCOPED_TRACE(c.launcher);
        // The ".args" files may stay here, since no launcher name occurs twice in the table.
        fs::remove_all(bin_);
        fs::create_directories(bin_);
        add_launcher(c.launcher);
        ASSERT_TRUE(open_path_detached("-logs").has_value());
        EXPECT_EQ(arguments_of(c.launcher), c.arguments);
    }
}

TEST_F(OpenerTest, FailsWithTheLastLaunchersSystemError) {
    // bin_ is still empty, so no launcher can be found.
    EXPECT_EQ(open_path_detached(root_ / "logs").error(), "No such file or directory (os error 2)");

    // kde-open is tried last, so its refusal is the one reported.
    add_launcher("kde-open", false);
    EXPECT_EQ(open_path_detached(root_ / "logs").error(), "Permission denied (os error 13)");
}

TEST_F(OpenerTest, MissingPathFailsBeforeAnyLauncher) {
    // A working launcher is present, so the silence checked at the end comes from the path and not
    // from an empty PATH.
    add_launcher("xdg-open");
    EXPECT_EQ(open_path_detached(root_ / "nowhere").error(), "No such file or directory (os error 2)");
    // The explicit length keeps the NUL inside the string (2 + 1 + 2 = 5 characters); without it
    // the text would end at "lo".
    EXPECT_EQ(open_path_detached(std::string("lo\0gs", 5)).error(), "Invalid argument (os error 22)");
    EXPECT_EQ(arguments_of("xdg-open", 300ms), std::nullopt);
}

TEST_F(OpenerTest, StartedLaunchersAreReaped) {
    add_launcher("xdg-open");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(open_path_detached(root_ / "logs").has_value());
    ASSERT_TRUE(arguments_of("xdg-open").has_value());
    bool zombie = true;
    // The script can still be exiting after its file appears, so the check is repeated for up to
    // 250 * 20ms, about five seconds.
    for (int tries = 0; tries < 250 && zombie; ++tries) {
        zombie = has_zombie_child();
        if (zombie) std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(zombie);
}

}  // namespace
}  // namespace app_shell
