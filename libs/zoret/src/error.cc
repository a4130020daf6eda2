/*
 * Builds the two texts of a version conflict, a sentence for messages and a struct-like form for
 * debugging.
 */
#include "zoret/error.h"

#include <fmt/format.h>

namespace zoret {

std::string message(const ConcurrencyConflict& conflict) {
    return fmt::format("concurrency conflict on stream '{}': expected version {} but next available version is {}",
                       conflict.stream_id, conflict.expected, conflict.actual);
}

std::string ConcurrencyConflict::debug() const {
    // Doubled braces print as single ones: { stream_id: "s1", expected: 1, actual: 0 }.
    return fmt::format("ConcurrencyConflict {{ stream_id: \"{}\", expected: {}, actual: {} }}", stream_id, expected,
                       actual);
}

}  // namespace zoret
