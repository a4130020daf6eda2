// Contract-like PDFs printed the way word processors print them, with the paragraphs they
// print as the truth to compare an extraction with: numbers at the margin and the text at a
// tab stop, run-in bold headings, justified lines drawn word by word, wide line spacing,
// two columns, a running header and page numbers. Part of infra_test_support.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace extraction::testing {

// How a box's label is set: a word in the text's size on the second line's baseline, a
// word set larger a little below it, as an icon is, or a mark ("!") twice the text's size over
// the word at half of it, the word between the second line and the third (the two centred on
// a box of one line).
enum class BoxLabel { Word, Icon, Mark };

struct PrintParagraph {
    std::string number;   // at the margin, the rest at the tab stop 36 pt in ("4.1", "(a)")
    std::string heading;  // run in, in bold, then "." and the text ("Term")
    std::string text;
    bool bold = false;  // the whole paragraph in bold: a heading of its own
    // A tip box: this label in bold at the column's left beside the paragraph's second line,
    // drawn after the text, which is set in beside it. Read before the text, on its own.
    std::string box{};
    BoxLabel box_label = BoxLabel::Word;
    // The box's lines set in beside the label, the rest at the column's full width; 0 for all.
    int box_set_in = 0;
};

enum class PrintFooter { None, PageOfPages, PageNumber };

struct PrintStyle {
    int columns = 1;
    bool justified = false;
    double size = 10.5;
    double pitch = 13;                       // baseline to baseline inside a paragraph
    double paragraph_space = 6;              // added after each paragraph
    std::string header{};                    // at the top of every page, in 9 pt
    std::string header_right{};              // on the header's baseline at the right margin
    PrintFooter footer = PrintFooter::None;  // "Page 3 of 7" or "3", centred at the foot
    double gutter = 24;
    double first_line_indent = 0;
    // Drawn as some typesetters draw a page: line by line across the columns.
    bool drawn_across = false;
    // Each column set this much lower than the one before it, so that columns share no
    // baselines, as where a heading or a paragraph's space moves one column off the other.
    double column_drop = 0;
    // The running title with the page number beside it at the outer margin, on one baseline:
    // right on odd pages, left on even ones, drawn after the title.
    std::string title_beside_number{};
    // Parts of a running header spread over one baseline ("L 119/{}", "EN", ...), "{}" standing
    // for the page number, first at the left margin, last at the right.
    std::vector<std::string> header_parts{};
    // The size of a tip box's label; its text's size when 0.
    double box_size = 0;
    // Notes at the foot of every page's first column, a line each, read after its last paragraph.
    std::vector<std::string> column_notes{};
    double note_size = 8;
    double note_pitch = 10;
};

struct Print {
    std::string pdf;
    // Number, heading with its ".", and text joined by single spaces, in reading order.
    std::vector<std::string> paragraphs;
    std::size_t pages = 0;
};

// A4 pages with 72 pt margins. A paragraph is kept on one column, as with "keep lines
// together"; a paragraph taller than a column throws std::invalid_argument.
[[nodiscard]] Print print_pdf(const std::vector<PrintParagraph>& paragraphs, const PrintStyle& style);

// One line that MuPDF reads as the pieces "4.1", "Term.", " " and "This Agreement will
// commence on the Effective Date." (base-14 fonts, each piece placed on its own, the space
// alone in the wide gap of a justified line): cairo cannot draw a piece of white space alone.
[[nodiscard]] std::string spaced_run_in_heading_pdf();

}  // namespace extraction::testing
