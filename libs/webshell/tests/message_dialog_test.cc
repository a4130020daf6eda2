// The desktop's message dialog drawn by GTK on a display of its own: a question whose buttons
// say what they do, whose message follows what it tells of while it stays open, and whose
// answer reaches the caller once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../src/gtk_parts.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

// Fontconfig caches the fonts it matched for each new text drawn, for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

// POSIX leaves this declaration to the program; it passes the test's own environment on to Xvfb.
extern char** environ;

namespace webshell {
namespace {

using namespace std::chrono_literals;

// Xvfb on the first free display from :140, ended with the suite.
class Display {
public:
    // Tries the numbers up to 199 until a server is up. A number counts as taken when its socket
    // or its lock file exists. A server that does not open its socket in time is stopped, which
    // sets pid_ back to 0 and lets the loop try the next number. If none comes up, pid_ ends as 0
    // and up() is false.
    Display() {
        for (int number = 140; number < 200 && pid_ <= 0; ++number) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
            if (std::filesystem::exists(socket) ||
                std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
                continue;
            }
            name_ = ":" + std::to_string(number);
            std::vector<std::string> args{"Xvfb", name_, "-screen", "0", "800x600x24", "-nolisten", "tcp"};
            // These pointers lead into the strings of args, so args must stay unchanged until the
            // spawn has returned.
            std::vector<char*> argv;
            for (auto& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
            // A failed spawn leaves pid_ unspecified; 0 keeps the wait below from running and
            // stop() from signalling some other process.
            if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
            posix_spawn_file_actions_destroy(&actions);
            // The socket's appearance marks the server as ready. The wait also has a limit, so a
            // server that hangs cannot block the suite.
            const auto until = std::chrono::steady_clock::now() + 30s;
            while (pid_ > 0 && !std::filesystem::exists(socket) && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(20ms);
            }
            if (!std::filesystem::exists(socket)) stop();
        }
    }
    ~Display() { stop(); }
    // A copy would hold the same pid and end the server a second time.
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    [[nodiscard]] bool up() const { return pid_ > 0; }
    [[nodiscard]] const std::string& name() const { return name_; }

private:
    // Waiting for the child after the signal leaves no zombie behind. Clearing pid_ makes a
    // further call do nothing, so the destructor can follow a stop made by the constructor.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

    pid_t pid_ = 0;
    // Holds the last number tried, even when that server failed, so it means something only while
    // up() is true.
    std::string name_;
};

// The suite shares one display and one GTK set-up, while each test gets a desktop of its own. No
// main loop runs in the background: a dialog is redrawn, refreshed and closed as the test itself
// iterates the default context, which is what spin_until is for.
class MessageDialogs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // An early return from here on leaves gtk_ready_ false, and SetUp then skips the tests
        // instead of failing them.
        display_ = new Display();
        if (!display_->up()) return;
        ::setenv("DISPLAY", display_->name().c_str(), 1);
        // GTK, fontconfig and D-Bus keep what they set up for the process and never free it; a
        // first dialog drawn here sets it all up, so that the tests' own dialogs are checked.
#if defined(__SANITIZE_ADDRESS__)
        __lsan::ScopedDisabler kept_for_the_process;
#endif
        // GTK picks its display from DISPLAY, so the variable has to be set first. Unlike
        // gtk_init, this call reports a failure and does not end the process.
        gtk_ready_ = gtk_init_check(nullptr, nullptr) == TRUE;
        if (!gtk_ready_) return;
        GtkWidget* warm = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK_CANCEL,
                                                 "%s", "Warming up");
        gtk_widget_show(warm);
        spin_until([] { return open_dialog() != nullptr; });
        gtk_widget_destroy(warm);
        // Waits until the warm-up dialog is gone, or open_dialog could hand it to the first test.
        spin_until([] { return open_dialog() == nullptr; });
    }
    static void TearDownTestSuite() {
        // Ends the server GTK is connected to, so it has to wait until the suite's last test is
        // over.
        delete display_;
        display_ = nullptr;
    }
    void SetUp() override {
        if (!gtk_ready_) GTEST_SKIP() << "no display for GTK (Xvfb is installed by scripts/setup.sh)";
        // The dialogs get no parent window, and the remaining hooks stay empty because these tests
        // only show messages.
        desktop_ = gtk::make_desktop(gtk::DesktopHooks{.parent = [] { return static_cast<GtkWindow*>(nullptr); },
                                                       .open_url = {},
                                                       .open_path = {},
                                                       .restart = {},
                                                       .run_blocking = {}});
    }

    // Runs the main loop until `done` holds; false if it never does within the guard.
    static bool spin_until(const std::function<bool()>& done) {
        // The condition is tested before the first iteration, so one that already holds returns at
        // once. The iteration does not block, or a quiet loop would never get back to the time
        // check; the short sleep keeps the polling from using a whole core.
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // Looks the dialog up among GTK's toplevel windows, as the tests hold no pointer to the one
    // that show_message opens. Of several visible dialogs the last in the list wins, so a test
    // should have one open at a time. The result is null when there is none, is not owned by the
    // caller, and must not be used once the dialog has closed.
    static GtkMessageDialog* open_dialog() {
        GList* windows = gtk_window_list_toplevels();
        GtkMessageDialog* found = nullptr;
        for (GList* w = windows; w != nullptr; w = w->next) {
            if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
                found = GTK_MESSAGE_DIALOG(w->data);
            }
        }
        // Frees the list alone; the windows in it belong to GTK.
        g_list_free(windows);
        return found;
    }

    static std::string text_of(GtkMessageDialog* dialog) {
        gchar* text = nullptr;
        // Reading a string property gives a fresh copy, which has to be freed here.
        g_object_get(dialog, "text", &text, nullptr);
        std::string out = text != nullptr ? text : "";
        g_free(text);
        return out;
    }

    static GtkWidget* button(GtkMessageDialog* dialog, GtkResponseType response) {
        return gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    }

    // The labels of the declining and the confirming button.
    static std::vector<std::string> button_labels(GtkMessageDialog* dialog) {
        std::vector<std::string> out;
        for (const GtkResponseType response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK}) {
            GtkWidget* widget = button(dialog, response);
            // A missing button yields an empty label, so the comparison fails with readable output
            // instead of a crash on null.
            out.emplace_back(widget != nullptr && GTK_IS_BUTTON(widget) ? gtk_button_get_label(GTK_BUTTON(widget))
                                                                        : "");
        }
        return out;
    }

    static inline Display* display_ = nullptr;
    static inline bool gtk_ready_ = false;
    std::unique_ptr<Desktop> desktop_;
};

TEST_F(MessageDialogs, AQuestionSaysWhatItsButtonsDoAndFollowsWhatItTellsOf) {
    // The refresh callback reads this variable by reference, so assigning to it is how the test
    // changes what the dialog is told.
    std::optional<std::string> now = "A table run (288 of 480 cells left) is still going.";
    int asked = 0;
    // A list and not a single flag, so that a callback made twice shows up as a second element.
    std::vector<bool> answers;
    // The callbacks refer to locals of the test, so the dialog has to be closed before the test
    // returns.
    desktop_->show_message(MessageDialog{.title = "Quit?",
                                         .message = *now,
                                         .kind = MessageKind::Warning,
                                         .confirm = true,
                                         .confirm_label = "Quit anyway",
                                         .decline_label = "Keep working",
                                         .refresh =
                                             [&] {
                                                 ++asked;
                                                 return now;
                                             }},
                           [&](bool confirmed) { answers.push_back(confirmed); });
    ASSERT_TRUE(spin_until([] { return open_dialog() != nullptr; }));
    GtkMessageDialog* dialog = open_dialog();
    EXPECT_EQ(button_labels(dialog), (std::vector<std::string>{"Keep working", "Quit anyway"}));
    EXPECT_EQ(text_of(dialog), "A table run (288 of 480 cells left) is still going.");

    // The run answers while the question is open: the question says so.
    now = "A table run (272 of 480 cells left) is still going.";
    EXPECT_TRUE(spin_until([&] { return text_of(dialog) == *now; })) << text_of(dialog);
    // No answer of the refresh keeps what is shown.
    now = std::nullopt;
    for (int i = 0; i < 5; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(text_of(dialog), "A table run (272 of 480 cells left) is still going.");

    // Enter takes the default, which keeps working.
    GtkWidget* chosen = gtk_window_get_default_widget(GTK_WINDOW(dialog));
    EXPECT_EQ(chosen, button(dialog, GTK_RESPONSE_CANCEL));
    // Sends the response directly, without a key press; the check above ties Enter to this same
    // button.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(spin_until([] { return open_dialog() == nullptr; }));
    EXPECT_EQ(answers, std::vector<bool>{false});
    // The refresh went with the dialog: past two of its intervals, nothing writes to the
    // dialog that is gone (the sanitizer would stop the test) and nothing asks again.
    const int asked_before = asked;
    // A fresh text gives a refresh that outlived the dialog something new to write.
    now = "A table run (270 of 480 cells left) is still going.";
    const auto until = std::chrono::steady_clock::now() + 1200ms;
    // The loop has to keep turning here, since a leftover timer would fire only from the main
    // context.
    while (std::chrono::steady_clock::now() < until) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(asked, asked_before);
    EXPECT_EQ(answers.size(), 1U);
}

// Both rounds answer with OK and expect true. They differ in the labels: given ones appear as they
// are, while empty ones leave the standard pair, whose underscore marks the keyboard mnemonic.
TEST_F(MessageDialogs, QuitAnywayIsTheConfirmingAnswerAndPlainQuestionsKeepOkAndCancel) {
    struct Case {
        std::string confirm_label;
        std::string decline_label;
        std::vector<std::string> buttons;
    };
    for (const auto& [confirm_label, decline_label, buttons] : std::vector<Case>{
             {"Quit anyway", "Keep working", {"Keep working", "Quit anyway"}}, {"", "", {"_Cancel", "_OK"}}}) {
        std::vector<bool> answers;
        desktop_->show_message(MessageDialog{.title = "Quit?",
                                             .message = "Still going.",
                                             .kind = MessageKind::Warning,
                                             .confirm = true,
                                             .confirm_label = confirm_label,
                                             .decline_label = decline_label,
                                             .refresh = {}},
                               [&](bool confirmed) { answers.push_back(confirmed); });
        ASSERT_TRUE(spin_until([] { return open_dialog() != nullptr; }));
        GtkMessageDialog* dialog = open_dialog();
        EXPECT_EQ(button_labels(dialog), buttons);
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        // The old dialog must be gone before the next round, whose open_dialog could otherwise
        // find it.
        ASSERT_TRUE(spin_until([] { return open_dialog() == nullptr; }));
        EXPECT_EQ(answers, std::vector<bool>{true}) << confirm_label;
    }
}

}  // namespace
}  // namespace webshell
