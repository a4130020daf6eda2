// The PDF reader behind document text extraction: opens a PDF held in memory and gives its
// page count, whether a password is needed to open it, one text per page and whether each
// page draws an image. Called from the blocking extraction task. Every call builds its own
// MuPDF context, whose allocations are counted against the limits' memory budget, so
// concurrent calls on different threads are safe.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "extraction/limits.h"

namespace extraction {

struct PdfText {
    // Pages in the page tree, stopping at 4294967295.
    std::uint32_t page_count = 0;
    // Set when the file cannot be opened without a user password; the page lists are then
    // empty. A file protected only by an owner password opens and is read.
    bool needs_password = false;
    // One text per page in page order: the pieces of each printed line joined into one line,
    // columns read one after the other, lines joined by "\n", an empty line at a gap wider
    // than the line pitch or a move to another column, a line of one space at a paragraph end
    // without space below it (a line stopping short of where the next line's first word
    // would fit, or a next line alone set in), no space at a line's ends, line-end hyphens
    // kept.
    std::vector<std::string> page_texts;
    // Whether the page's resources (through nested forms up to four levels deep) hold an
    // image XObject. Only looked at when no page has text; all false otherwise.
    std::vector<bool> page_draws_image;
    // Set when the file opened but a page's text could not be extracted (a broken page
    // tree, a page object that cannot be loaded): the reader's message. The page lists are
    // then empty while page_count stays valid.
    std::optional<std::string> text_error;
    // Set when a budget ran out or a stop was requested: the reading ended there, and the
    // page lists are empty.
    std::optional<Stop> stopped;
};

// The reader's message when the file cannot be opened at all. Pages are read one after the
// other in page-tree order, in time linear in their number.
[[nodiscard]] std::expected<PdfText, std::string> read_pdf(std::string_view bytes, const ExtractionLimits& limits = {},
                                                           std::stop_token stop = {});

}  // namespace extraction
