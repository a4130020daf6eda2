// The lines of a PDF page from MuPDF's structured text: the pieces of one printed line as one
// line, each with what the page shows before it (the next line, a separation: a vertical gap
// clearly larger than the line pitch, a double-spaced body's own beside footnotes set tighter
// in its size, unless the document's text is spaced so and the line
// goes on in lower case within the line above, or a move to another column but for a
// sentence that goes on at its head, or a paragraph end without one: the line above stops
// where this line's first word would have fitted, or this line alone is set in, or a heading
// double-spaced above its text), its indent, whether it stops short, its size and whether it
// stands apart. Blocks of lines that the page draws after blocks lying wholly below them (a
// table's cells, a note above its row) are read down the page; spaces drawn at a line's ends
// are left out. MuPDF cuts a printed line into pieces at a change of font or a wide gap and
// opens a new block for lines set wider apart than one and a half sizes, so neither its lines
// nor its blocks can be taken as they are. A worksheet's item numbers, line codes and leaders,
// drawn apart from its text, join the line they stand on; a label and its value set a wide
// gap apart on a row of their own are told apart. Used by the PDF reader only; one
// `PageLayout` per document, on one thread.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "extraction/pdf.h"
#include "pdf_measures.h"

extern "C" {
typedef struct fz_stext_block fz_stext_block;
}

namespace extraction {

// A run of glyphs of one line of MuPDF's structured text, without white space at its ends.
// Coordinates are in points, y growing down the page.
struct TextPiece {
    double x0 = 0;             // left end of the ink
    double x1 = 0;             // right end of the ink
    double first_word_x1 = 0;  // right end of the first word
    double baseline = 0;       // y of the baseline
    double size = 0;           // the largest size of its letters and digits (else of its glyphs)
    bool horizontal = true;    // upright, left to right
    std::string text;          // UTF-8
    bool lettered = false;     // holds a letter or digit
};

// MuPDF joins glyphs across a gap as narrow as a column gutter into one line, so an upright
// line is cut wherever its glyphs stand more than half a size apart; the layout joins what
// belongs together again. Reads MuPDF's structures only; never calls into MuPDF, so it may
// run outside fz_try.
[[nodiscard]] std::vector<TextPiece> text_pieces(const fz_stext_block* first_block);

class PageLayout {
public:
    // Pieces in the order the page draws them.
    [[nodiscard]] PageLines page_lines(std::span<const TextPiece> pieces);

    // How often each step between lines was seen, by its bin of the line pitch.
    using PitchCounts = std::array<int, pitch_bins>;

private:
    // Per font size in half points, and per size and left edge: footnotes, or a quotation
    // set in and single-spaced in a double-spaced body, must not lend the body their pitch.
    using PitchKey = std::pair<long, long>;
    using Pitches = std::map<PitchKey, PitchCounts>;
    [[nodiscard]] static PitchKey size_class(double size);
    [[nodiscard]] static PitchKey placed_class(double size, double x0);

    // Pitches seen on the pages laid out so far: a page with too few lines of its own to
    // tell its pitch (the last page of a contract) takes the document's.
    Pitches document_pitches_;
};

}  // namespace extraction
