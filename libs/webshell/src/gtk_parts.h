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

// Whether GL would be drawn by the processor: asked for (LIBGL_ALWAYS_SOFTWARE, a software
// Gallium driver) or no render node of a graphics card to draw on.
[[nodiscard]] bool software_renderer();

}  // namespace webshell::gtk
