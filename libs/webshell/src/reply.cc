/*
 * Delivers a command's answer to its sink as JSON, at most once. The first answer takes the sink
 * out of the shared state and later ones are dropped; if none came, the state's destructor sends
 * an error, so the page is not left waiting.
 */
#include "webshell/reply.h"

#include <mutex>
#include <utility>

#include "jsonio/writer.h"

namespace webshell {

struct Reply::State {
    std::mutex mutex;
    ReplySink sink;  // empty once answered

    explicit State(ReplySink s) : sink(std::move(s)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (sink) sink(reply_json(std::unexpected(std::string(unanswered_error))));
    }

    void send(const Answer& answer) {
        ReplySink taken;
        {
            std::lock_guard lock(mutex);
            taken = std::move(sink);
            // A moved-from callable is in an unspecified state; null marks it as answered.
            sink = nullptr;
        }
        // Outside the lock: the sink may hop threads or answer re-entrantly.
        if (taken) taken(reply_json(answer));
    }
};

Reply::Reply(ReplySink sink) : state_(std::make_shared<State>(std::move(sink))) {}

void Reply::answer(Answer answer) const { state_->send(answer); }

bool Reply::answered() const {
    std::lock_guard lock(state_->mutex);
    return !state_->sink;
}

std::string reply_json(const Answer& answer) {
    // An empty success becomes {"ok":null}.
    if (answer) return "{\"ok\":" + (answer->empty() ? std::string("null") : *answer) + "}";
    std::string out = "{\"error\":";
    jsonio::append_escaped(out, answer.error());
    out += '}';
    return out;
}

}  // namespace webshell
