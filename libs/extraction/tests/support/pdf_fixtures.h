// PDFs made at test time: cairo documents with text at known places, hand-built files for the
// shapes cairo never writes (nested forms, broken page trees), and encrypted copies written by
// MuPDF. The one PDF generator of the tests and benchmarks (target extraction_test_support).
// Failures of cairo or MuPDF throw std::runtime_error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace extraction::testing {

struct PdfLine {
    double x = 72;
    double y = 0;  // baseline, from the top of the page
    std::string text;
    double size = 11;
    bool bold = false;
    bool sideways = false;  // turned a quarter left, reading up the page from (x, y)
};

struct PdfPage {
    std::vector<PdfLine> lines;
    bool image = false;  // paints a small grey image over the top of the page
};

// A cairo PDF of A4 pages in DejaVu Sans. Each line is drawn as one piece of text; a line of
// white space alone is drawn as an invisible glyph that reads as that white space.
[[nodiscard]] std::string cairo_pdf(const std::vector<PdfPage>& pages);

inline constexpr std::string_view contract_header = "ACME LEASE — CONFIDENTIAL";

// Three pages, each with the running header and a "Page n of 3" footer, numbered clauses
// ("1.", "1.1", "(a)") and two paragraphs whose lines end in a hyphen.
[[nodiscard]] std::string contract_pdf();

// Page 1 is only a painted image, page 2 is blank.
[[nodiscard]] std::string image_and_blank_pdf();

// A one-page PDF built from the given objects (numbered from 1; object 1 is the catalog),
// with a correct cross-reference table.
[[nodiscard]] std::string hand_built_pdf(const std::vector<std::string>& objects);

// A stream object with its /Length filled in.
[[nodiscard]] std::string stream_object(std::string_view dict_entries, std::string_view data);

// One text-free page drawing a form, which draws a form, and so on `levels` forms deep; the
// innermost form draws an image.
[[nodiscard]] std::string nested_form_pdf(int levels);

// One text-free page drawing a form whose resources name the form itself.
[[nodiscard]] std::string self_drawing_form_pdf();

// One text-free page drawing an image named in resources it inherits from the page tree.
[[nodiscard]] std::string inherited_image_pdf();

// A page whose /Parent chain loops back on itself (page → A → B → A).
[[nodiscard]] std::string cyclic_parent_pdf();

// A page tree whose root lists itself among its kids.
[[nodiscard]] std::string cyclic_kids_pdf();

// Pages of a site plan: each draws `strokes` short lines, one path each, as a drawing of
// vector paths does; slow to draw at any width, whatever the file's size.
[[nodiscard]] std::string vector_plan_pdf(int pages, int strokes);

// One page with the text "Sealed lease terms", saved encrypted by MuPDF's writer.
// Owner password "owner" and no user password (RC4 40-bit, printing only): opens without a
// password.
[[nodiscard]] std::string owner_password_pdf();
// Owner password "owner", user password "user" (AES 128-bit): does not open without one.
[[nodiscard]] std::string user_password_pdf();

}  // namespace extraction::testing
