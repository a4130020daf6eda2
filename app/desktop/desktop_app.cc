/*
 * Gives the backend its handle on the desktop program: the built-in configuration, the data
 * folder, event delivery and the opening of paths. The data folder is worked out anew on each
 * call, by a function that takes the environment's values as arguments and reads none itself.
 * Events go to the sink given at construction, which must hold a callable.
 */
#include "desktop/desktop_app.h"

#include <cstdlib>
#include <utility>

#include "app_shell/opener.h"
#include "lib/shell_config.h"

namespace qlmr::desktop {

namespace {

std::optional<std::string_view> env(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset. The view points into the environment itself, so
    // it must be used before that variable changes.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string_view(value);
}

}  // namespace

std::expected<std::filesystem::path, std::string> resolve_data_dir(std::optional<std::string_view> xdg_data_home,
                                                                   std::optional<std::string_view> home,
                                                                   std::string_view identifier) {
    // A relative XDG_DATA_HOME is invalid by the base-directory rules and is ignored.
    if (xdg_data_home && !xdg_data_home->empty() && xdg_data_home->front() == '/') {
        return std::filesystem::path(*xdg_data_home) / identifier;
    }
    // With XDG_DATA_HOME=data, HOME=/home/u and the identifier app, the relative value is passed
    // over and the result is /home/u/.local/share/app.
    if (home && !home->empty()) return std::filesystem::path(*home) / ".local" / "share" / identifier;
    return std::unexpected(std::string("no data folder: neither XDG_DATA_HOME nor HOME is set"));
}

DesktopApp::DesktopApp(EmitSink emit) : emit_(std::move(emit)) {}

const app_shell::ShellConfig& DesktopApp::config() const { return builtin_shell_config(); }

std::expected<std::filesystem::path, std::string> DesktopApp::app_data_dir() const {
    return resolve_data_dir(env("XDG_DATA_HOME"), env("HOME"), config().identifier);
}

std::expected<void, std::string> DesktopApp::emit(std::string_view event, std::string_view payload_json) const {
    return emit_(event, payload_json);
}

std::expected<void, std::string> DesktopApp::open_path(const std::filesystem::path& path) const {
    return app_shell::open_path_detached(path);
}

}  // namespace qlmr::desktop
