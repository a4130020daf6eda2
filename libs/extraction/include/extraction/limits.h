// What one text extraction may spend: memory for the PDF reader, text per page and per
// document, and time. A file that needs more is stopped and recorded as failed with the
// message of the budget it ran out of. The figures sit far above what a real contract or a
// 1,000-page book needs, and far below what a file built to exhaust the machine asks for.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace extraction {

struct ExtractionLimits {
    // Everything MuPDF allocates for one PDF, its object cache included.
    std::size_t memory_bytes = std::size_t{512} * 1024 * 1024;
    // The text of one PDF page, in UTF-8 bytes.
    std::size_t page_text_bytes = std::size_t{1} * 1024 * 1024;
    // All paragraph text of one document, list labels included.
    std::size_t document_text_bytes = std::size_t{32} * 1024 * 1024;
    // From the start of the extraction to its outcome.
    std::chrono::milliseconds time = std::chrono::seconds(120);
};

// Why an extraction ended before its end.
enum class Stop { Memory, Time, PageText, DocumentText, Cancelled };

// The reason recorded for the stop; the budgets' figures are those of `limits`.
[[nodiscard]] std::string stop_reason(Stop stop, const ExtractionLimits& limits);

}  // namespace extraction
