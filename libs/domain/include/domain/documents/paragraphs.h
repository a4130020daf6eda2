// The text layer of a PDF as paragraphs: each page text split into paragraph texts, the
// clause number ("heading key") that opens a paragraph, and the document's `Paragraph`
// records with the running header and footer taken out (see boilerplate.h). Called by the
// extraction task with the page texts the PDF reader gave. Pure functions, safe from any
// thread.
//
// Texts are UTF-8; positions and counts below are code points (an ill-formed UTF-8 sequence
// counts as one character, see domain/text.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/common/records.h"

namespace domain::documents {

// One list of paragraph texts per page, in page order.
using PageParagraphs = std::vector<std::vector<std::string>>;

// Ends the paragraph being assembled: the buffer's words (split at runs of Unicode white
// space) joined with single spaces are appended to `page` unless empty; the buffer is
// emptied.
void collapse_whitespace(std::string& buffer, std::vector<std::string>& page);

// Lines are cut at "\n" (a trailing "\r" dropped); a blank line ends a paragraph, a line that
// opens with a clause number starts one when the line before ends a sentence (". ? ! :") or is
// a heading (in capitals, or a numbered line of at most six words alone in its paragraph), and
// a line ending in "-" joins the next without a space. A paragraph never continues onto the
// next page.
[[nodiscard]] std::vector<std::string> split_page_text(std::string_view page_text);

// Page i of the result is page_texts[i]; pages past the texts are empty and texts past
// `page_count` are ignored.
[[nodiscard]] PageParagraphs split_pages(std::span<const std::string> page_texts, std::size_t page_count);

struct ParenthesisedGroups {
    std::size_t position = 0;  // at the "(" of the group that failed, or past the last ")"
    bool taken = false;
};

// Skips "(x)" groups of 1 to 6 ASCII letters or digits from `position`.
[[nodiscard]] ParenthesisedGroups skip_parenthesised_groups(std::u32string_view text, std::size_t position);

// The key `text[0, position)` without trailing "."; none when an ASCII letter or digit
// follows at `position` or nothing is left.
[[nodiscard]] std::optional<std::string> take_heading_key(std::u32string_view text, std::size_t position);

// The clause number that opens the text: a dotted number ("1.", "2.1(a)(ii)"), parenthesised
// groups ("(a)") or a label ("Schedule 2", "Part XVIII", "Annexure B"); none otherwise.
[[nodiscard]] std::optional<std::string> parse_heading_key(std::string_view text);

// Page number i + 1 for pages[i]; `index` runs across pages. Both stop at 4294967295.
[[nodiscard]] std::vector<Paragraph> build_paragraphs(const PageParagraphs& pages);

struct PdfParagraphs {
    std::vector<Paragraph> paragraphs;
    std::optional<std::string> running_header;
    std::optional<std::string> running_footer;
    // Whether any page had a paragraph before the running lines were removed; when none
    // had, the caller decides between a scan and an empty text layer.
    bool any_paragraph = false;
};

// The whole text step of a PDF extraction: split, detect and remove the running header and
// footer (only with at least 2 pages), build the records.
[[nodiscard]] PdfParagraphs paragraphs_from_pages(std::span<const std::string> page_texts, std::size_t page_count);
[[nodiscard]] PdfParagraphs paragraphs_from_pages(std::span<const std::string> page_texts);

}  // namespace domain::documents
