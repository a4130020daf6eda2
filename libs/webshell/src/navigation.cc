#include "webshell/navigation.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace webshell {

namespace {

bool starts_with_no_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::ranges::equal(text.substr(0, prefix.size()), prefix, [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// What follows "qlmr://localhost" when the address is on our origin.
std::optional<std::string_view> after_app_origin(std::string_view uri) {
    if (!starts_with_no_case(uri, app_origin)) return std::nullopt;
    const auto rest = uri.substr(app_origin.size());
    // "qlmr://localhost.example/", "qlmr://localhost:1/" and "qlmr://localhost@x/" name others.
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
    return rest;
}

}  // namespace

bool is_app_address(std::string_view uri) { return after_app_origin(uri).has_value(); }

std::string app_request_path(std::string_view uri) {
    const auto rest = after_app_origin(uri);
    if (!rest) return {};
    return std::string(rest->substr(0, rest->find_first_of("?#")));
}

std::string address_after_crash(std::string_view shown, bool ended_soon_after_reload) {
    if (ended_soon_after_reload || !is_app_address(shown)) return std::string(start_page);
    return std::string(shown);
}

bool opener_scope_allows(std::string_view url) {
    constexpr std::array<std::string_view, 4> scope = {"mailto:", "tel:", "http://", "https://"};
    // Control characters and spaces never belong in an address handed to another program.
    if (std::ranges::any_of(url, [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; })) {
        return false;
    }
    return std::ranges::any_of(scope, [&](std::string_view prefix) { return starts_with_no_case(url, prefix); });
}

NavigationAction decide_navigation(std::string_view uri, bool user_gesture) {
    if (is_app_address(uri)) return NavigationAction::Allow;
    // Blank documents carry nothing and get no bridge; frames and the engine create them.
    if (uri == "about:blank" || uri == "about:srcdoc") return NavigationAction::Allow;
    // Object addresses the page made itself (a document preview in a frame).
    if (uri.starts_with("blob:") && is_app_address(uri.substr(5))) return NavigationAction::Allow;
    if (user_gesture && opener_scope_allows(uri)) return NavigationAction::OpenExternally;
    return NavigationAction::Refuse;
}

}  // namespace webshell
