// Where the window's web view may go, as pure decisions over addresses: only the
// application's own origin is shown in the window; links a user follows to the web, mail or
// telephone go to the desktop's default handler; everything else is refused.
//
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace webshell {

inline constexpr std::string_view app_scheme = "qlmr";
inline constexpr std::string_view app_origin = "qlmr://localhost";
inline constexpr std::string_view start_page = "qlmr://localhost/index.html";

// True when the address is on the application's own origin (exactly scheme "qlmr", host
// "localhost", no user, no port).
[[nodiscard]] bool is_app_address(std::string_view uri);

// The path of an address on the application's origin (as sent, query and fragment removed);
// the empty path for any other address.
[[nodiscard]] std::string app_request_path(std::string_view uri);

// Addresses the opener hands to the desktop: "http://", "https://", "mailto:" and "tel:".
[[nodiscard]] bool opener_scope_allows(std::string_view url);

// The address to load after the page's web process ended: the page the view last showed, the
// route after "#" included, so the user comes back to where they were; the start page when the
// view showed no page of ours, or when the process ended again soon after such a reload (that
// page may be what ends it).
[[nodiscard]] std::string address_after_crash(std::string_view shown, bool ended_soon_after_reload);

enum class NavigationAction { Allow, OpenExternally, Refuse };

// A navigation of the web view (a frame or a new window) to `uri`. Only a user's own action
// (a click) may send an address to the desktop, so a page can never open the browser at will.
[[nodiscard]] NavigationAction decide_navigation(std::string_view uri, bool user_gesture);

}  // namespace webshell
