// The events of one matter's stream ("matter-" and the matter id) and their stored JSON form,
// with the envelope every matter event is appended in. No field is optional. Plain values;
// safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "datetime/instant.h"
#include "domain/common/event_encoding.h"
#include "domain/common/value_sets.h"
#include "ids/uuid.h"
#include "zoret/event.h"

namespace domain::matters {

// The `name` of every stored matter event, whatever its variant.
inline constexpr std::string_view matter_aggregate_type = "matter";

// Opened active with these details.
struct MatterCreated {
    static constexpr std::string_view tag = "matterCreated";
    ids::Uuid id;
    std::string matter_number;
    std::string title;
    std::string client;
    Jurisdiction governing_law = Jurisdiction::In;
    std::vector<Jurisdiction> jurisdictions;  // order and repetition kept as given
    datetime::Instant opened_on;
    static constexpr auto fields() {
        return std::tuple{event_field("id", &MatterCreated::id),
                          event_field("matter_number", &MatterCreated::matter_number),
                          event_field("title", &MatterCreated::title),
                          event_field("client", &MatterCreated::client),
                          event_field("governing_law", &MatterCreated::governing_law),
                          event_field("jurisdictions", &MatterCreated::jurisdictions),
                          event_field("opened_on", &MatterCreated::opened_on)};
    }
    friend bool operator==(const MatterCreated&, const MatterCreated&) = default;
};

// The matter's trusted folder from now on, replacing any earlier one.
struct DirectoryTrusted {
    static constexpr std::string_view tag = "directoryTrusted";
    std::string path;
    datetime::Instant trusted_at;
    static constexpr auto fields() {
        return std::tuple{event_field("path", &DirectoryTrusted::path),
                          event_field("trusted_at", &DirectoryTrusted::trusted_at)};
    }
    friend bool operator==(const DirectoryTrusted&, const DirectoryTrusted&) = default;
};

struct Closed {
    static constexpr std::string_view tag = "closed";
    datetime::Instant closed_at;
    static constexpr auto fields() { return std::tuple{event_field("closed_at", &Closed::closed_at)}; }
    friend bool operator==(const Closed&, const Closed&) = default;
};

// The four editable details, always replaced together.
struct DetailsEdited {
    static constexpr std::string_view tag = "detailsEdited";
    std::string title;
    std::string client;
    Jurisdiction governing_law = Jurisdiction::In;
    std::vector<Jurisdiction> jurisdictions;
    datetime::Instant edited_at;
    static constexpr auto fields() {
        return std::tuple{event_field("title", &DetailsEdited::title), event_field("client", &DetailsEdited::client),
                          event_field("governing_law", &DetailsEdited::governing_law),
                          event_field("jurisdictions", &DetailsEdited::jurisdictions),
                          event_field("edited_at", &DetailsEdited::edited_at)};
    }
    friend bool operator==(const DetailsEdited&, const DetailsEdited&) = default;
};

struct Reopened {
    static constexpr std::string_view tag = "reopened";
    datetime::Instant reopened_at;
    static constexpr auto fields() { return std::tuple{event_field("reopened_at", &Reopened::reopened_at)}; }
    friend bool operator==(const Reopened&, const Reopened&) = default;
};

struct Deleted {
    static constexpr std::string_view tag = "deleted";
    datetime::Instant deleted_at;
    static constexpr auto fields() { return std::tuple{event_field("deleted_at", &Deleted::deleted_at)}; }
    friend bool operator==(const Deleted&, const Deleted&) = default;
};

using MatterEvent = EventEnum<"MatterEvent", MatterCreated, DirectoryTrusted, Closed, DetailsEdited, Reopened, Deleted>;

// "matter-" followed by the lower-case hyphenated id.
[[nodiscard]] std::string matter_stream_id(const ids::Uuid& matter_id);

[[nodiscard]] zoret::NewEvent<MatterEvent> wrap_matter_event(ids::Uuid id, std::optional<ids::Uuid> correlation_id,
                                                             std::optional<ids::Uuid> causation_id, MatterEvent event);

}  // namespace domain::matters
