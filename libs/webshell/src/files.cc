#include "webshell/files.h"

#include <mutex>

namespace webshell {

struct FileReply::State {
    std::mutex mutex;
    FileSink sink;  // empty once answered

    explicit State(FileSink s) : sink(std::move(s)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (sink) sink(std::unexpected(FileRefusal{500, std::string(unserved_file_error)}));
    }

    void send(FileOutcome outcome) {
        FileSink taken;
        {
            std::lock_guard lock(mutex);
            taken = std::move(sink);
            sink = nullptr;
        }
        if (taken) taken(std::move(outcome));
    }
};

FileReply::FileReply(FileSink sink) : state_(std::make_shared<State>(std::move(sink))) {}

void FileReply::answer(FileOutcome outcome) const { state_->send(std::move(outcome)); }

bool FileReply::answered() const {
    std::lock_guard lock(state_->mutex);
    return !state_->sink;
}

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
