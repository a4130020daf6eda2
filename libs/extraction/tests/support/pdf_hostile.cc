/*
 * Builds files that cost a reader far more work than their size suggests, as lists of object
 * bodies for hand_built_pdf, where the place in the list is the object number. The cost comes from
 * repetition: forms drawn many times at each depth, one text line repeated and then deflated, or
 * one page body listed many times over. The references written in the bodies depend on the order
 * of the lists.
 */
#include "pdf_hostile.h"

#include <stdexcept>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <zlib.h>

#include "pdf_fixtures.h"

namespace extraction::testing {
namespace {

// Stands as object 5 in both files that show text, hence the 5 0 R in their resources.
constexpr std::string_view font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

[[nodiscard]] std::string deflated(std::string_view data) {
    // Holds the room available going in and the bytes written coming out. compressBound covers the
    // worst case, and the resize below cuts off what was not used.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), Z_BEST_COMPRESSION) != Z_OK) {
        throw std::runtime_error("zlib could not deflate the content stream");
    }
    out.resize(size);
    return out;
}

[[nodiscard]] std::string draw_copies(int copies, bool spread) {
    std::string out;
    for (int i = 0; i < copies; ++i) {
        // q and Q keep each shift to its own copy: the third moves by (0.03, 0.039) from the
        // form's origin, not from the second copy.
        out += spread ? fmt::format("q 1 0 0 1 {} {} cm /Fm Do Q\n", 0.01 * (i + 1), 0.013 * (i + 1)) : "/Fm Do\n";
    }
    return out;
}

}  // namespace

std::string nested_forms_pdf(int levels, int copies, bool spread) {
    // 1 catalog, 2 pages, 3 page, 4 page content, 5 font, 6.. the forms, outermost first.
    constexpr int first_form = 6;
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Fm {} 0 R >> >> "
                    "/Contents 4 0 R >>",
                    first_form),
        stream_object("", draw_copies(copies, spread)),
        std::string(font),
    };
    for (int level = 1; level <= levels; ++level) {
        if (level == levels) {
            objects.push_back(
                stream_object("/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /Font << /F 5 0 R >> >>",
                              "BT /F 12 Tf 10 10 Td (A) Tj ET"));
        } else {
            // Each form looks /Fm up in its own resources, so one name serves at all depths; this
            // form is object 5 + level and names the next. With levels 3 and copies 10, objects 6,
            // 7 and 8 give 10 * 10 * 10 = 1000 letters. levels has to be at least 1, as the page
            // names object 6.
            objects.push_back(stream_object(
                fmt::format(
                    "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /XObject << /Fm {} 0 R >> >>",
                    first_form + level),
                draw_copies(copies, spread)));
        }
    }
    return hand_built_pdf(objects);
}

std::string inflating_text_pdf(std::size_t inflated_bytes) {
    const std::string line = "BT /F 12 Tf 10 10 Td (" + std::string(200, 'A') + ") Tj ET\n";
    std::string content;
    // Whole lines of 230 bytes are added, so the content can run over by up to 229: asking for
    // 1000 gives 1150. The extra line reserved here leaves room for that.
    content.reserve(inflated_bytes + line.size());
    while (content.size() < inflated_bytes) content += line;
    return hand_built_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F 5 0 R >> >> /Contents 4 0 R >>",
        stream_object("/Filter /FlateDecode", deflated(content)),
        std::string(font),
    });
}

std::string empty_pages_pdf(std::size_t pages) {
    std::string kids;
    kids.reserve(pages * 10);
    // Objects 1 and 2 are the catalog and the root, so the pages start at 3.
    for (std::size_t i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", i + 3);
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages),
    };
    objects.reserve(pages + 2);
    for (std::size_t i = 0; i < pages; ++i)
        objects.emplace_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    return hand_built_pdf(objects);
}

}  // namespace extraction::testing
