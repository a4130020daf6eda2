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

enum class NavigationAction { Allow, OpenExternally, Refuse };

// A navigation of the web view (a frame or a new window) to `uri`. Only a user's own action
// (a click) may send an address to the desktop, so a page can never open the browser at will.
[[nodiscard]] NavigationAction decide_navigation(std::string_view uri, bool user_gesture);

}  // namespace webshell
