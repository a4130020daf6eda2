/*
 * Lets a file request be answered once from any copy of its reply, and picks the route that serves
 * a path.
 */
#include "webshell/files.h"

#include <mutex>

namespace webshell {

struct FileReply::State {
    std::mutex mutex;
    FileSink sink;  // empty once answered
    const StillWanted wanted;

    State(FileSink s, StillWanted w) : sink(std::move(s)), wanted(std::move(w)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // When the last copy goes unanswered, the requester still gets a 500.
    ~State() {
        if (sink) sink(std::unexpected(FileRefusal{500, std::string(unserved_file_error)}));
    }

    void send(FileOutcome outcome) {
        FileSink taken;
        {
            std::lock_guard lock(mutex);
            // The sink is taken under the lock, so of two answers only the first is sent. It is
            // called after unlocking, so it may use `answered` without a deadlock.
            taken = std::move(sink);
            sink = nullptr;
        }
        if (taken) taken(std::move(outcome));
    }
};

FileReply::FileReply(FileSink sink, StillWanted wanted)
    : state_(std::make_shared<State>(std::move(sink), std::move(wanted))) {}

void FileReply::answer(FileOutcome outcome) const { state_->send(std::move(outcome)); }

bool FileReply::wanted() const { return !state_->wanted || state_->wanted(); }

bool FileReply::answered() const {
    std::lock_guard lock(state_->mutex);
    return !state_->sink;
}

// The first route whose prefix fits decides: "files/" turns "files/a.txt" into "a.txt", while
// "files/" alone matches nothing, even if a later route would fit.
std::optional<RouteMatch> find_file_route(std::span<const FileRoute> routes, std::string_view path) {
    for (const FileRoute& route : routes) {
        if (route.prefix.empty() || !path.starts_with(route.prefix)) continue;
        const std::string_view rest = path.substr(route.prefix.size());
        if (rest.empty()) return std::nullopt;
        return RouteMatch{&route, rest};
    }
    return std::nullopt;
}

}  // namespace webshell
