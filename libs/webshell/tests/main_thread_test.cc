// A GTK or WebKit call made from a worker thread ends a test build at once, naming the caller,
// instead of corrupting their state unseen.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../src/gtk_parts.h"
#include "webshell/main_thread.h"
#include "webshell/shell.h"

namespace webshell {
namespace {

std::unique_ptr<Desktop> desktop() {
    return gtk::make_desktop(gtk::DesktopHooks{.parent = [] { return static_cast<GtkWindow*>(nullptr); },
                                               .open_url = {},
                                               .open_path = {},
                                               .restart = {},
                                               .run_blocking = {}});
}

void on_a_worker(const std::function<void()>& call) { std::thread(call).join(); }

TEST(MainThread, AGtkOrWebKitCallFromAWorkerEndsATestBuildNamingTheCaller) {
#ifdef NDEBUG
    GTEST_SKIP() << "only a build with assertions checks";
#endif
    struct Case {
        std::string name;
        std::function<void()> call;
        std::string named;  // in the line the process ends with
    };
    const std::vector<Case> cases = {
        {"a message", [] { desktop()->show_message(MessageDialog{}, [](bool) {}); }, "show_message"},
        {"a file dialog", [] { desktop()->choose_files(FileDialog{}, [](ChosenPaths) {}); }, "choose_files"},
        {"a folder shown", [] { (void)desktop()->reveal_item("/"); }, "reveal_item"},
        {"the shell", [] { (void)Shell::create(ShellOptions{}); }, "create"},
        {"the window", [] { (void)gtk::create_window(WindowConfig{}, nullptr); }, "create_window"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(on_a_worker(c.call), c.named + ".*touches GTK or WebKit off the main thread");
    }
}

}  // namespace
}  // namespace webshell
