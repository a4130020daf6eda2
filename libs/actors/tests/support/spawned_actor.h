// The real command actor spawned over a TempDatabases's databases for a test, its log lines kept
// under a lock (the actor writes them on its own thread); stopped when the test ends.
#pragma once

#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "actors/command/actor.h"
#include "databases.h"
#include "quorvalin/actor_ref.h"

namespace actors::testing {

struct Spawned {
    explicit Spawned(TempDatabases& db)
        : actor(command::spawn_command_actor(
              {db.context.store, db.context.read_pool, db.context.clock, [this](std::string_view line) {
                   const std::lock_guard lock(mutex);
                   logged.emplace_back(line);
               }})) {}
    ~Spawned() { actor.stop_token().cancel(); }

    std::vector<std::string> lines() {
        const std::lock_guard lock(mutex);
        return logged;
    }

    template <class T, class Build>
    std::expected<T, actors::CommandError> ask(Build build) {
        auto answer = quorvalin::ask<std::expected<T, actors::CommandError>>(actor, build);
        if (!answer) return std::unexpected(std::string(quorvalin::message(answer.error())));
        return std::move(*answer);
    }

    std::mutex mutex;
    std::vector<std::string> logged;
    quorvalin::ActorRef<command::CommandMessage> actor;
};

}  // namespace actors::testing
