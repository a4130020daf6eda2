// Loading one aggregate before a change: read its whole stream and fold it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "result/try.h"
#include "zoret-sql/event_store.h"
#include "zoret/traits/aggregate.h"

namespace zoret::sql {

// A failed read is returned unchanged. Never writes.
template <Aggregate A>
[[nodiscard]] std::expected<LoadedAggregate<typename A::State>, Error> execute_aggregate(const SqlEventStore& store,
                                                                                         std::string_view stream_id) {
    QLMR_TRY(events, store.read_stream<typename A::Event>(stream_id, VersionRange::all()));
    return fold_stream<A>(std::string(stream_id), events);
}

}  // namespace zoret::sql
