// The records that cross the event store's boundary: what an append takes (`NewEvent` under
// an `ExpectedVersion`), what it and a read return (`StoredEvent`), and the notice broadcast
// after each committed append. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "datetime/instant.h"
#include "ids/uuid.h"
#include "zoret/json_codec.h"

namespace zoret {

inline constexpr std::uint32_t max_version = 4294967295U;

template <class E, class M = EmptyMetadata>
struct NewEvent {
    ids::Uuid id;
    std::string name;
    E data;
    std::optional<ids::Uuid> correlation_id;
    std::optional<ids::Uuid> causation_id;
    std::optional<M> metadata;
};

template <class E, class M = EmptyMetadata>
struct StoredEvent {
    ids::Uuid id;
    std::optional<ids::Uuid> correlation_id;
    std::optional<ids::Uuid> causation_id;
    std::string stream_id;
    std::uint32_t version = 0;
    std::string name;
    E data;
    std::optional<M> metadata;
    datetime::Instant created_utc;
};

// The precondition of an append.
struct ExpectedVersion {
    enum class Kind { Any, NoStream, Exact };
    Kind kind = Kind::Any;
    std::uint32_t version = 0;  // Exact: the version the batch's first event will get

    static constexpr ExpectedVersion any() { return {Kind::Any, 0}; }
    static constexpr ExpectedVersion no_stream() { return {Kind::NoStream, 0}; }
    static constexpr ExpectedVersion exact(std::uint32_t next) { return {Kind::Exact, next}; }
    friend constexpr bool operator==(const ExpectedVersion&, const ExpectedVersion&) = default;
};

struct AppendNotification {
    std::string store;
    std::string stream_id;
    std::vector<ids::Uuid> event_ids;
    std::vector<std::string> event_names;
    std::uint32_t first_version = 0;
    std::uint32_t last_version = 0;
};

}  // namespace zoret
