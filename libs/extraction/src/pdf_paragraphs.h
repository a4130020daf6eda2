// A PDF's printed lines as the document's paragraphs: the running lines taken out
// (running_lines.h), each page's lines joined into paragraph texts, and the `Paragraph`
// records with their clause numbers. The step after the layout (pdf_layout.h), called by the
// extraction task. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "domain/common/records.h"
#include "extraction/pdf.h"

namespace extraction {

// A break before a line ends a paragraph. So does a list item: a line that opens with a
// clause number, or a lettered item ("a.") set in from its block's left edge, after a line
// that ends an item or introduces a list (". ? ! : ;", "; and", ", or" ...), that stops short,
// or that is a heading (in capitals, or a numbered line of at most six words alone in its
// paragraph); but not a "(b)" that goes on an "(a)" run inline. The item after the one
// whose number opened the paragraph ("(2)" after "(1)", "(b)" after "(a)", "4.3" after "4.2")
// opens one whatever the line before ends with. A choice's box ("[ ]",
// "( x )", a ballot box) opens one likewise, and always after another choice, whose lines
// hang after its box. A line led by dots to its
// code (a worksheet's entry, a contents line) ends its paragraph, and a table row's second
// cell (`PdfLine::cell`) is a paragraph of its own. A line ending in a hyphen
// (a soft one too) right after a letter or a digit joins the next without a space, the
// hyphen kept; after a space, the next line follows with one. Each paragraph is its
// words joined by single spaces.
[[nodiscard]] std::vector<std::string> split_page_lines(const PageLines& lines);

struct PdfParagraphs {
    std::vector<domain::Paragraph> paragraphs;
    std::optional<std::string> running_header;
    std::optional<std::string> running_footer;
    // Whether any page had a line before the running lines were taken out; when none had,
    // the caller decides between a scan and an empty text layer.
    bool any_line = false;
};

// Page i of the result is pages[i], numbered i + 1; pages past `page_count` are ignored. A
// paragraph never continues onto the next page; `index` runs across pages. Both stop at
// 4294967295.
[[nodiscard]] PdfParagraphs paragraphs_from_pages(std::vector<PageLines> pages, std::size_t page_count);

}  // namespace extraction
