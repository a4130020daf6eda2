// The desktop window over GTK 3 and WebKitGTK 4.1: one window "main" whose web view shows the
// embedded pages from the "qlmr" scheme (and, beneath the file routes' prefixes, the files the
// program streams to those pages), the bridge through which those pages (and only they)
// reach the facilities and the program's commands, and the events sent back to the page.
//
// Create the shell and open its window on the GTK main thread, after gtk_init_check
// succeeded; `emit` and `post_to_main` may be called from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jsonio/value.h"
#include "webshell/assets.h"
#include "webshell/facilities.h"
#include "webshell/files.h"
#include "webshell/reply.h"

namespace webshell {

// Receives every invocation that is not a facility's; false when the command is unknown.
using InvokeHandler = std::function<bool(std::string_view command, jsonio::Value args, Reply reply)>;

struct WindowConfig {
    std::string label = "main";
    std::string title = "Quillmere";
    int width = 1280;
    int height = 800;
    int min_width = 768;
    int min_height = 600;
};

struct ShellOptions {
    WindowConfig window;
    const EmbeddedTable* table = nullptr;
    std::string content_security_policy;
    std::vector<Facility> facilities;  // in registration order; their page scripts run in this order
    InvokeHandler invoke;
    std::function<std::string(std::string_view command)> not_found;  // the error for an unknown command
    std::function<std::expected<void, std::string>(std::string_view url)> open_url;
    std::function<std::expected<void, std::string>(const std::filesystem::path& path)> open_path;
    std::function<std::expected<void, std::string>()> restart;
    std::function<void(std::move_only_function<void()>)> run_blocking;
    std::vector<FileRoute> file_routes;  // looked at before the embedded files
    MissLog asset_missed;                // each embedded file a request did not find, with the next candidate
    // WebDriver may drive the window (only when the program was launched for it).
    bool automation = false;
    // The page's web process ended (a crash, its memory limit): told the reason before the
    // page is loaded again. All state lives in the backend, so the reloaded page shows it all.
    std::function<void(std::string_view reason)> web_process_ended;
    // Asked when the window is closed: a question makes closing wait for the user's yes.
    std::function<std::optional<std::string>()> quit_question;
    std::string application_name = "Quillmere";
    std::string version = "0.1.0";
};

// Sets up what the web process inherits from the program's environment: where GL is drawn
// by the processor (asked for, a software Gallium driver, or no render node), the page is
// painted on the processor too, since painting through software GL held a few hundred
// megabytes of textures in the web process for nothing. Call first in main, before any other
// thread starts; a choice already made in the environment is kept.
void prepare_environment();

class Shell {
public:
    [[nodiscard]] static std::expected<std::unique_ptr<Shell>, std::string> create(ShellOptions options);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Creates the window and loads the start page; later calls do nothing.
    void open_window();

    // Brings the window to the front (from any thread).
    void present() const;

    // Delivers the event to the page's listeners on the main thread; dropped while no page of
    // ours is shown. Fails only when the payload is not JSON.
    [[nodiscard]] std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) const;

private:
    struct Impl;
    explicit Shell(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

// Queues `work` on the GTK main loop; it never runs on the calling thread, even the main one.
void post_to_main(std::move_only_function<void()> work);

}  // namespace webshell
