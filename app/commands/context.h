// What every command body works with and answers: the shared state, the shell's handle, and
// one answer, either the result as compact JSON text or the one error text the user sees.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// Where the one answer of an invocation goes.
using Responder = std::move_only_function<void(Answer)>;

// The answer of an invocation still to come: a body that finishes after it has returned
// (an extraction waiting in its queue) takes it along and answers through it, from any
// thread. Answering twice is a no-op; one dropped without an answer answers with the failure
// text, so the page never waits for ever.
class Completion {
public:
    explicit Completion(Responder respond) : respond_(std::move(respond)) {}
    Completion(Completion&& other) noexcept : respond_(std::exchange(other.respond_, std::nullopt)) {}
    Completion& operator=(Completion&&) = delete;
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;
    ~Completion() {
        if (respond_) (*respond_)(std::unexpected(std::string(unexpected_failure)));
    }

    void operator()(Answer answer) {
        if (!respond_) return;
        auto respond = std::exchange(respond_, std::nullopt);
        (*respond)(std::move(answer));
    }

    static constexpr std::string_view unexpected_failure = "the command failed unexpectedly";

private:
    std::optional<Responder> respond_;
};

[[nodiscard]] inline Answer null_answer() { return std::string("null"); }

// Bytes in the shell's form for them: a JSON array of numbers, one per byte.
[[nodiscard]] inline Answer bytes_answer(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 4 + 2);
    out.push_back('[');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) out.push_back(',');
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 100) out.push_back(static_cast<char>('0' + byte / 100));
        if (byte >= 10) out.push_back(static_cast<char>('0' + byte / 10 % 10));
        out.push_back(static_cast<char>('0' + byte % 10));
    }
    out.push_back(']');
    return out;
}

// The writer's text as an answer.
[[nodiscard]] inline Answer json_answer(jsonio::Writer& writer) { return writer.take(); }

}  // namespace qlmr::commands
