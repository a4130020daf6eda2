// The pictures of a scan's pages, for a model to read when it cannot take the whole PDF: per
// page the largest picture the page's resources draw, kept only when it is a JPEG, and its
// bytes sent as they are (never decoded or re-encoded). Called from a command's task; every
// call builds its own MuPDF context under the extraction limits, safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extraction/limits.h"

namespace extraction {

// Pages past this one are not offered to a model.
inline constexpr std::uint32_t max_picture_pages = 40;

// One page to transcribe.
struct PageImage {
    std::string data;  // JPEG bytes
    std::string media_type = "image/jpeg";
    std::uint32_t page_number = 0;  // 1 for the first page
    friend bool operator==(const PageImage&, const PageImage&) = default;
};

// Among the first `max_pages` pages, in page order, each page whose largest picture (a tie
// goes to the later one) has "DCTDecode" as its last filter; the pictures are found through
// the page's own and inherited resources and through forms up to four levels deep, each at
// most once per page. A page without one is left out without a message. Filters before the
// last one (a JPEG stored deflated) are undone, so the bytes are the JPEG itself. Fails with
// the reader's message when the file cannot be opened as a PDF, or with the reason a limit
// stopped the reading.
[[nodiscard]] std::expected<std::vector<PageImage>, std::string> read_page_images(
    std::string_view bytes, std::uint32_t max_pages = max_picture_pages, const ExtractionLimits& limits = {});

// The same for the pages numbered in `pages` (from 1), in that order; a number past the
// file's last page is passed over.
[[nodiscard]] std::expected<std::vector<PageImage>, std::string> read_page_images(std::string_view bytes,
                                                                                  std::span<const std::uint32_t> pages,
                                                                                  const ExtractionLimits& limits = {});

}  // namespace extraction
