/*
 * Builds the application window around a web view, draws its icon in code and decides whether
 * WebKit should paint on the CPU. The decision goes to WebKit through an environment variable, so
 * prepare_environment has to run before the web process starts. create_window belongs on the main
 * thread.
 */
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "gtk_parts.h"
#include "webshell/main_thread.h"

namespace webshell::gtk {

namespace {

constexpr int icon_size = 32;

// A white "Q" on a rounded square of quill blue, drawn once into 32×32 RGBA (4,096 bytes).
const std::array<std::uint8_t, icon_size * icon_size * 4>& icon_pixels() {
    static const auto pixels = [] {
        // Starts zeroed, so pixels skipped below keep alpha 0.
        std::array<std::uint8_t, icon_size * icon_size * 4> out{};
        for (int y = 0; y < icon_size; ++y) {
            for (int x = 0; x < icon_size; ++x) {
                const double cx = x + 0.5;
                const double cy = y + 0.5;
                // Rounded square: corners of radius 6.
                const double qx = std::max(std::abs(cx - 16.0) - 10.0, 0.0);
                const double qy = std::max(std::abs(cy - 16.0) - 10.0, 0.0);
                // Distance from a 20 by 20 core square. Pixel (0, 0) has qx = qy = 5.5, a distance
                // of about 7.8, and is outside; pixel (0, 16) has 5.5 and 0 and is inside.
                const bool inside = std::hypot(qx, qy) <= 6.0;
                const double ring = std::hypot(cx - 16.0, cy - 15.0);
                const bool letter_ring = ring >= 6.0 && ring <= 9.0;
                // The tail: a short stroke down and right from the ring.
                const double along = (cx - 19.0) + (cy - 18.0);
                // Both diagonal measures lack the division by the square root of 2, so an along of
                // 11 is about 7.8 pixels.
                const double across = (cx - 19.0) - (cy - 18.0);
                const bool tail = along >= 0.0 && along <= 11.0 && std::abs(across) <= 2.0;
                auto* px = &out[static_cast<std::size_t>((y * icon_size + x) * 4)];
                if (!inside) continue;  // transparent
                if (letter_ring || tail) {
                    px[0] = 0xFF, px[1] = 0xFF, px[2] = 0xFF;
                } else {
                    px[0] = 0x2E, px[1] = 0x4A, px[2] = 0x8F;
                }
                px[3] = 0xFF;
            }
        }
        return out;
    }();
    return pixels;
}

GdkPixbuf* icon_pixbuf() {
    // The pixbuf points at these bytes without copying them and gets no destroy function, so they
    // must be static.
    const auto& pixels = icon_pixels();
    return gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon_size, icon_size, icon_size * 4,
                                    nullptr, nullptr);
}

}  // namespace

GtkWidget* create_window(const WindowConfig& config, GtkWidget* web_view) {
    // Comes before the first GTK call, so a build with assertions stops before GTK's state is
    // touched.
    expect_main_thread();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_widget_set_name(window, config.label.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    // The minimum is the web view's, so it holds for the inner size whatever the decorations.
    gtk_widget_set_size_request(web_view, config.min_width, config.min_height);
    GdkPixbuf* icon = icon_pixbuf();
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    // The window holds its own reference to the icon.
    g_object_unref(icon);
    gtk_container_add(GTK_CONTAINER(window), web_view);
    gtk_widget_show_all(window);
    return window;
}

// An explicit request for software drawing wins over the device search. LIBGL_ALWAYS_SOFTWARE set
// to 0 or false counts as no request. If /dev/dri is missing or unreadable, the error ends the
// loop and the answer is true.
bool software_renderer() {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr ? std::string_view(value) : std::string_view();
    };
    const std::string_view forced = set("LIBGL_ALWAYS_SOFTWARE");
    if (!forced.empty() && forced != "0" && forced != "false") return true;
    const std::string_view gallium = set("GALLIUM_DRIVER");
    if (gallium == "llvmpipe" || gallium == "softpipe" || gallium == "swrast") return true;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().starts_with("renderD")) return false;
    }
    return true;
}

}  // namespace webshell::gtk

namespace webshell {

// The final 0 tells setenv to keep a value that is already set.
void prepare_environment() {
    // Read by the web process when WebKit starts it.
    if (gtk::software_renderer()) ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

}  // namespace webshell
