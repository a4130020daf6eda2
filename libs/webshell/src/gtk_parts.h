// The GTK pieces of the shell, shared between its source files.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "webshell/facilities.h"
#include "webshell/shell.h"

namespace webshell::gtk {

// The top-level window holding the web view, sized and with its icon; shown.
[[nodiscard]] GtkWidget* create_window(const WindowConfig& config, GtkWidget* web_view);

struct DesktopHooks {
    std::function<GtkWindow*()> parent;  // null while there is no window
    std::function<std::expected<void, std::string>(std::string_view url)> open_url;
    std::function<std::expected<void, std::string>(const std::filesystem::path& path)> open_path;
    std::function<std::expected<void, std::string>()> restart;
    std::function<void(std::move_only_function<void()>)> run_blocking;
};

[[nodiscard]] std::unique_ptr<Desktop> make_desktop(DesktopHooks hooks);

}  // namespace webshell::gtk
