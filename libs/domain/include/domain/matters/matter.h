// The matter aggregate: the state folded from a matter stream, the commands it decides and
// their refusals. The decision reads no clock, storage or random source: the command actor
// puts the new matter's id and number and every time into the command. Pure; safe from any
// thread.
//
//   auto loaded = zoret::sql::execute_aggregate<MatterAggregate>(store, matter_stream_id(id));
//   auto events = handle_matter_command(loaded->state, matter_command::Close{now});
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "datetime/instant.h"
#include "domain/common/value_sets.h"
#include "domain/matters/matter_events.h"
#include "ids/uuid.h"
#include "zoret/traits/aggregate.h"

namespace domain::matters {

// A matter as the decision sees it; no matter at all is the absent optional (an empty
// stream, or one ending in `Deleted`). The trusted folder is left to the read model: no
// decision depends on it.
struct MatterState {
    std::string title;
    std::string client;
    Jurisdiction governing_law = Jurisdiction::In;
    std::vector<Jurisdiction> jurisdictions;
    MatterStatus status = MatterStatus::Active;  // only Active or Closed ever result
    friend bool operator==(const MatterState&, const MatterState&) = default;
};

namespace matter_command {

struct Create {
    ids::Uuid id;
    std::string matter_number;
    std::string title;
    std::string client;
    Jurisdiction governing_law = Jurisdiction::In;
    std::vector<Jurisdiction> jurisdictions;
    datetime::Instant opened_on;
};

// The path has already been opened as a directory by the caller; the aggregate never looks
// at it.
struct TrustDirectory {
    std::string path;
    datetime::Instant trusted_at;
};

struct EditDetails {
    std::string title;
    std::string client;
    Jurisdiction governing_law = Jurisdiction::In;
    std::vector<Jurisdiction> jurisdictions;
    datetime::Instant edited_at;
};

struct Close {
    datetime::Instant closed_at;
};

struct Reopen {
    datetime::Instant reopened_at;
};

struct Delete {
    datetime::Instant deleted_at;
};

}  // namespace matter_command

using MatterCommand = std::variant<matter_command::Create, matter_command::TrustDirectory, matter_command::EditDetails,
                                   matter_command::Close, matter_command::Reopen, matter_command::Delete>;

// Every refusal of the decision. The first two come from `validate_jurisdictions`; the rest
// are the plain "already exists" and "does not exist" refusals.
enum class MatterError : std::uint8_t {
    GoverningLawOutOfScope,
    NoJurisdictions,
    AlreadyExists,
    TrustDirectoryWithoutMatter,
    EditWithoutMatter,
    CloseWithoutMatter,
    ReopenWithoutMatter,
};

// The display text the user sees.
[[nodiscard]] std::string_view message(MatterError error);
// The case name, for logs.
[[nodiscard]] std::string_view debug_name(MatterError error);

// For the commands that find no read-model row for a requested matter; the decision never
// raises it. "matter not found: {id}" and "NotFound({id})".
[[nodiscard]] std::string matter_not_found_message(const ids::Uuid& matter_id);
[[nodiscard]] std::string matter_not_found_debug_name(const ids::Uuid& matter_id);

// An empty list first, then a governing law outside the list. Repetition and order are
// allowed.
[[nodiscard]] std::expected<void, MatterError> validate_jurisdictions(Jurisdiction governing_law,
                                                                      const std::vector<Jurisdiction>& jurisdictions);

// At most one event. An edit that changes nothing, closing a closed matter, reopening an
// active one and deleting a missing one succeed with no event.
[[nodiscard]] std::expected<std::vector<MatterEvent>, MatterError> handle_matter_command(
    const std::optional<MatterState>& state, const MatterCommand& command);

struct MatterAggregate {
    using State = MatterState;
    using Event = MatterEvent;
    // Never fails; an event that needs a matter leaves no matter as it is.
    [[nodiscard]] static std::optional<State> apply(std::optional<State> state, const Event& event);
};

static_assert(zoret::Aggregate<MatterAggregate>);

}  // namespace domain::matters
