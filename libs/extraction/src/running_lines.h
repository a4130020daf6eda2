// Running lines of a PDF's page texts: every line that recurs, digits masked, among the top
// or bottom lines of at least half of the pages with text, or of the left or the right pages
// alone (a title, a court's filing stamp, "Page 3 of 10", a page number stepping with the
// page), set apart from the body, is taken out before the texts are split into paragraphs. Called by the extraction task
// between the reader and the paragraph splitter; pure, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace extraction {

struct TakenRunningLines {
    // The first running line met at the top of a page, and the first met at the bottom, as
    // the page printed them.
    std::optional<std::string> header;
    std::optional<std::string> footer;
};

// Each running line's place in its page text becomes a blank line. With fewer than 2 pages
// nothing is taken.
[[nodiscard]] TakenRunningLines take_running_lines(std::vector<std::string>& page_texts, std::size_t page_count);

}  // namespace extraction
