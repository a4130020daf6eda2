// The text of one attached document: its file's bytes read as PDF or DOCX into an extraction
// outcome and a page count. Every problem is an outcome (`failed` with a reason for the
// lawyer), never an error; a file that needs more than the limits allow is one of them.
// Called by the extraction queue on a worker thread; a pure function of its input, safe from
// any thread, and it may take up to the time limit for a big PDF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "domain/common/records.h"
#include "domain/common/value_sets.h"
#include "extraction/limits.h"

namespace extraction {

// A file is processed only up to this size (64 MiB); the messages show it in MB.
inline constexpr std::size_t max_extract_bytes = std::size_t{64} * 1024 * 1024;

struct ExtractedText {
    domain::ExtractionOutcome outcome;
    std::uint32_t page_count = 0;  // 0 for a DOCX and for files that could not be loaded
};

// "too large to process (65 MB); the limit is 64 MB": the size in MiB rounded up.
[[nodiscard]] std::string too_large_to_process_message(std::size_t size_bytes);

// A stop request ends the extraction soon, as `failed` with "the file could not be read".
[[nodiscard]] ExtractedText extract_document_text(std::string_view bytes, domain::DocumentKind kind,
                                                  const ExtractionLimits& limits = {}, std::stop_token stop = {});

}  // namespace extraction
