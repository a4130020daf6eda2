// The folded state of the streams the command actor changed most recently, so that the next
// change to one of them reads only the events stored after it instead of the whole stream.
// A run records every cell or section step as its own change, and the stream grows with each.
//
// An entry only ever holds a fold of events as the store gave them back, at the version they
// end at, never the events of a decision not yet stored; a load reads whatever came after
// that version, so events appended by anyone else are still seen, and so are the events of
// the change made on the last load, whether or not its append reported success. Owned by the command actor's context
// and used on its thread only: not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zoret-sql/event_store.h"
#include "zoret/error.h"
#include "zoret/event.h"
#include "zoret/traits/aggregate.h"

namespace actors::command {

// A stream folded up to `last_version`; no version when the stream held no event.
template <class State>
struct FoldedStream {
    std::optional<State> state;
    std::optional<std::uint32_t> last_version;

    // The precondition of the next append: none exists after the largest version.
    [[nodiscard]] std::optional<zoret::ExpectedVersion> next() const {
        if (!last_version) return zoret::ExpectedVersion::no_stream();
        if (*last_version == zoret::max_version) return std::nullopt;
        return zoret::ExpectedVersion::exact(*last_version + 1);
    }
};

inline constexpr std::size_t stream_cache_capacity = 64;

template <zoret::Aggregate A>
class StreamCache {
public:
    using Folded = FoldedStream<typename A::State>;

    StreamCache() = default;
    explicit StreamCache(std::size_t capacity) : capacity_(capacity) {}

    // The stream folded to its last stored event: the kept fold brought up to date with the
    // events stored after it, or the whole stream read and kept. The reference holds until the
    // next call. A read error is returned unchanged and forgets the stream; the least recently
    // loaded stream makes room for a new one.
    [[nodiscard]] std::expected<std::reference_wrapper<const Folded>, zoret::Error> load(
        const zoret::sql::SqlEventStore& store, std::string_view stream_id) {
        auto found = find(stream_id);
        if (found == entries_.end()) {
            entries_.push_front(Entry{std::string(stream_id), {}});
            if (entries_.size() > capacity_) entries_.pop_back();
        } else {
            entries_.splice(entries_.begin(), entries_, found);
        }
        Folded& folded = entries_.front().folded;
        // Nothing can follow the largest version.
        if (folded.last_version == zoret::max_version) return std::cref(folded);
        const auto range = folded.last_version ? zoret::sql::VersionRange::starting_at(*folded.last_version + 1)
                                               : zoret::sql::VersionRange::all();
        auto events = store.read_stream<typename A::Event>(stream_id, range);
        if (!events) {
            entries_.pop_front();
            return std::unexpected(std::move(events.error()));
        }
        for (const auto& e : *events) folded.state = A::apply(std::move(folded.state), e.data);
        if (!events->empty()) folded.last_version = events->back().version;
        return std::cref(folded);
    }

    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    [[nodiscard]] bool holds(std::string_view stream_id) const {
        for (const auto& e : entries_) {
            if (e.stream_id == stream_id) return true;
        }
        return false;
    }

private:
    struct Entry {
        std::string stream_id;
        Folded folded;
    };

    typename std::list<Entry>::iterator find(std::string_view stream_id) {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->stream_id == stream_id) return it;
        }
        return entries_.end();
    }

    std::size_t capacity_ = stream_cache_capacity;
    std::list<Entry> entries_;  // most recently kept first
};

}  // namespace actors::command
