#include "extraction/pdf.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "domain/text.h"
#include "pdf_layout.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace infra::documents {

namespace {

// MuPDF reports failures by longjmp. The functions holding an fz_try keep only trivial
// values, volatile where they change inside the try, and hand back MuPDF's message (valid
// until the context's next error) for the caller to copy; no C++ destructor is ever skipped.
template <typename T, typename F>
T guarded(fz_context* ctx, T fallback, F&& call) {
    T volatile result = fallback;
    fz_try(ctx) { result = call(); }
    fz_catch(ctx) { return fallback; }
    return result;
}

void quiet(void*, const char*) {}

class Context {
public:
    Context() : ctx_(fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT)) {
        if (ctx_ == nullptr) return;
        // Damaged files make MuPDF warn on stderr; the outcome already says what went wrong.
        fz_set_warning_callback(ctx_, quiet, nullptr);
        fz_set_error_callback(ctx_, quiet, nullptr);
    }
    ~Context() {
        if (ctx_ != nullptr) fz_drop_context(ctx_);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    [[nodiscard]] fz_context* get() const { return ctx_; }

private:
    fz_context* ctx_;
};

const char* open_document(fz_context* ctx, std::string_view bytes, fz_document** out) {
    fz_stream* volatile stream = nullptr;
    fz_try(ctx) {
        fz_register_document_handlers(ctx);
        stream = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        *out = fz_open_document_with_stream(ctx, "application/pdf", stream);
    }
    fz_always(ctx) { fz_drop_stream(ctx, stream); }  // the document holds its own reference
    fz_catch(ctx) { return fz_caught_message(ctx); }
    return nullptr;
}

const char* count_pages(fz_context* ctx, fz_document* doc, int* out) {
    fz_try(ctx) { *out = fz_count_pages(ctx, doc); }
    fz_catch(ctx) { return fz_caught_message(ctx); }
    return nullptr;
}

const char* load_page(fz_context* ctx, fz_document* doc, int number, fz_page** out) {
    fz_try(ctx) { *out = fz_load_page(ctx, doc, number); }
    fz_catch(ctx) { return fz_caught_message(ctx); }
    return nullptr;
}

// Default options keep line-end hyphens and leave images out of the text.
const char* structured_text(fz_context* ctx, fz_page* page, fz_stext_page** out) {
    fz_try(ctx) {
        fz_stext_options options;
        std::memset(&options, 0, sizeof options);
        *out = fz_new_stext_page_from_page(ctx, page, &options);
    }
    fz_catch(ctx) { return fz_caught_message(ctx); }
    return nullptr;
}

// Takes the page. The layout only reads MuPDF's structures, so it runs outside any fz_try.
std::string page_text(fz_context* ctx, fz_stext_page* stext, PageLayout& layout) {
    std::string text;
    try {
        text = layout.page_text(text_pieces(stext->first_block));
    } catch (...) {
        fz_drop_stext_page(ctx, stext);
        throw;
    }
    fz_drop_stext_page(ctx, stext);
    return text;
}

using Ref = std::pair<int, int>;

pdf_obj* dict_get(fz_context* ctx, pdf_obj* dict, const char* key) {
    return guarded(ctx, static_cast<pdf_obj*>(nullptr), [&] { return pdf_dict_gets(ctx, dict, key); });
}

bool is_dict(fz_context* ctx, pdf_obj* obj) {
    return guarded(ctx, false, [&] { return pdf_is_dict(ctx, obj) != 0; });
}

bool is_indirect(fz_context* ctx, pdf_obj* obj) {
    return guarded(ctx, false, [&] { return pdf_is_indirect(ctx, obj) != 0; });
}

Ref ref_of(fz_context* ctx, pdf_obj* obj) {
    return {guarded(ctx, 0, [&] { return pdf_to_num(ctx, obj); }), guarded(ctx, 0, [&] { return pdf_to_gen(ctx, obj); })};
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
        pdf_obj* value = guarded(ctx, static_cast<pdf_obj*>(nullptr), [&] { return pdf_dict_get_val(ctx, xobjects, i); });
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

void read_pages(fz_context* ctx, fz_document* doc, PdfText& out) {
    PageLayout layout;
    for (std::uint32_t i = 0; i < out.page_count; ++i) {
        fz_page* page = nullptr;
        fz_stext_page* stext = nullptr;
        const char* error = load_page(ctx, doc, static_cast<int>(i), &page);
        if (error == nullptr) error = structured_text(ctx, page, &stext);
        fz_drop_page(ctx, page);
        if (error != nullptr) {
            out.page_texts.clear();
            out.text_error = error;
            return;
        }
        out.page_texts.push_back(page_text(ctx, stext, layout));
    }
}

// The image test only decides between a scan and an empty text layer, so it is made only
// when no page has anything but white space (no page gives a paragraph); otherwise every
// page is left at false. Pages are loaded again for it: this is the rare case.
void find_images(fz_context* ctx, fz_document* doc, PdfText& out) {
    out.page_draws_image.assign(out.page_texts.size(), false);
    if (!std::ranges::all_of(out.page_texts, [](const std::string& text) { return domain::is_blank(text); })) return;
    for (std::size_t i = 0; i < out.page_texts.size(); ++i) {
        fz_page* page = nullptr;
        if (load_page(ctx, doc, static_cast<int>(i), &page) != nullptr) continue;  // counts as no image
        out.page_draws_image[i] = page_draws_image(ctx, page);
        fz_drop_page(ctx, page);
    }
}

}  // namespace

std::expected<PdfText, std::string> read_pdf(std::string_view bytes) {
    Context context;
    fz_context* ctx = context.get();
    if (ctx == nullptr) return std::unexpected(std::string("cannot create the PDF reader"));

    fz_document* doc = nullptr;
    if (const char* error = open_document(ctx, bytes, &doc)) return std::unexpected(std::string(error));

    PdfText out;
    int pages = 0;
    if (const char* error = count_pages(ctx, doc, &pages)) {
        std::string message(error);
        fz_drop_document(ctx, doc);
        return std::unexpected(std::move(message));
    }
    if (pages < 0) pages = 0;
    // fz_count_pages is an int, so the 32-bit limit is never reached.
    out.page_count = static_cast<std::uint32_t>(pages);

    // MuPDF has already tried the empty user password, which opens owner-password-only files.
    bool locked = guarded(ctx, true, [&] { return fz_needs_password(ctx, doc) != 0; });
    if (locked) locked = !guarded(ctx, false, [&] { return fz_authenticate_password(ctx, doc, "") != 0; });
    if (locked) {
        out.needs_password = true;
    } else {
        read_pages(ctx, doc, out);
        if (!out.text_error) find_images(ctx, doc, out);
    }
    fz_drop_document(ctx, doc);
    return out;
}

}  // namespace infra::documents
