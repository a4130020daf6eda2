// The PDF reader behind document text extraction: opens a PDF held in memory and gives its
// page count, whether a password is needed to open it, each page's printed lines and whether
// each page draws an image. Called from the blocking extraction task. Every call builds its own
// MuPDF context, whose allocations are counted against the limits' memory budget, so
// concurrent calls on different threads are safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "extraction/limits.h"

namespace extraction {

// What the page shows between a line and the line before it on the same page.
enum class LineBreak {
    Line,  // the next line of the same paragraph, as far as the layout can tell
    // A vertical gap wider than the line pitch, a move to another column (but for a sentence
    // going on at the next column's head), a page's top.
    Gap,
    ParagraphEnd,  // no space, but the line above stops short or this one alone is set in
};

// One printed line of a page, its pieces joined, and what the page showed of it.
struct PdfLine {
    std::string text;  // UTF-8, never empty, no white space at its ends, line-end hyphens kept
    LineBreak before = LineBreak::Gap;
    double indent = 0;  // points from the left edge of its block (the lines between gaps)
    // Ends short of where most lines of its block end by more than the next line's first
    // word: that word would have fitted.
    bool stops_short = false;
    double size = 0;  // the largest font size on the line
    // Where the second cell of a table's row begins in `text` (a label's value, set a wide gap
    // to its right), when the row is a paragraph of its own; 0 for none.
    std::size_t cell = 0;
    // A row of a table, such as its header: three cells or more, as far apart as a table's
    // (a single such gap parts a label from its value).
    bool table_row = false;
    // A page's first line that heads one column of a table whose header row the page reads a
    // column at a time: the header beside it on its baseline comes later.
    bool heads_columns = false;
    friend bool operator==(const PdfLine&, const PdfLine&) = default;
};

// A page's lines in reading order: columns one after the other, blocks drawn out of order
// read down the page.
using PageLines = std::vector<PdfLine>;

struct PdfText {
    // Pages in the page tree, stopping at 4294967295.
    std::uint32_t page_count = 0;
    // Set when the file cannot be opened without a user password; the page lists are then
    // empty. A file protected only by an owner password opens and is read.
    bool needs_password = false;
    // One list of lines per page, in page order.
    std::vector<PageLines> pages;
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
