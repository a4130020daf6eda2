// Reading a facility command's arguments by key, with the argument error that names the key
// and the command.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "jsonio/value.h"

namespace webshell::args {

[[nodiscard]] inline std::string argument_error(std::string_view command, std::string_view key, std::string_view why) {
    return fmt::format("invalid argument `{}` of command `{}`: {}", key, command, why);
}

[[nodiscard]] inline const jsonio::Value* find(const jsonio::Value& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    for (const auto& m : args.members()) {
        if (m.key == key) return m.value.is_null() ? nullptr : &m.value;
    }
    return nullptr;
}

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
    auto v = optional_string(command, args, key);
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::unexpected(argument_error(command, key, "missing required key"));
    return std::move(**v);
}

[[nodiscard]] inline std::expected<bool, std::string> optional_bool(std::string_view command, const jsonio::Value& args,
                                                                    std::string_view key) {
    const auto* v = find(args, key);
    if (v == nullptr) return false;
    if (v->kind() != jsonio::Value::Kind::Boolean)
        return std::unexpected(argument_error(command, key, "expected a boolean"));
    return v->as_bool();
}

}  // namespace webshell::args
