/*
 * Ties the general stream and event helpers to the matter aggregate type, so that a matter's
 * stream id and its wrapped events are built from the same constant.
 */
#include "domain/matters/matter_events.h"

#include <utility>

namespace domain::matters {

std::string matter_stream_id(const ids::Uuid& matter_id) { return stream_id(matter_aggregate_type, matter_id); }

zoret::NewEvent<MatterEvent> wrap_matter_event(ids::Uuid id, std::optional<ids::Uuid> correlation_id,
                                               std::optional<ids::Uuid> causation_id, MatterEvent event) {
    return wrap_event(matter_aggregate_type, id, correlation_id, causation_id, std::move(event));
}

}  // namespace domain::matters
