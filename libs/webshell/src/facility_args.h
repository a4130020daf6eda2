// Reading a facility command's arguments by key, with the argument error that names the key
// and the command.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "jsonio/arguments.h"
#include "jsonio/value.h"
#include "result/try.h"

namespace webshell::args {

using jsonio::argument_error;

// The first member under `key`; null counts as absent.
[[nodiscard]] inline const jsonio::Value* find(const jsonio::Value& args, std::string_view key) {
    // Only the first of several members with the same key counts: if it is null, a later one is
    // not tried.
    const jsonio::Value* v = jsonio::first_member(args, key);
    return v == nullptr || v->is_null() ? nullptr : v;
}

// Three outcomes: a string, no value for an absent or null key, and an error for any other type.
// Numbers are not converted, so 5 is refused and not read as "5".
[[nodiscard]] inline std::expected<std::optional<std::string>, std::string> optional_string(std::string_view command,
                                                                                            const jsonio::Value& args,
                                                                                            std::string_view key) {
    const auto* v = find(args, key);
    if (v == nullptr) return std::optional<std::string>{};
    if (v->kind() != jsonio::Value::Kind::String)
        return std::unexpected(argument_error(command, key, "expected a string"));
    return std::optional<std::string>{v->text()};
}

[[nodiscard]] inline std::expected<std::string, std::string> required_string(std::string_view command,
                                                                             const jsonio::Value& args,
                                                                             std::string_view key) {
    QLMR_TRY(v, optional_string(command, args, key));
    // Null is reported as missing too, since `find` drops it. An empty string counts as given and
    // passes.
    if (!v) return std::unexpected(argument_error(command, key, "missing required key"));
    return std::move(*v);
}

// Absent and null read as false, so the caller cannot tell them from a false that was sent.
// Strings and numbers such as "true" or 1 are errors.
[[nodiscard]] inline std::expected<bool, std::string> optional_bool(std::string_view command, const jsonio::Value& args,
                                                                    std::string_view key) {
    const auto* v = find(args, key);
    if (v == nullptr) return false;
    if (v->kind() != jsonio::Value::Kind::Boolean)
        return std::unexpected(argument_error(command, key, "expected a boolean"));
    return v->as_bool();
}

}  // namespace webshell::args
