// The DOCX reader's promises, shared by the targets that feed it parts and whole packages:
// every paragraph numbered in order with its words singly spaced, a list label short and
// trimmed, and (where the body part is known) no more text than the part could spell.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "docs_invariants.h"
#include "domain/documents/docx/numbering.h"
#include "extraction/docx.h"

namespace qlmr::fuzz {

using DocxRead = std::expected<std::vector<domain::Paragraph>, std::string>;

inline DocxRead read_and_check_docx(std::string_view package, std::optional<std::size_t> body_bytes) {
    DocxRead paragraphs = extraction::read_docx(package);
    if (!paragraphs) {
        require(!paragraphs.error().empty(), "a failure says why");
        return paragraphs;
    }
    std::size_t text_bytes = 0;
    for (std::size_t i = 0; i < paragraphs->size(); ++i) {
        const domain::Paragraph& paragraph = (*paragraphs)[i];
        require(paragraph.page == 0 && paragraph.index == i, "paragraphs are numbered in order, on no page");
        require(is_collapsed(paragraph.text), "a paragraph is its words joined by single spaces");
        if (paragraph.clause_number) {
            const std::string& label = *paragraph.clause_number;
            require(!label.empty() && domain::trim_white_space(label) == label, "a label is trimmed and not empty");
            require(domain::code_point_count(label) <= domain::documents::docx::kMaxLabelChars, "a label is short");
        }
        text_bytes += paragraph.text.size();
    }
    // A character takes at least one byte of the part and at most three of the text (a
    // single-byte code page); a break element adds one space.
    if (body_bytes) require(text_bytes <= 3 * *body_bytes, "the text is no longer than the body part spells");
    return paragraphs;
}

}  // namespace qlmr::fuzz
