/*
 * Holds the two halves of a matter's life: handle_matter_command decides which events a command
 * causes, and MatterAggregate::apply folds events into the state the next decision reads. Deciding
 * changes nothing; it returns an error, or a list of events that is empty when there is nothing to
 * record. An absent state means the matter does not exist, whether it was never created or has
 * been deleted. The rules are enforced only while deciding, so apply takes each event as fact.
 */
#include "domain/matters/matter.h"

#include <algorithm>
#include <utility>

#include "result/overloaded.h"
#include "result/try.h"

namespace domain::matters {
namespace {

using Decision = std::expected<std::vector<MatterEvent>, MatterError>;

Decision one(MatterEvent event) { return std::vector<MatterEvent>{std::move(event)}; }
// Success without events: the command is accepted but changes nothing, which callers must keep
// apart from an error.
Decision none() { return std::vector<MatterEvent>{}; }

}  // namespace

std::string_view message(MatterError error) {
    switch (error) {
        case MatterError::GoverningLawOutOfScope:
            return "governingLaw must be one of the matter's in-scope jurisdictions";
        case MatterError::NoJurisdictions: return "a matter must have at least one in-scope jurisdiction";
        case MatterError::AlreadyExists: return "matter already exists";
        case MatterError::TrustDirectoryWithoutMatter:
            return "cannot trust a directory for a matter that does not exist";
        case MatterError::EditWithoutMatter: return "cannot edit a matter that does not exist";
        case MatterError::CloseWithoutMatter: return "cannot close a matter that does not exist";
        case MatterError::ReopenWithoutMatter: return "cannot reopen a matter that does not exist";
    }
    return "unknown matter error";
}

std::string_view debug_name(MatterError error) {
    switch (error) {
        case MatterError::GoverningLawOutOfScope: return "GoverningLawOutOfScope";
        case MatterError::NoJurisdictions: return "NoJurisdictions";
        case MatterError::AlreadyExists: return "AlreadyExists";
        case MatterError::TrustDirectoryWithoutMatter: return "TrustDirectoryWithoutMatter";
        case MatterError::EditWithoutMatter: return "EditWithoutMatter";
        case MatterError::CloseWithoutMatter: return "CloseWithoutMatter";
        case MatterError::ReopenWithoutMatter: return "ReopenWithoutMatter";
    }
    return "Unknown";
}

// Not a MatterError, because the text carries the id and an enumerator cannot.
std::string matter_not_found_message(const ids::Uuid& matter_id) {
    return "matter not found: " + matter_id.to_string();
}

std::string matter_not_found_debug_name(const ids::Uuid& matter_id) {
    return "NotFound(" + matter_id.to_string() + ")";
}

std::expected<void, MatterError> validate_jurisdictions(Jurisdiction governing_law,
                                                        const std::vector<Jurisdiction>& jurisdictions) {
    // Tested first, because the search below would also fail on an empty list and blame the
    // governing law instead.
    if (jurisdictions.empty()) return std::unexpected(MatterError::NoJurisdictions);
    // The governing law has to be in the list itself: Ireland with {India, Singapore} is refused.
    // Duplicates in the list are let through.
    if (std::ranges::find(jurisdictions, governing_law) == jurisdictions.end()) {
        return std::unexpected(MatterError::GoverningLawOutOfScope);
    }
    return {};
}

Decision handle_matter_command(const std::optional<MatterState>& state, const MatterCommand& command) {
    // Each lambda spells out its return type because std::visit needs the same one from all of
    // them, while their bodies return both std::unexpected and Decision values.
    return std::visit(
        result::Overloaded{
            [&](const matter_command::Create& c) -> Decision {
                // A closed matter still has a state and so blocks a second create; a deleted one
                // has none, so creating it again is accepted here.
                if (state) return std::unexpected(MatterError::AlreadyExists);
                QLMR_TRY_VOID(validate_jurisdictions(c.governing_law, c.jurisdictions));
                return one(MatterCreated{c.id, c.matter_number, c.title, c.client, c.governing_law, c.jurisdictions,
                                         c.opened_on});
            },
            [&](const matter_command::TrustDirectory& c) -> Decision {
                // Only existence matters: a closed matter can still gain a directory, and trusting
                // the same path twice records two events.
                if (!state) return std::unexpected(MatterError::TrustDirectoryWithoutMatter);
                return one(DirectoryTrusted{c.path, c.trusted_at});
            },
            [&](const matter_command::EditDetails& c) -> Decision {
                if (!state) return std::unexpected(MatterError::EditWithoutMatter);
                // Runs before the comparison with the state, so an invalid list is an error and
                // never passes as "no change".
                QLMR_TRY_VOID(validate_jurisdictions(c.governing_law, c.jurisdictions));
                // Byte-exact texts and the lists in order: reordering the jurisdictions is a change.
                if (c.title == state->title && c.client == state->client && c.governing_law == state->governing_law &&
                    c.jurisdictions == state->jurisdictions) {
                    return none();
                }
                return one(DetailsEdited{c.title, c.client, c.governing_law, c.jurisdictions, c.edited_at});
            },
            [&](const matter_command::Close& c) -> Decision {
                if (!state) return std::unexpected(MatterError::CloseWithoutMatter);
                // Closing twice records nothing the second time, so the first closed_at stands
                // until the matter is reopened.
                if (state->status == MatterStatus::Closed) return none();
                return one(Closed{c.closed_at});
            },
            [&](const matter_command::Reopen& c) -> Decision {
                if (!state) return std::unexpected(MatterError::ReopenWithoutMatter);
                // Only a closed matter can be reopened; in any other status the command succeeds
                // with no event.
                if (state->status != MatterStatus::Closed) return none();
                return one(Reopened{c.reopened_at});
            },
            [&](const matter_command::Delete& c) -> Decision {
                if (!state) return none();  // deleting is idempotent
                return one(Deleted{c.deleted_at});
            },
        },
        command);
}

// Rebuilds the state one event at a time, in recorded order, starting from nullopt: created,
// closed, deleted gives Active, Closed, then nullopt again. Without a state, every event but
// MatterCreated leaves it empty.
std::optional<MatterState> MatterAggregate::apply(std::optional<MatterState> state, const MatterEvent& event) {
    std::visit(result::Overloaded{
                   [&](const MatterCreated& e) {
                       // Replaces whatever state there was. The id, matter number and opening date
                       // are left out because no decision reads them.
                       state = MatterState{e.title, e.client, e.governing_law, e.jurisdictions, MatterStatus::Active};
                   },
                   // The read model keeps the folder; no decision needs it.
                   [](const DirectoryTrusted&) {},
                   [&](const Closed&) {
                       if (state) state->status = MatterStatus::Closed;
                   },
                   [&](const DetailsEdited& e) {
                       if (!state) return;
                       // The status is left alone, so editing a closed matter keeps it closed.
                       state->title = e.title;
                       state->client = e.client;
                       state->governing_law = e.governing_law;
                       state->jurisdictions = e.jurisdictions;
                   },
                   [&](const Reopened&) {
                       if (state) state->status = MatterStatus::Active;
                   },
                   [&](const Deleted&) { state.reset(); },
               },
               event.as_variant());
    return state;
}

}  // namespace domain::matters
