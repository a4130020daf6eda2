// What two occurrences of a running line share: the line as printed, digits and all, or the
// line with its page number counted against the page's place, so that "Page 3 of 10" on the
// third page and "Page 4 of 10" on the fourth are one line while "Invoice No. 4003" and
// "Invoice No. 4004" are two. Used by the running-line pass (running_lines.h). Pure, safe from
// any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace extraction {

struct RunningKeys {
    // The line's words, white space made single spaces and the words sorted: the parts of a
    // header mirrored on facing pages ("L 119/2 ... 4.5.2016", "4.5.2016 ... L 119/3") come in
    // either order.
    std::string literal;
    // The same with the page number, where the line shows one, written as its distance from
    // the page's place ("#40" for "41" on the first page): the same on every page of a
    // numbered run.
    std::optional<std::string> stepped;
    // A page number set beside a line at either end ("-2- Visit us."), alone: it counts for its
    // page as a bare page number would.
    std::optional<std::string> carried;
};

// The keys of a line on the page at `place` (from 0). A page number is one written in ASCII
// digits: the whole line ("3", "- 3 -", "(3)"), after a page's word ("Page 3 of 10", "p. 3",
// "Page: 3"), the first of "3 of 10", the last of a letterless "119/2", or at either end of a
// line that is a block of its own (`own_block`) unless a label names it another number
// ("Invoice No. 4003", "Date: 3"). None for a line that opens with a clause number, which is
// never a running line.
[[nodiscard]] std::optional<RunningKeys> running_keys(std::string_view line, std::size_t place, bool own_block);

}  // namespace extraction
