// A PDF's pages drawn as pictures for the document view: the file opened once and kept, its
// pages' sizes read at opening, and any page drawn on demand at the width the view asks for.
// Under the extraction limits like any other read; each call has the whole budget afresh, so a
// page that spends it fails only itself.
// One object serves one thread at a time: the caller holds it under its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "extraction/limits.h"

namespace extraction {

// A page's size in PDF points, as the page is shown (its rotation applied).
struct PageSize {
    float width = 0;
    float height = 0;
    friend bool operator==(const PageSize&, const PageSize&) = default;
};

// A word drawn on a page, as the file's text layer has it: its box in ten-thousandths of the
// page's width and height, from the page's top left (as the page is shown).
struct PageWord {
    std::string text;
    std::uint16_t left = 0;
    std::uint16_t top = 0;
    std::uint16_t right = 0;
    std::uint16_t bottom = 0;
    friend bool operator==(const PageWord&, const PageWord&) = default;
};

// The widest picture drawn, in pixels (a pane 1,200 points wide on a display of twice the
// density), and the most pixels one picture may hold (an A4 page at that width).
inline constexpr std::uint32_t max_drawn_width = 2400;
inline constexpr std::uint64_t max_drawn_pixels = std::uint64_t{2400} * 3400;

inline constexpr std::string_view password_protected = "this PDF is password-protected; Quillmere cannot show it";

class PdfPages {
public:
    // Opens the PDF held in `bytes`, which the object keeps. Fails with the reader's message,
    // or with the reason a limit stopped the reading.
    [[nodiscard]] static std::expected<std::unique_ptr<PdfPages>, std::string> open(
        std::string bytes, const ExtractionLimits& limits = {});
    // Opens the PDF in the open file `fd`, `size` bytes long, and takes the descriptor (closed
    // with the object, or at once when opening fails). The file is read as the pages need it,
    // never held whole; a file cut short since fails the pages that reach past its end.
    [[nodiscard]] static std::expected<std::unique_ptr<PdfPages>, std::string> open_file(
        int fd, std::uint64_t size, const ExtractionLimits& limits = {});
    ~PdfPages();
    PdfPages(const PdfPages&) = delete;
    PdfPages& operator=(const PdfPages&) = delete;

    // Every page's size, in page order; a page that cannot be read has the first page's.
    [[nodiscard]] const std::vector<PageSize>& sizes() const;
    // The file's bytes that the object holds in memory (none for an open file).
    [[nodiscard]] std::size_t held_bytes() const;

    // The page (0 for the first) drawn on white, `width` pixels wide (at most max_drawn_width,
    // fewer when the picture would hold more than max_drawn_pixels), as PNG bytes.
    [[nodiscard]] std::expected<std::string, std::string> draw_png(std::uint32_t index, std::uint32_t width);

    // The page's words in the order the file draws them, each line's words left to right;
    // words are split at white space and at line ends. For marking a passage on the picture.
    [[nodiscard]] std::expected<std::vector<PageWord>, std::string> words(std::uint32_t index);

private:
    struct State;
    explicit PdfPages(std::unique_ptr<State> state);
    [[nodiscard]] static std::expected<std::unique_ptr<PdfPages>, std::string> open_state(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace extraction
