#include "zoret/error.h"

#include <fmt/format.h>

namespace zoret {

std::string ConcurrencyConflict::message() const {
    return fmt::format("concurrency conflict on stream '{}': expected version {} but next available version is {}",
                       stream_id, expected, actual);
}

std::string ConcurrencyConflict::debug() const {
    return fmt::format("ConcurrencyConflict {{ stream_id: \"{}\", expected: {}, actual: {} }}", stream_id, expected,
                       actual);
}

}  // namespace zoret
