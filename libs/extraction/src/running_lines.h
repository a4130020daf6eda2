// Running lines of a PDF's pages: every line that recurs, the same on every page it leaves but
// for the page number (running_keys.h), among the top or bottom lines of at least half of the
// pages with text, or of the left or the right pages alone
// (a title, a court's filing stamp, "Page 3 of 10", a page number stepping with the page), set
// apart from the body, is taken out before the pages are split into paragraphs, and so is a
// section's own title heading three pages or more one after the other ("STANDARD TERMS"),
// which names no running header, where it is a paragraph of its own: not a line introducing
// what follows (":"), nor one the next line goes on from, nor a table's header row where the
// table begins. A line that opens with a clause number never is, and a page never loses all
// its lines. The one pass
// over running lines; called by the paragraph step (pdf_paragraphs.h). Pure, safe from any
// thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extraction/pdf.h"

namespace extraction {

struct RunningLines {
    // Every running line that left the top of a page, and every one that left the bottom, as
    // first printed, one a line in the order met: nothing leaves unrecorded.
    std::optional<std::string> header;
    std::optional<std::string> footer;
};

// Each running line leaves its page, and the line after it follows a gap. With fewer than 2
// pages nothing is taken.
[[nodiscard]] RunningLines take_running_lines(std::vector<PageLines>& pages, std::size_t page_count);

// Words joined by single spaces, every run of numeric characters inside a word made one "#";
// case is kept. "Page 3 of 10" becomes "Page # of #". What a line's numbers leave of it.
[[nodiscard]] std::string normalize_running_line(std::string_view text);

}  // namespace extraction
