// The one answer to a page's invocation. A handle that any thread may copy and answer from;
// the first answer wins and later ones are dropped. When the last copy goes away unanswered,
// the page still gets an error answer, so no promise in the page waits forever.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace webshell {

// The result as compact JSON text, or the error text the page receives.
using Answer = std::expected<std::string, std::string>;

// Receives the reply JSON ({"ok":…} or {"error":"…"}) exactly once, on the thread that answered.
using ReplySink = std::move_only_function<void(std::string reply_json)>;

inline constexpr std::string_view unanswered_error = "the command ended without an answer";

class Reply {
public:
    explicit Reply(ReplySink sink);

    void answer(Answer answer) const;
    void ok(std::string result_json) const { answer(std::move(result_json)); }
    void error(std::string text) const { answer(std::unexpected(std::move(text))); }

    [[nodiscard]] bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// {"ok":<result>} or {"error":"text"}; the result must already be JSON text.
[[nodiscard]] std::string reply_json(const Answer& answer);

}  // namespace webshell
