/*
 * Forwards to the general utf8 library, validating before repair so that valid text is not copied.
 */
#include "logging/utf8.h"

#include "utf8/utf8.h"

namespace qlmr::logging {

bool is_valid_utf8(std::string_view bytes) { return utf8::is_valid(bytes); }

std::optional<std::string> repair_utf8(std::string_view bytes) {
    if (utf8::is_valid(bytes)) return std::nullopt;
    return utf8::to_valid(bytes);
}

}  // namespace qlmr::logging
