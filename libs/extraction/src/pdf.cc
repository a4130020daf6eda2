#include "extraction/pdf.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pdf_layout.h"
#include "pdf_reader.h"

namespace extraction {

namespace {

using pdf::Budget;
using pdf::Context;
using pdf::dict_get;
using pdf::drop_page;
using pdf::guarded;
using pdf::is_dict;
using pdf::is_indirect;
using pdf::load_page;
using pdf::Page;
using pdf::Ref;
using pdf::ref_of;
using pdf::Source;
using pdf::structured_text;

// Takes the page. The layout only reads MuPDF's structures, so it runs outside any fz_try.
PageLines page_lines(fz_context* ctx, fz_stext_page* stext, PageLayout& layout) {
    PageLines lines;
    try {
        lines = layout.page_lines(text_pieces(stext->first_block));
    } catch (...) {
        fz_drop_stext_page(ctx, stext);
        throw;
    }
    fz_drop_stext_page(ctx, stext);
    return lines;
}

// The page's text as it weighs against the limits: its lines and a break between each two.
std::size_t text_bytes(const PageLines& lines) {
    std::size_t bytes = lines.empty() ? 0 : lines.size() - 1;
    for (const PdfLine& line : lines) bytes += line.text.size();
    return bytes;
}

// Whether the resource dictionary draws an image, directly or through forms nested up to
// four levels below the page. The visited set stops a form reachable twice, or from itself,
// from being walked again.
bool resources_have_image(fz_context* ctx, pdf_obj* resources, std::set<Ref>& visited, int depth) {
    if (depth > 4) return false;
    pdf_obj* xobjects = dict_get(ctx, resources, "XObject");
    if (!is_dict(ctx, xobjects)) return false;
    int count = guarded(ctx, 0, [&] { return pdf_dict_len(ctx, xobjects); });
    for (int i = 0; i < count; ++i) {
        pdf_obj* value =
            guarded(ctx, static_cast<pdf_obj*>(nullptr), [&] { return pdf_dict_get_val(ctx, xobjects, i); });
        if (is_indirect(ctx, value) && !visited.insert(ref_of(ctx, value)).second) continue;
        if (!guarded(ctx, false, [&] { return pdf_is_stream(ctx, value) != 0; })) continue;
        pdf_obj* subtype = dict_get(ctx, value, "Subtype");
        if (!guarded(ctx, false, [&] { return pdf_is_name(ctx, subtype) != 0; })) continue;
        const char* name = guarded(ctx, static_cast<const char*>(""), [&] { return pdf_to_name(ctx, subtype); });
        if (std::strcmp(name, "Image") == 0) return true;
        if (std::strcmp(name, "Form") == 0) {
            pdf_obj* inner = dict_get(ctx, value, "Resources");
            if (is_dict(ctx, inner) && resources_have_image(ctx, inner, visited, depth + 1)) return true;
        }
    }
    return false;
}

// The page's own resources first, then those inherited from its ancestors. The /Parent
// chain is followed once per object, so a cyclic page tree ends the walk.
bool page_draws_image(fz_context* ctx, fz_page* page) {
    pdf_page* pdf = guarded(ctx, static_cast<pdf_page*>(nullptr), [&] { return pdf_page_from_fz_page(ctx, page); });
    if (pdf == nullptr) return false;
    std::set<Ref> visited;
    std::set<Ref> chain;
    pdf_obj* node = pdf->obj;
    while (is_dict(ctx, node)) {
        if (is_indirect(ctx, node) && !chain.insert(ref_of(ctx, node)).second) break;
        pdf_obj* resources = dict_get(ctx, node, "Resources");
        if (is_dict(ctx, resources) && resources_have_image(ctx, resources, visited, 0)) return true;
        node = dict_get(ctx, node, "Parent");
    }
    return false;
}

// Pages one after the other, each dropped before the next is loaded. A spent budget ends
// the reading whatever MuPDF made of it: its own message would only say that a read or an
// allocation failed.
void read_pages(fz_context* ctx, const Context& context, Budget& budget, const ExtractionLimits& limits, PdfText& out) {
    PageLayout layout;
    std::size_t total = 0;
    for (std::uint32_t i = 0; i < out.page_count; ++i) {
        Page page;
        fz_stext_page* stext = nullptr;
        const char* error = budget.check() ? load_page(ctx, context, static_cast<int>(i), &page) : nullptr;
        if (error == nullptr && !budget.stopped()) error = structured_text(ctx, page.page, budget, &stext);
        drop_page(ctx, page);
        if (budget.stopped() || error != nullptr) {
            fz_drop_stext_page(ctx, stext);
            out.pages.clear();
            if (!budget.stopped()) out.text_error = error;
            return;
        }
        PageLines lines = page_lines(ctx, stext, layout);
        const std::size_t bytes = text_bytes(lines);
        total += bytes;
        if (bytes > limits.page_text_bytes) {
            budget.halt(Stop::PageText);
        } else if (total > limits.document_text_bytes) {
            budget.halt(Stop::DocumentText);
        }
        if (budget.stopped()) {
            out.pages.clear();
            return;
        }
        out.pages.push_back(std::move(lines));
    }
}

// The image test only decides between a scan and an empty text layer, so it is made only
// when no page has anything but white space (no page gives a paragraph); otherwise every
// page is left at false. Pages are loaded again for it: this is the rare case.
void find_images(fz_context* ctx, const Context& context, Budget& budget, PdfText& out) {
    out.page_draws_image.assign(out.pages.size(), false);
    if (!std::ranges::all_of(out.pages, [](const PageLines& lines) { return lines.empty(); })) return;
    for (std::size_t i = 0; i < out.pages.size() && budget.check(); ++i) {
        Page page;
        if (load_page(ctx, context, static_cast<int>(i), &page) == nullptr) {
            out.page_draws_image[i] = page_draws_image(ctx, page.page);
        }  // a page that cannot be loaded counts as no image
        drop_page(ctx, page);
    }
}

}  // namespace

std::expected<PdfText, std::string> read_pdf(std::string_view bytes, const ExtractionLimits& limits,
                                             std::stop_token stop) {
    Budget budget(limits, std::move(stop));
    PdfText out;
    const auto stopped = [&]() -> std::expected<PdfText, std::string> {
        out.pages.clear();
        out.page_draws_image.clear();
        out.text_error.reset();
        out.stopped = budget.stopped();
        return std::move(out);
    };
    Source source{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0, &budget};
    Context context(budget);
    fz_context* ctx = context.get();
    if (budget.stopped()) return stopped();
    if (ctx == nullptr) return std::unexpected(std::string("cannot create the PDF reader"));

    auto pages = context.open_counting(source);
    if (budget.stopped()) return stopped();
    if (!pages) return std::unexpected(std::move(pages.error()));
    out.page_count = pages->pages;
    if (pages->needs_password) {
        out.needs_password = true;
    } else {
        read_pages(ctx, context, budget, limits, out);
        if (!out.text_error && !budget.stopped()) find_images(ctx, context, budget, out);
    }
    if (budget.stopped()) return stopped();
    return out;
}

}  // namespace extraction
