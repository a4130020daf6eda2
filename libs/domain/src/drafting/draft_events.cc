/*
 * Reads and writes a draft section as JSON, and ties draft events to their stream and envelope.
 * The stream id and the wrapped event use the same aggregate type constant, so both name the same
 * kind of aggregate.
 */
#include "domain/drafting/draft_events.h"

#include <algorithm>
#include <utility>

#include "result/try.h"

namespace jsonio {

using domain::drafting::DraftSection;

std::expected<DraftSection, Error> Codec<DraftSection>::read(const Value& v) {
    DraftSection section;
    // Read as optional so that a section stored without a brief still loads, with an empty one.
    std::optional<std::string> brief;
    QLMR_TRY_VOID(read_struct(v, "DraftSection",
                              {field("id", section.id), field("title", section.title), field("brief", brief)}));
    if (!brief) {
        // The optional slot took a null as "no value"; only a missing key may default.
        const auto& members = v.members();
        const auto given =
            std::find_if(members.begin(), members.end(), [](const Member& m) { return m.key == "brief"; });
        if (given != members.end()) {
            QLMR_TRY_VOID(Codec<std::string>::read(given->value));
        }
    }
    section.brief = std::move(brief).value_or(std::string());
    return section;
}

void Codec<DraftSection>::write(Writer& w, const DraftSection& section) {
    w.begin_object();
    write_field(w, "id", section.id);
    write_field(w, "title", section.title);
    // The brief is written even when empty, so a section written here has the key when it is read
    // again.
    write_field(w, "brief", section.brief);
    w.end_object();
}

}  // namespace jsonio

namespace domain::drafting {

std::string draft_stream_id(const ids::Uuid& draft_id) { return stream_id(draft_aggregate_type, draft_id); }

zoret::NewEvent<DraftEvent> wrap_draft_event(ids::Uuid event_id, std::optional<ids::Uuid> correlation_id,
                                             std::optional<ids::Uuid> causation_id, DraftEvent event) {
    // The ids pass through unchanged; only the event itself is moved.
    return wrap_event(draft_aggregate_type, event_id, correlation_id, causation_id, std::move(event));
}

}  // namespace domain::drafting
