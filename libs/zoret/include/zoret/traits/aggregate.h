// The aggregate contract: an aggregate kind names its event and command types, folds events
// into an optional state (absent before the first event, and again after a deletion if its
// rule says so), and decides a command into events or an error. Pure.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "zoret/error.h"
#include "zoret/event.h"

namespace zoret {

template <class A>
concept Aggregate = requires(std::optional<typename A::State> state, const typename A::Event& event) {
    typename A::State;
    typename A::Event;
    { A::apply(std::move(state), event) } -> std::same_as<std::optional<typename A::State>>;
};

// A stream folded for the next change: the state and the precondition of the next append.
template <class State>
struct LoadedAggregate {
    std::optional<State> state;
    ExpectedVersion expected = ExpectedVersion::no_stream();
};

// Folds events given in ascending version order. A last version of 4294967295 leaves no next
// version, so nothing more can be appended to the stream.
template <Aggregate A, class M>
[[nodiscard]] std::expected<LoadedAggregate<typename A::State>, Error> fold_stream(
    const std::string& stream_id, const std::vector<StoredEvent<typename A::Event, M>>& events) {
    LoadedAggregate<typename A::State> loaded;
    if (events.empty()) return loaded;
    for (const auto& stored : events) loaded.state = A::apply(std::move(loaded.state), stored.data);
    const std::uint32_t last = events.back().version;
    if (last == max_version) return std::unexpected(Error("Stream version overflow for stream " + stream_id));
    loaded.expected = ExpectedVersion::exact(last + 1);
    return loaded;
}

}  // namespace zoret
