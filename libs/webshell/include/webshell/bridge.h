// The page-to-backend bridge, apart from the web view: the page script that defines
// window.__QLMR__, reading one posted invocation (checked against the per-run key), and the
// script that delivers an event to the page.
//
// Pure functions; safe from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "jsonio/value.h"

namespace webshell::bridge {

// The script message handler the page posts to.
inline constexpr std::string_view handler_name = "qlmr";

struct Invocation {
    std::string command;
    jsonio::Value args;  // always an object
};

// `text` is what the page posted: {"key":…,"command":…,"args":{…}}. Missing or null
// arguments read as an empty object.
[[nodiscard]] std::expected<Invocation, std::string> parse_invocation(std::string_view text, std::string_view key);

// The page API, with `key` written in; injected at document start into the top frame.
[[nodiscard]] std::string page_script(std::string_view key);

// JavaScript that hands one event to the page's listeners; fails when the payload is not one
// JSON value (it is inlined as a literal, so anything else could run as code).
[[nodiscard]] std::expected<std::string, std::string> emit_script(std::string_view event,
                                                                  std::string_view payload_json);

// A fresh per-run key: 64 lower-case hex digits from the system's random source, or an error.
[[nodiscard]] std::expected<std::string, std::string> new_run_key();

}  // namespace webshell::bridge
