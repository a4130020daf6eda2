// Scans made at test time: pages of text drawn into a picture with cairo, encoded as JPEG with
// libjpeg, and wrapped one picture a page in a PDF that has no text layer (cairo stores the
// JPEG as it is, a DCTDecode stream). Failures throw std::runtime_error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace extraction::testing {

inline constexpr int picture_width = 400;
inline constexpr int picture_height = 300;

// The lines drawn black on white, one below the other, as a JPEG of picture_width by
// picture_height.
[[nodiscard]] std::string text_jpeg(const std::vector<std::string>& lines);

// One A4 page per picture (each of that size), painted over the whole page.
[[nodiscard]] std::string jpeg_pages_pdf(const std::vector<std::string>& jpegs);

// A scan: one page per element, each the JPEG of its lines.
[[nodiscard]] std::string scan_pdf(const std::vector<std::vector<std::string>>& pages);

// A colour scan's picture of `width` by `height`: soft colour washes with a grain, as a
// scanner gives a page of photographs; `seed` makes each page its own.
[[nodiscard]] std::string colour_jpeg(int width, int height, unsigned seed);

// The bytes as one zlib stream, as a PDF's FlateDecode filter stores them.
[[nodiscard]] std::string deflate_bytes(std::string_view bytes);

}  // namespace extraction::testing
