/*
 * Sets paragraphs in columns on A4 pages and returns the PDF together with the text of its
 * paragraphs in order. print_pdf hands each paragraph to place, which wraps it using widths from
 * one shared Measure and returns pieces relative to the first baseline; print_pdf then moves these
 * into a column of the current page. truth_of gives the matching text. Running lines are added
 * once the page count is known, and cairo_pdf draws everything last, after the Measure is gone.
 */
#include "pdf_prints.h"

#include <cairo.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "pdf_fixtures.h"

namespace extraction::testing {

namespace {

// In points, with y measured from the top. This has to equal the width of the surface in
// cairo_pdf, or right-aligned and centred lines would be off; the margins leave 595 - 2 * 72 = 451
// for text.
constexpr double page_width = 595;
constexpr double margin = 72;
constexpr double body_top = 96;
constexpr double body_bottom = 770;
constexpr double tab_stop = 36;
constexpr double header_baseline = 50;
constexpr double footer_baseline = 805;
constexpr double running_size = 9;
// How far a tip box's text is set in beside its label: a word, or an icon.
constexpr double box_indent = 30;
// Also the inset for BoxLabel::Mark, since place tells apart only Word and the rest.
constexpr double icon_indent = 36;

struct Word {
    std::string text;
    bool bold = false;
    // False joins the word to the one before it with no gap; place uses this for the full stop
    // after a heading.
    bool space_before = true;
    // Zero until place has measured the word in its own weight.
    double width = 0;
};

// Advances in the font cairo_pdf draws with. The fonts' caches are released by cairo_pdf,
// which every print ends with.
class Measure {
public:
    // Unhinted, as the PDF surface lays glyphs out; hinting would round advances to pixels.
    Measure() : surface_(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1)), cr_(cairo_create(surface_)) {
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_set_font_options(cr_, options);
        cairo_font_options_destroy(options);
    }
    ~Measure() {
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }
    // A copy would destroy the same context and surface a second time.
    Measure(const Measure&) = delete;
    Measure& operator=(const Measure&) = delete;

    // Gives the advance, not the extent of the ink, so a space has a width too and the widths of
    // neighbouring words can be added up.
    double width(std::string_view text, double size, bool bold) {
        cairo_select_font_face(cr_, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                               bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr_, size);
        cairo_text_extents_t extents;
        // cairo needs a terminating zero, which a string_view does not promise.
        const std::string copy(text);
        cairo_text_extents(cr_, copy.c_str(), &extents);
        return extents.x_advance;
    }

private:
    // Declared before cr_ because members are initialised in that order, and the context is
    // created on this surface.
    cairo_surface_t* surface_;
    cairo_t* cr_;
};

void add_words(std::vector<Word>& words, std::string_view text, bool bold) {
    std::size_t at = 0;
    while (at < text.size()) {
        // Without another space, find gives npos and the end of the text is used instead.
        const auto end = std::min(text.find(' ', at), text.size());
        // A run of spaces yields empty stretches, which are skipped: two spaces between a and b
        // still give two words.
        if (end > at) words.push_back({std::string(text.substr(at, end - at)), bold, true, 0});
        at = end + 1;
    }
}

struct Line {
    // Left edge within the column, which also shortens the room the line has.
    double x = 0;
    std::vector<Word> words;
};

struct Placed {
    std::vector<PdfLine> pieces;  // relative to the paragraph's first baseline
    // Counts wrapped lines and not pieces; print_pdf works out the paragraph's height from it.
    int lines = 0;
};

// The paragraph's lines within a column of the given width, drawn word by word.
Placed place(const PrintParagraph& paragraph, const PrintStyle& style, double column_width, Measure& measure) {
    std::vector<Word> words;
    add_words(words, paragraph.heading, true);
    if (!paragraph.heading.empty()) words.push_back({".", false, false, 0});
    add_words(words, paragraph.text, paragraph.bold);
    for (auto& word : words) word.width = measure.width(word.text, style.size, word.bold);
    // Measured in the regular weight for all gaps, those between bold words included, as the
    // spaces are drawn in that weight too.
    const double space = measure.width(" ", style.size, false);

    Placed placed;
    const double set_in = paragraph.box_label == BoxLabel::Word ? box_indent : icon_indent;
    // A box label takes precedence over a number in setting the indent; with neither, the text
    // starts at the column's edge.
    const double indent = !paragraph.box.empty() ? set_in : paragraph.number.empty() ? 0 : tab_stop;
    // Below the lines set in beside a box's label, its text goes on at the column's full width.
    const auto indent_of = [&](std::size_t line) {
        return paragraph.box_set_in > 0 && line >= static_cast<std::size_t>(paragraph.box_set_in) ? 0 : indent;
    };
    if (!paragraph.number.empty()) placed.pieces.push_back({0, 0, paragraph.number, style.size, paragraph.bold});

    // There is one line from the start, so a paragraph without words still takes up a line. A
    // number replaces the first-line indent, as the text then begins at the tab stop.
    std::vector<Line> lines(1, Line{indent + (paragraph.number.empty() ? style.first_line_indent : 0), {}});
    double used = 0;
    for (const auto& word : words) {
        auto& line = lines.back();
        const double gap = line.words.empty() || !word.space_before ? 0 : space;
        // An empty line takes any word, so one wider than the column gets a line to itself instead
        // of wrapping forever. For example, 440 used, a gap of 4 and a word of 20 make 464, which
        // does not fit in 451.
        if (!line.words.empty() && used + gap + word.width > column_width - line.x) {
            // lines.size() is the index of the line about to be added. The push may move the lines
            // in memory, so `line` must not be used after it.
            lines.push_back(Line{indent_of(lines.size()), {}});
            lines.back().words.push_back(word);
            used = word.width;
            continue;
        }
        line.words.push_back(word);
        used += gap + word.width;
    }

    for (std::size_t l = 0; l < lines.size(); ++l) {
        const auto& line = lines[l];
        double natural = 0;
        int gaps = 0;
        for (std::size_t w = 0; w < line.words.size(); ++w) {
            natural += line.words[w].width;
            if (w > 0 && line.words[w].space_before) {
                natural += space;
                ++gaps;
            }
        }
        const bool last = l + 1 == lines.size();
        // What is left of the column is shared out among the gaps: 451 wide with a natural width
        // of 436 and 5 gaps gives 3 more for each. The last line keeps its natural width, and so
        // does a line without gaps, which would divide by zero.
        const double extra = style.justified && !last && gaps > 0 ? (column_width - line.x - natural) / gaps : 0;
        double x = line.x;
        for (std::size_t w = 0; w < line.words.size(); ++w) {
            const auto& word = line.words[w];
            // The space is a piece of its own, so cairo_pdf draws it through show_white_space.
            // None is drawn where a line breaks.
            if (w > 0 && word.space_before) {
                // Word processors draw the space too, amid the gap a justified line widens.
                placed.pieces.push_back({x + extra / 2, style.pitch * static_cast<double>(l), " ", style.size, false});
                x += space + extra;
            }
            // Drawing from x - space puts the stop itself at x: with the heading ending at 100 and
            // a space of 4, the piece starts at 96.
            if (!word.space_before && word.text == ".") {
                // A run-in heading's full stop comes in the body font with the space before it,
                // the space starting over the heading's last letter.
                placed.pieces.push_back({x - space, style.pitch * static_cast<double>(l), " .", style.size, false});
            } else {
                placed.pieces.push_back({x, style.pitch * static_cast<double>(l), word.text, style.size, word.bold});
            }
            x += word.width;
        }
    }
    placed.lines = static_cast<int>(lines.size());
    if (!paragraph.box.empty()) {
        // The label shares the baseline of the second line, or of the first when there is just
        // one.
        const double beside = style.pitch * std::min(1.0, placed.lines - 1.0);
        const double size = style.size;
        switch (paragraph.box_label) {
            case BoxLabel::Word:
                placed.pieces.push_back({0, beside, paragraph.box, style.box_size > 0 ? style.box_size : size, true});
                break;
            case BoxLabel::Icon:
                placed.pieces.push_back({size / 2, beside + 0.04 * size, paragraph.box, 1.13 * size, true});
                break;
            // Two pieces stacked: a large exclamation mark above the small label, centred over the
            // label's width. At size 10 the mark is 19 and the label 5.4, with its baseline 7
            // below the mark's.
            case BoxLabel::Mark: {
                const double word = 0.54 * size;
                const double word_x = (set_in - measure.width(paragraph.box, word, true)) / 2 - size / 4;
                const double mark_x =
                    word_x + (measure.width(paragraph.box, word, true) - measure.width("!", 1.9 * size, true)) / 2;
                // Centred on a box of one line, between the second and the third of a longer one.
                const double below = placed.lines == 1 ? -0.83 * size : 0.32 * size;
                placed.pieces.push_back({mark_x, beside + below, "!", 1.9 * size, true});
                placed.pieces.push_back({word_x, beside + below + 0.7 * size, paragraph.box, word, true});
                break;
            }
        }
    }
    return placed;
}

std::vector<std::string> truth_of(const PrintParagraph& paragraph) {
    std::string out = paragraph.number;
    auto add = [&out](std::string_view part) {
        if (part.empty()) return;
        if (!out.empty()) out += ' ';
        out += part;
    };
    if (!paragraph.heading.empty()) add(paragraph.heading + ".");
    add(paragraph.text);
    if (paragraph.box.empty()) return {out};
    return {paragraph.box_label == BoxLabel::Mark ? "! " + paragraph.box : paragraph.box, out};
}

// The running lines of page `number` (from 1) of `count`, header first and footer last.
std::pair<std::vector<PdfLine>, std::vector<PdfLine>> running_lines(const PrintStyle& style, std::size_t number,
                                                                    std::size_t count, Measure& measure) {
    std::vector<PdfLine> top;
    std::vector<PdfLine> bottom;
    const auto width = [&](const std::string& text) { return measure.width(text, running_size, false); };
    if (!style.header.empty()) top.push_back({margin, header_baseline, style.header, running_size});
    if (!style.header_right.empty()) {
        // Starting the text its own width before the right margin makes it end there.
        top.push_back(
            {page_width - margin - width(style.header_right), header_baseline, style.header_right, running_size});
    }
    if (!style.title_beside_number.empty()) {
        const std::string page = fmt::format("{}", number);
        const bool odd = number % 2 == 1;
        const double title_width = width(style.title_beside_number);
        // The number sits at the outer edge, right on odd pages and left on even ones, with the
        // title 18 points inside it.
        const double title_x = odd ? page_width - margin - width(page) - 18 - title_width : margin + width(page) + 18;
        top.push_back({title_x, header_baseline, style.title_beside_number, running_size});
        top.push_back({odd ? page_width - margin - width(page) : margin, header_baseline, page, running_size});
    }
    const auto parts = style.header_parts.size();
    for (std::size_t i = 0; i < parts; ++i) {
        // The part is itself a format string in which {} stands for the page number; literal
        // braces have to be doubled, and a malformed part makes fmt throw.
        const std::string text = fmt::format(fmt::runtime(style.header_parts[i]), number);
        const double free = page_width - 2 * margin - width(text);
        // Each part gets its share of the space its own width leaves free: of three, the first
        // starts at the margin, the second is centred and the third ends at the right margin. A
        // single part is handled apart, as parts - 1 would be zero.
        const double x = parts == 1 ? margin : margin + free * static_cast<double>(i) / static_cast<double>(parts - 1);
        top.push_back({x, header_baseline, text, running_size});
    }
    std::string footer;
    if (style.footer == PrintFooter::PageOfPages) footer = fmt::format("Page {} of {}", number, count);
    if (style.footer == PrintFooter::PageNumber) footer = fmt::format("{}", number);
    if (!footer.empty()) bottom.push_back({(page_width - width(footer)) / 2, footer_baseline, footer, running_size});
    return {std::move(top), std::move(bottom)};
}

}  // namespace

Print print_pdf(const std::vector<PrintParagraph>& paragraphs, const PrintStyle& style) {
    Print print;
    // Starts with one page, so a print without paragraphs still has a page for its notes and
    // running lines.
    std::vector<PdfPage> pages(1);
    {
        // Confined to this block because cairo_pdf, called after it, resets cairo's static data,
        // which must not happen while this context is alive.
        Measure measure;
        // Two columns with a gutter of 21 give (451 - 21) / 2 = 215 each. columns has to be at
        // least 1.
        const double column_width =
            (page_width - 2 * margin - style.gutter * static_cast<double>(style.columns - 1)) / style.columns;
        const double note_size = style.note_size;
        const double note_pitch = style.note_pitch;
        const double notes_height = note_pitch * static_cast<double>(style.column_notes.size());
        const double notes_top = body_bottom - notes_height;
        const auto bottom_of = [&](int column) {
            // Only the first column gives up room to the notes, with 12 points between: two notes
            // of pitch 10 start at 750, so its text ends by 738.
            return column == 0 && !style.column_notes.empty() ? notes_top - 12 : body_bottom;
        };
        // Draws on the last page and records the notes in the expected text, so it has to run once
        // per page, on leaving the first column and before a new page is added.
        const auto add_notes = [&] {
            for (std::size_t n = 0; n < style.column_notes.size(); ++n) {
                pages.back().lines.push_back({margin, notes_top + note_size + note_pitch * static_cast<double>(n),
                                              style.column_notes[n], note_size});
                print.paragraphs.push_back(style.column_notes[n]);
            }
        };
        int column = 0;
        double top = body_top;  // of the next paragraph's first line
        for (const auto& paragraph : paragraphs) {
            auto placed = place(paragraph, style, column_width, measure);
            const double height = style.pitch * (placed.lines - 1) + style.size;
            // Paragraphs are kept whole, so one that exceeds the height of the column it meets is
            // refused instead of being split.
            if (height > bottom_of(column) - body_top) throw std::invalid_argument("paragraph taller than a column");
            if (top + height + style.column_drop * column > bottom_of(column)) {
                if (column == 0) add_notes();
                top = body_top;
                // Past the last column, the text goes on in the first column of a new page.
                if (++column == style.columns) {
                    column = 0;
                    pages.emplace_back();
                }
            }
            const double left = margin + (column_width + style.gutter) * column;
            // `top` is the upper edge of the first line, and its baseline lies one font size
            // lower; each further column starts column_drop lower than the one before.
            const double baseline = top + style.size + style.column_drop * column;
            for (auto& piece : placed.pieces) {
                piece.x += left;
                piece.y += baseline;
                pages.back().lines.push_back(std::move(piece));
            }
            // Comes to a full pitch per line plus the paragraph space: three lines of pitch 14
            // move `top` on by 42 and that space.
            top += height + (style.pitch - style.size) + style.paragraph_space;
            for (auto& truth : truth_of(paragraph)) print.paragraphs.push_back(std::move(truth));
        }
        // In a later column, the notes of this page were already added on leaving the first.
        if (column == 0) add_notes();
        const std::size_t count = pages.size();
        for (std::size_t i = 0; i < count; ++i) {
            auto& body = pages[i].lines;
            // Puts pieces on one baseline in order from left to right across the columns, so the
            // file's text order mixes the columns. The places of the pieces and the expected text
            // stay as they are.
            if (style.drawn_across) {
                std::ranges::stable_sort(
                    body, [](const PdfLine& a, const PdfLine& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
            }
            // Drawn as word processors draw them: the header first, the footer last.
            auto [lines, footer] = running_lines(style, i + 1, count, measure);
            for (auto& line : body) lines.push_back(std::move(line));
            for (auto& line : footer) lines.push_back(std::move(line));
            body = std::move(lines);
        }
    }
    print.pages = pages.size();
    print.pdf = cairo_pdf(pages);
    return print;
}

// Hand-built so that the lone space is a real text operation at a chosen place. BT resets the
// position, so the Td values are absolute, all on baseline 700. In Helvetica at 11 points the stop
// and the space are each about 3 wide, which leaves gaps of about 12 before the space at 150 and
// 13 after it.
std::string spaced_run_in_heading_pdf() {
    const std::string content =
        "BT /F1 11 Tf 72 700 Td (4.1) Tj ET "
        "BT /F2 11 Tf 108 700 Td (Term) Tj ET "
        "BT /F1 11 Tf 135 700 Td (.) Tj ET "
        "BT /F1 11 Tf 150 700 Td ( ) Tj ET "
        "BT /F1 11 Tf 166 700 Td (This Agreement will commence on the Effective Date.) Tj ET";
    return hand_built_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> "
        "/Contents 4 0 R >>",
        stream_object("", content),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>",
    });
}

}  // namespace extraction::testing
