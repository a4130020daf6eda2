// A page's lines written as one text, for tests to state what they expect at a glance: "\n"
// before a line of the same paragraph, "\n\n" at a gap, "\n \n" at a paragraph end without
// space. Only the text and the breaks are written; the reverse sets lines of size 10 at
// their block's left edge, none stopping short.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "extraction/pdf.h"

namespace extraction::testing {

inline std::string written(const PageLines& lines) {
    std::string text;
    for (const extraction::PdfLine& line : lines) {
        if (!text.empty()) {
            text += line.before == LineBreak::Gap ? "\n\n" : line.before == LineBreak::ParagraphEnd ? "\n \n" : "\n";
        }
        text += line.text;
    }
    return text;
}

inline std::vector<std::string> written(const std::vector<PageLines>& pages) {
    std::vector<std::string> out;
    for (const PageLines& page : pages) out.push_back(written(page));
    return out;
}

inline PageLines lines_of(std::string_view text) {
    PageLines lines;
    LineBreak before = LineBreak::Gap;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty()) {
            before = LineBreak::Gap;
        } else if (line == " ") {
            if (before == LineBreak::Line) before = LineBreak::ParagraphEnd;
        } else {
            lines.push_back(extraction::PdfLine{
                .text = std::string(line), .before = lines.empty() ? LineBreak::Gap : before, .size = 10});
            before = LineBreak::Line;
        }
        if (end == text.size()) break;
    }
    return lines;
}

}  // namespace extraction::testing
