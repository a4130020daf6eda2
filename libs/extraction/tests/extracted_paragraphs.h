// The paragraphs a PDF's bytes come out as, for tests to compare with what was printed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "extraction/extract.h"

namespace extraction::testing {

inline domain::ExtractionOutcome::Text text_of(const std::string& pdf) {
    auto extracted = extract_document_text(pdf, domain::DocumentKind::Pdf);
    const auto* text = std::get_if<domain::ExtractionOutcome::Text>(&extracted.outcome.value);
    EXPECT_NE(text, nullptr);
    return text != nullptr ? *text : domain::ExtractionOutcome::Text{};
}

inline std::vector<std::string> paragraph_texts(const domain::ExtractionOutcome::Text& text) {
    std::vector<std::string> out;
    for (const auto& paragraph : text.paragraphs) out.push_back(paragraph.text);
    return out;
}

}  // namespace extraction::testing
