/*
 * Brings up the window program, with GTK and the shell on the main thread and the backend's setup
 * on a thread of its own. Dispatch stands between them: it holds the page's commands until the
 * backend's state is posted back to the main loop, then passes them on. Closing the window ends
 * the main loop, after which the backend is closed, the log flushed and the process ended without
 * returning to main. restart() ends the process the same way once a successor has been spawned.
 */
#include "desktop/run.h"

#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app_shell/opener.h"
#include "commands/mod.h"
#include "desktop/desktop_app.h"
#include "desktop/document_files.h"
#include "desktop/document_pages.h"
#include "desktop/first_window.h"
#include "desktop/ui_table.h"
#include "lib/allocator.h"
#include "lib/quiet_trim.h"
#include "lib/setup.h"
#include "lib/shell_config.h"
#include "lib/shutdown.h"
#include "logging/logging.h"
#include "runtime/signal_stack.h"
#include "webshell/failure_dialog.h"
#include "webshell/main_thread.h"
#include "webshell/shell.h"
#include "webshell/updater_facility.h"

extern char** environ;

namespace qlmr::desktop {

namespace {

// This text lets inline styles through but not inline scripts, and 'wasm-unsafe-eval' admits
// compiling WebAssembly without admitting JavaScript's eval. A kind of load without a directive of
// its own, such as media, falls back to default-src.
constexpr std::string_view content_security_policy =
    "default-src 'self' qlmr: asset: https://asset.localhost; script-src 'self' 'wasm-unsafe-eval'; style-src "
    "'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data: asset: https://asset.localhost; "
    "connect-src 'self' qlmr: asset: https://asset.localhost";

constexpr std::string_view failure_title = "Quillmere failed to start";

// How often the program looks whether it has been quiet long enough to give memory back.
constexpr guint quiet_period_seconds = 5;

// Invocations that arrive before the backend stands wait here; both sides run on the main
// thread only.
class Dispatch {
public:
    explicit Dispatch(std::shared_ptr<const app_shell::AppHandle> app) : app_(std::move(app)) {}

    // Before ready() a known command is queued and true is returned, since its answer is still to
    // come; an unknown one gets false at once instead of waiting for the backend. The command's
    // text is copied into the queue because the view need not outlive this call.
    bool invoke(std::string_view command, jsonio::Value args, const webshell::Reply& reply) {
        webshell::expect_main_thread();
        trim_.touched();
        if (context_) {
            return commands::dispatch_command(*context_, command, std::move(args),
                                              [reply](commands::Answer answer) { reply.answer(std::move(answer)); });
        }
        const auto names = commands::command_names();
        if (std::find(names.begin(), names.end(), command) == names.end()) return false;
        waiting_.push_back(Waiting{std::string(command), std::move(args), reply});
        return true;
    }

    // Null until ready() has run, so callers have to check it.
    [[nodiscard]] std::shared_ptr<const AppState> state() const { return context_ ? context_->state : nullptr; }

    void ready(std::shared_ptr<const AppState> state) {
        webshell::expect_main_thread();
        context_ = commands::Context{.state = std::move(state), .app = app_};
        // context_ is already set, so each replayed call takes the dispatching branch, in arrival
        // order, instead of queueing again. The result can be ignored because only names found in
        // command_names() were queued.
        auto waiting = std::move(waiting_);
        for (auto& w : waiting) {
            (void)invoke(w.command, std::move(w.args), w.reply);
        }
    }

    // Once a quiet period, on the main thread.
    void tick() {
        webshell::expect_main_thread();
        const auto live = state();
        // Before the backend stands there is no state to ask, and the trimmer is told that no run
        // is live.
        trim_.tick(live && !live->live_runs->live().empty());
    }

private:
    struct Waiting {
        std::string command;
        jsonio::Value args;
        webshell::Reply reply;
    };
    std::shared_ptr<const app_shell::AppHandle> app_;
    std::optional<commands::Context> context_;
    std::vector<Waiting> waiting_;
    QuietTrim trim_{give_back_free_memory};
};

// Takes the first string member named `key` in the "updater" section; a missing section, a missing
// key or a value that is not a string gives an empty text.
std::string updater_setting(std::string_view key) {
    const auto& plugins = builtin_shell_config().plugins;
    for (const auto& facility : plugins.members()) {
        if (facility.key != "updater") continue;
        for (const auto& m : facility.value.members()) {
            if (m.key == key && m.value.kind() == jsonio::Value::Kind::String) return m.value.text();
        }
    }
    return {};
}

std::vector<std::string> updater_endpoints() {
    std::vector<std::string> out;
    for (const auto& facility : builtin_shell_config().plugins.members()) {
        if (facility.key != "updater") continue;
        for (const auto& m : facility.value.members()) {
            if (m.key != "endpoints") continue;
            for (const auto& item : m.value.items()) {
                if (item.kind() == jsonio::Value::Kind::String) out.push_back(item.text());
            }
        }
    }
    return out;
}

// Facilities in their fixed order: opener, updater, process, dialog.
std::vector<webshell::Facility> facilities() {
    webshell::updater::Config config;
    config.endpoints = updater_endpoints();
    config.pubkey = updater_setting("pubkey");
    config.current_version = builtin_shell_config().version;
    std::vector<webshell::Facility> out;
    out.push_back(webshell::opener_facility());
    out.push_back(webshell::updater_facility(webshell::updater_work(std::move(config))));
    out.push_back(webshell::process_facility());
    out.push_back(webshell::dialog_facility());
    return out;
}

// A new process of this program with the same arguments; this one then ends.
std::expected<void, std::string> restart(std::vector<std::string> argv) {
    // posix_spawn wants a null-terminated array of mutable char pointers. These point into `argv`,
    // which is taken by value and must stay unchanged until the call is made.
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    // The new process gets a session of its own, so signals sent to this one's terminal session do
    // not reach it.
    posix_spawnattr_t attr;
    if (::posix_spawnattr_init(&attr) != 0) return std::unexpected(std::string("the program could not be restarted"));
    (void)::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // /proc/self/exe names the running program's own file, whatever argv[0] or the working
    // directory says.
    const int rc = ::posix_spawn(&pid, "/proc/self/exe", nullptr, &attr, args.data(), environ);
    ::posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself, so errno is not consulted. Nothing has been
    // closed at this point, so after a failure this process carries on with its backend.
    if (rc != 0) {
        return std::unexpected("the program could not be restarted: " + std::system_category().message(rc));
    }
    // The new process waits for this one to let go of the data directory.
    close_backend();
    // _Exit below runs no destructors and flushes no stdio buffers, so what is still held is
    // written out here.
    logging::flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

// Without a display the backend still starts first, so that its own failure is what the
// user reads; only a backend that stands fails for want of a window.
[[noreturn]] void fail_without_display(const std::shared_ptr<const app_shell::AppHandle>& app) {
    const ShowFailureDialog to_stderr = [](const app_shell::AppHandle&, const std::string& text, StartupFailureKind) {
        // data() can serve as a C string here because failure_title views a whole literal.
        std::fprintf(stderr, "%s\n%s\n", failure_title.data(), text.c_str());
    };
    (void)setup_app(app, SetupOptions{.console = stdout, .show_failure = to_stderr});
    report_startup_failure(*app, "no display to show the window on", to_stderr);
}

}  // namespace

int run(int argc, char** argv) {
    webshell::prepare_environment();
    runtime::ensure_signal_stack();
    keep_large_blocks_for_reuse();
    stop_on_signals();
    // Copied before gtk_init_check, which may take GTK's own options out of argv; restart() is to
    // pass on the full command line.
    std::vector<std::string> arguments(argv, argv + argc);
    bool automation_flag = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") automation_flag = true;
    }
    // WebDriver sets the inspector server when it launches a browser; the flag alone is not enough.
    const bool automation = automation_flag && std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;

    // The shell exists only once GTK is up; events before that have no page to reach.
    auto shell_slot = std::make_shared<webshell::Shell*>(nullptr);
    auto app = std::make_shared<DesktopApp>(
        [shell_slot](std::string_view event, std::string_view payload) -> std::expected<void, std::string> {
            // Null until the shell exists, and for good on the path without a display; an event
            // sent then is dropped and counts as delivered.
            webshell::Shell* shell = *shell_slot;
            if (shell == nullptr) return {};
            return shell->emit(event, payload);
        });

    if (gtk_init_check(&argc, &argv) == FALSE) fail_without_display(app);
    g_set_application_name("Quillmere");

    auto dispatch = std::make_shared<Dispatch>(app);
    webshell::ShellOptions options;
    options.table = &ui_table();
    options.content_security_policy = std::string(content_security_policy);
    options.facilities = facilities();
    options.invoke = [dispatch](std::string_view command, jsonio::Value args, webshell::Reply reply) {
        return dispatch->invoke(command, std::move(args), reply);
    };
    options.not_found = [](std::string_view command) { return commands::command_not_found(command); };
    options.open_url = [](std::string_view url) { return app_shell::open_url_detached(url); };
    options.open_path = [](const std::filesystem::path& path) { return app_shell::open_path_detached(path); };
    options.restart = [arguments] { return restart(arguments); };
    options.run_blocking = [app](std::move_only_function<void()> work) { app->tasks().spawn(std::move(work)); };
    // The routes get a way to ask for the state, not the state itself, which does not exist until
    // ready() has run.
    options.file_routes.push_back(document_file_route([dispatch] { return dispatch->state(); }));
    options.file_routes.push_back(document_page_route([dispatch] { return dispatch->state(); }));
    options.asset_missed = [](std::string_view missing, std::string_view next) {
        logging::log(logging::Level::Debug, "app_shell::assets", "asset not found, trying the next candidate",
                     {{"path", std::string(missing)}, {"next", std::string(next)}});
    };
    options.web_process_ended = [](std::string_view reason) {
        logging::log(logging::Level::Error, "app_shell::window",
                     "the page's web process ended; the page is loaded again", {{"reason", std::string(reason)}});
    };
    options.quit_question = [dispatch]() -> std::optional<std::string> {
        auto state = dispatch->state();
        return state ? state->live_runs->quit_question() : std::nullopt;
    };
    options.automation = automation;
    options.application_name = builtin_shell_config().product_name;
    options.version = builtin_shell_config().version;
    auto shell = webshell::Shell::create(std::move(options));
    if (!shell) {
        std::fprintf(stderr, "quillmere: %s\n", shell.error().c_str());
        return 1;
    }
    // The slot is filled before the backend's thread is created, so that thread sees the pointer
    // without a lock. The shell is owned by this frame, which is left only through _Exit once the
    // thread runs, so the pointer stays valid for the thread and for the work it posts.
    webshell::Shell* shell_ptr = shell->get();
    *shell_slot = shell_ptr;

    // The backend starts beside the main loop, so that a failed start can show its dialog on
    // the main thread while this thread waits for it to close.
    const auto start = [app, dispatch, shell_ptr] {
        SetupOptions setup_options{
            .console = stdout,
            .show_failure =
                [](const app_shell::AppHandle& handle, const std::string& text, StartupFailureKind kind) {
                    // The window already open on this folder comes forward, beside the dialog.
                    if (auto dir = handle.app_data_dir(); dir && kind == StartupFailureKind::AlreadyRunning) {
                        (void)bring_first_window_forward(*dir);
                    }
                    webshell::show_error_dialog_and_wait(failure_title, text);
                },
        };
        auto state = setup_app(app, setup_options);
        // Reached only after setup, because listening is reserved for the process that holds the
        // folder's lock.
        if (auto dir = app->app_data_dir()) answer_later_launches(*dir, *shell_ptr);
        // Dispatch has no lock, so the state crosses to the main thread as a posted task. ready()
        // comes first there, so that the waiting commands have been passed on by the time the
        // window opens.
        webshell::post_to_main([dispatch, shell_ptr, state = std::move(state)]() mutable {
            dispatch->ready(std::move(state));
            shell_ptr->open_window();
        });
    };
    try {
        std::thread([start] {
            runtime::ensure_signal_stack();
            start();
        }).detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "quillmere: unable to start the backend's thread: %s\n", error.what());
        return 1;
    }

    // The timer holds a bare pointer, which `dispatch` in this frame keeps alive. The callback
    // runs on the main loop, the one place where tick() may be called.
    const guint quiet_timer = g_timeout_add_seconds(
        quiet_period_seconds,
        [](gpointer data) -> gboolean {
            static_cast<Dispatch*>(data)->tick();
            return G_SOURCE_CONTINUE;
        },
        dispatch.get());
    gtk_main();
    g_source_remove(quiet_timer);
    // The event-log file alone must hold the log once the window has closed.
    close_backend();
    logging::flush();
    std::fflush(stdout);
    std::_Exit(0);
}

}  // namespace qlmr::desktop
