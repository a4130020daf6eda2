// The DOCX reader: a word-processor package's body as the document's ordered paragraphs,
// each with the list label the word processor would print in front of it.
//
// Callers: document text extraction. Reads only the bytes it is given; no state of its own,
// safe from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "domain/common/records.h"

namespace extraction {

// Every paragraph has page 0. The error is one sentence naming what was wrong with the
// package or its body ("word/document.xml"); list definitions and styles that cannot be
// read only cost labels.
[[nodiscard]] std::expected<std::vector<domain::Paragraph>, std::string> read_docx(std::string_view bytes);

}  // namespace extraction
