// What every command body works with and answers: the shared state, the shell's handle, and
// one answer, either the result as compact JSON text or the one error text the user sees.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "app_shell/app_handle.h"
#include "jsonio/writer.h"
#include "lib/app_state.h"

namespace qlmr::commands {

// The result as compact JSON ("null" for a body without a value), or the error text.
using Answer = std::expected<std::string, std::string>;

struct Context {
    std::shared_ptr<const AppState> state;  // null in contexts that have none (tests of stateless bodies)
    std::shared_ptr<const app_shell::AppHandle> app;
};

[[nodiscard]] inline Answer null_answer() { return std::string("null"); }

// The writer's text as an answer.
[[nodiscard]] inline Answer json_answer(jsonio::Writer& writer) { return writer.take(); }

}  // namespace qlmr::commands
