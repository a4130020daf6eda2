/*
 * Makes PDFs in memory for tests, in two ways. Drawn documents go through cairo, which hands its
 * output to append_bytes; the string is complete only once finish has run. Hand-built ones are
 * lists of object bodies that hand_built_pdf numbers by position, so 5 0 R in a body means the
 * fifth entry and goes astray if an entry is inserted before it. page_tree_pdf is the common frame
 * of the two cyclic trees, and stream_object wraps the bodies that carry data.
 */
#include "pdf_fixtures.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <dlfcn.h>

#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

namespace extraction::testing {

namespace {

// The closure is the builder's own std::string, so that string has to outlive the surface writing
// to it.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// The 16 by 16 image is scaled by 20 and so covers 320 by 320 points from (72, 72); the dark
// square at pixels 4 to 12 lands at points 152 to 312.
void paint_image(cairo_t* cr) {
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 16, 16);
    cairo_t* painter = cairo_create(image);
    cairo_set_source_rgb(painter, 0.5, 0.5, 0.5);
    cairo_paint(painter);
    cairo_set_source_rgb(painter, 0.1, 0.1, 0.1);
    cairo_rectangle(painter, 4, 4, 8, 8);
    cairo_fill(painter);
    cairo_destroy(painter);
    cairo_surface_flush(image);

    // The scale and the source must not leak out: cairo_pdf sets black once for the whole document
    // and places its text in unscaled points.
    cairo_save(cr);
    cairo_translate(cr, 72, 72);
    cairo_scale(cr, 20, 20);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(image);
}

// cairo's fonts come through fontconfig, whose caches would otherwise outlive the test and
// count as leaks. fontconfig is loaded with cairo but not linked here, hence the lookup.
void release_font_caches() {
    // Comes before FcFini, because fonts cairo still caches hold on to fontconfig objects. No
    // cairo context, surface or font may be in use at this point.
    cairo_debug_reset_static_data();
    // dlsym gives null when fontconfig is not loaded in the process, and then there is nothing to
    // release.
    if (void* fini = dlsym(RTLD_DEFAULT, "FcFini")) reinterpret_cast<void (*)()>(fini)();
}

// Empty text does not count, nor does a newline or a no-break space; such lines go to
// cairo_show_text as usual.
bool is_white_space(std::string_view text) {
    return !text.empty() && text.find_first_not_of(" \t") == std::string_view::npos;
}

// cairo leaves out text without ink, so white space is drawn as an unused glyph (the cedilla)
// in white that reads as the line's text.
void show_white_space(cairo_t* cr, const PdfLine& line) {
    // The glyphs come from the context's current font, so the caller has to select face and size
    // first. Starting from null makes cairo allocate the array, which cairo_glyph_free gives back.
    cairo_glyph_t* glyphs = nullptr;
    int count = 0;
    cairo_scaled_font_text_to_glyphs(cairo_get_scaled_font(cr), line.x, line.y, "\u00b8", -1, &glyphs, &count, nullptr,
                                     nullptr, nullptr);
    // One cluster ties all the bytes of the text to all the glyphs: three spaces over one cedilla
    // give {3, 1}. cairo rejects clusters whose sums differ from the byte and glyph counts passed
    // with them.
    cairo_text_cluster_t cluster{static_cast<int>(line.text.size()), count};
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_show_text_glyphs(cr, line.text.data(), static_cast<int>(line.text.size()), glyphs, count, &cluster, 1,
                           static_cast<cairo_text_cluster_flags_t>(0));
    // The lines that follow rely on black still being the source.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_glyph_free(glyphs);
}

// Positions fix the numbers: 2 is the root made from pages_entries, 3 the page, 4 extra_object, 5
// the page's content and 6 a node whose parent is 4. The page's parent is 4 and not the root, so
// extra_object decides where a climb from the page leads.
std::string page_tree_pdf(std::string_view pages_entries, std::string_view extra_object) {
    return hand_built_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        fmt::format("<< /Type /Pages {} >>", pages_entries),
        "<< /Type /Page /Parent 4 0 R /Contents 5 0 R >>",
        std::string(extra_object),
        stream_object("", "0 0 m 10 10 l S"),
        "<< /Type /Pages /Parent 4 0 R /Kids [] /Count 0 >>",
    });
}

// Ends the drawing and the document, letting the font caches go when asked; cairo's reason
// if the document could not be written.
void finish(cairo_t* cr, cairo_surface_t* surface, bool release_fonts) {
    cairo_destroy(cr);
    // Finishing writes the rest of the file through append_bytes and can itself fail, so the
    // status is read after it, yet before the surface is released.
    cairo_surface_finish(surface);
    const cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (release_fonts) release_font_caches();
    // Thrown last, so that a failed document still gives up its surface and font caches.
    if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error(cairo_status_to_string(status));
}

}  // namespace

std::string vector_plan_pdf(int pages, int strokes) {
    std::string out;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_bytes, &out, 595, 842);
    cairo_t* cr = cairo_create(surface);
    cairo_set_line_width(cr, 0.4);
    std::uint32_t state = 12345;
    // The state wraps modulo 2^32, and its upper 24 bits over 2^24 give a fraction from 0 to just
    // below 1. next(40) - 20 therefore lies between -20 and just under 20, which keeps the curves
    // short.
    const auto next = [&](double extent) {
        state = state * 1664525U + 1013904223U;
        return extent * static_cast<double>(state >> 8U) / double{1U << 24U};
    };
    for (int page = 0; page < pages; ++page) {
        for (int i = 0; i < strokes; ++i) {
            const double x = next(595);
            const double y = next(842);
            cairo_set_source_rgb(cr, next(1), next(1), next(1));
            cairo_move_to(cr, x, y);
            cairo_curve_to(cr, x + next(40) - 20, y + next(40) - 20, x + next(40) - 20, y + next(40) - 20,
                           x + next(60) - 30, y + next(60) - 30);
            // Stroking clears the current path, so the next curve begins a path of its own.
            cairo_stroke(cr);
        }
        cairo_show_page(cr);
    }
    // No text was drawn, so there are no font caches to let go.
    finish(cr, surface, false);
    return out;
}

// Pieces are drawn in the order given, which print_pdf uses to control the order of text in the
// file. Nothing is wrapped here: a line too long for the page runs over its edge.
std::string cairo_pdf(const std::vector<PdfPage>& pages) {
    std::string out;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_bytes, &out, 595, 842);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (const auto& page : pages) {
        if (page.image) paint_image(cr);
        for (const auto& line : page.lines) {
            cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                                   line.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
            cairo_set_font_size(cr, line.size);
            if (is_white_space(line.text)) {
                show_white_space(cr, line);
                continue;
            }
            cairo_save(cr);
            cairo_move_to(cr, line.x, line.y);
            // The current point stays put when the axes turn, so rotating after cairo_move_to
            // pivots the text about (x, y). As y grows downwards, the negative angle turns it to
            // the left.
            if (line.sideways) cairo_rotate(cr, -std::numbers::pi / 2);
            cairo_show_text(cr, line.text.c_str());
            cairo_restore(cr);
        }
        // Also ends a page with nothing on it, which is how a default PdfPage becomes a blank
        // page.
        cairo_show_page(cr);
    }
    finish(cr, surface, true);
    return out;
}

std::string contract_pdf() {
    auto page = [](int number, std::vector<PdfLine> body) {
        PdfPage result;
        result.lines.push_back({72, 40, std::string(contract_header), 9});
        for (auto& line : body) result.lines.push_back(std::move(line));
        // The total is written out, so it has to change along with the number of pages listed
        // below.
        result.lines.push_back({260, 810, fmt::format("Page {} of 3", number), 9});
        return result;
    };
    return cairo_pdf({
        page(1, {{72, 100, "1. Definitions"},
                 {72, 140, "1.1 In this lease the Landlord means ACME Pty Ltd and the Tenant means"},
                 {72, 154, "the party named in the schedule, bound by its non-"},
                 {72, 168, "compete obligations."},
                 {90, 208, "(a) the Premises;"}}),
        page(2, {{72, 100, "2. Rent"},
                 {72, 140, "2.1 The Tenant shall pay the rent monthly in ad-"},
                 {72, 154, "vance, without deduction."}}),
        page(3, {{72, 100, "3. Termination"}}),
    });
}

std::string image_and_blank_pdf() {
    PdfPage image;
    image.image = true;
    return cairo_pdf({image, PdfPage{}});
}

// /Length counts the data alone, without the newlines put round it: the content /Fm1 Do gives
// /Length 7.
std::string stream_object(std::string_view dict_entries, std::string_view data) {
    return fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", dict_entries, data.size(), data);
}

// Entry i becomes object i + 1, and the trailer names object 1 as the root, so the catalog has to
// come first.
std::string hand_built_pdf(const std::vector<std::string>& objects) {
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it points at the object's number; the first is
        // 9, the length of the header line.
        offsets.push_back(out.size());
        out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    std::size_t xref = out.size();
    // Entry 0 heads the list of free objects, so the count here and /Size below are one more than
    // the number of objects.
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    // The format asks for entries of exactly 20 bytes, which readers use to seek straight to one;
    // the space before the newline is part of that length.
    for (auto offset : offsets) out += fmt::format("{:010} 00000 n \n", offset);
    out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
    return out;
}

std::string nested_form_pdf(int levels) {
    // 1 catalog, 2 pages, 3 page, 4 page content, 5.. the forms, then the image.
    const int first_form = 5;
    const int image = first_form + levels;
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Fm1 {} 0 R >> >> "
                    "/Contents 4 0 R >>",
                    first_form),
        stream_object("", "/Fm1 Do"),
    };
    // The form at `level` is object 4 + level and draws the object after it. With two levels, 5
    // draws 6 as /Fm2, and 6 draws the image, object 7, as /Im. An image fills the unit square, so
    // the innermost form scales it to 100 by 100 points.
    for (int level = 1; level <= levels; ++level) {
        bool innermost = level == levels;
        std::string name = innermost ? "Im" : fmt::format("Fm{}", level + 1);
        int target = innermost ? image : first_form + level;
        objects.push_back(stream_object(
            fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /XObject << /{} {} 0 R >> >>",
                        name, target),
            innermost ? fmt::format("q 100 0 0 100 0 0 cm /{} Do Q", name) : fmt::format("/{} Do", name)));
    }
    // Has to follow the forms directly, since its number was worked out beforehand as first_form +
    // levels. One grey pixel of 8 bits needs just one byte of data.
    objects.push_back(stream_object(
        "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "\x80"));
    return hand_built_pdf(objects);
}

// /Fm1 leads to object 5 from the page and again from within object 5, so a reader that follows it
// without a depth limit or a record of the forms it is in does not come to an end.
std::string self_drawing_form_pdf() {
    return hand_built_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Fm1 5 0 R >> >> /Contents 4 0 "
        "R >>",
        stream_object("", "/Fm1 Do"),
        stream_object("/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /XObject << /Fm1 5 0 R >> >>",
                      "/Fm1 Do"),
    });
}

// The page has no /Resources of its own, so /Im is found by climbing to object 2 and then
// following its reference to object 5.
std::string inherited_image_pdf() {
    return hand_built_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources 5 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
        stream_object("", "q 100 0 0 100 0 0 cm /Im Do Q"),
        "<< /XObject << /Im 6 0 R >> >>",
        stream_object("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
                      "\x80"),
    });
}

std::string cyclic_parent_pdf() {
    // Page 3's parent is 4; 4's parent is 6 and 6's parent is 4 again. Nothing on the chain
    // holds a MediaBox or Resources, so every inherited lookup walks into the loop.
    return page_tree_pdf("/Kids [3 0 R] /Count 1", "<< /Type /Pages /Parent 6 0 R /Kids [3 0 R] /Count 1 >>");
}

// A walk down from the root comes straight back to object 2 and does not reach page 3. Object 4 is
// an empty node that keeps the content stream at number 5.
std::string cyclic_kids_pdf() {
    return page_tree_pdf("/Kids [2 0 R] /Count 1", "<< /Type /Pages /Kids [] /Count 0 >>");
}

}  // namespace extraction::testing
