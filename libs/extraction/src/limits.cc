/*
 * Words the reason for a stopped reading, quoting the limit from the ExtractionLimits passed in.
 * Callers must pass the limits the reading ran under, or the figure will be wrong.
 */
#include "extraction/limits.h"

#include <fmt/format.h>

namespace extraction {
namespace {

constexpr std::size_t mebibyte = std::size_t{1024} * 1024;

[[nodiscard]] std::string mebibytes(std::size_t bytes) {
    // 67108864 reads "64 MB", while 1000000 is no whole multiple and reads "1000000 bytes".
    if (bytes % mebibyte == 0) return fmt::format("{} MB", bytes / mebibyte);
    return fmt::format("{} bytes", bytes);
}

}  // namespace

std::string stop_reason(Stop stop, const ExtractionLimits& limits) {
    switch (stop) {
        case Stop::Memory:
            return fmt::format("reading this file needs more than {} of memory; it was stopped",
                               mebibytes(limits.memory_bytes));
        case Stop::Time:
            // Counted as a double, so a fraction of a second in the limit is kept.
            return fmt::format("reading this file took longer than {} seconds; it was stopped",
                               std::chrono::duration<double>(limits.time).count());
        case Stop::PageText:
            return fmt::format("a page of this file holds more than {} of text; it was not read",
                               mebibytes(limits.page_text_bytes));
        case Stop::DocumentText:
            return fmt::format("this file holds more than {} of text; it was not read",
                               mebibytes(limits.document_text_bytes));
        // There is no limit to quote, so the general sentence below serves.
        case Stop::Cancelled: break;
    }
    return "the file could not be read";
}

}  // namespace extraction
