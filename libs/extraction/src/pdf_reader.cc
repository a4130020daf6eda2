#include "pdf_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <set>
#include <string>
#include <vector>

namespace extraction::pdf {

namespace {

void quiet(void*, const char*) {}

// Each block carries its size in front, so a free knows what it gives back. The header
// keeps malloc's alignment.
constexpr std::size_t header = alignof(std::max_align_t);

void* budget_malloc(void* user, std::size_t size) {
    auto* budget = static_cast<Budget*>(user);
    if (size > SIZE_MAX - header || !budget->grant(size)) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(size + header));
    if (block == nullptr) {
        budget->release(size);
        return nullptr;
    }
    std::memcpy(block, &size, sizeof size);
    return block + header;
}

void budget_free(void* user, void* pointer) {
    if (pointer == nullptr) return;
    auto* block = static_cast<unsigned char*>(pointer) - header;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    static_cast<Budget*>(user)->release(size);
    std::free(block);
}

void* budget_realloc(void* user, void* pointer, std::size_t size) {
    if (pointer == nullptr) return budget_malloc(user, size);
    auto* budget = static_cast<Budget*>(user);
    auto* block = static_cast<unsigned char*>(pointer) - header;
    std::size_t old_size = 0;
    std::memcpy(&old_size, block, sizeof old_size);
    if (size > SIZE_MAX - header) return nullptr;
    if (size > old_size && !budget->grant(size - old_size)) return nullptr;
    auto* moved = static_cast<unsigned char*>(std::realloc(block, size + header));
    if (moved == nullptr) {
        if (size > old_size) budget->release(size - old_size);
        return nullptr;
    }
    if (size < old_size) budget->release(old_size - size);
    std::memcpy(moved, &size, sizeof size);
    return moved + header;
}

constexpr std::size_t chunk = 16 * 1024;

unsigned char* window_of(Source& source) {
    if (!source.window) source.window = std::make_unique<unsigned char[]>(chunk);
    return source.window.get();
}

int source_next(fz_context* ctx, fz_stream* stream, std::size_t) {
    auto* source = static_cast<Source*>(stream->state);
    if (!source->budget->check()) fz_throw(ctx, FZ_ERROR_GENERIC, "the read was stopped");
    if (source->position >= source->size) return EOF;
    std::size_t length = std::min(chunk, source->size - source->position);
    if (source->data != nullptr) {
        stream->rp = const_cast<unsigned char*>(source->data + source->position);
    } else {
        unsigned char* window = window_of(*source);
        ssize_t n = 0;
        do {
            n = ::pread(source->file, window, length, static_cast<off_t>(source->position));
        } while (n < 0 && errno == EINTR);
        if (n < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "the file could not be read");
        // A file cut short since it was opened ends where it ends now.
        if (n == 0) return EOF;
        length = static_cast<std::size_t>(n);
        stream->rp = window;
    }
    stream->wp = stream->rp + length;
    source->position += length;
    stream->pos = static_cast<std::int64_t>(source->position);
    return *stream->rp++;
}

void source_seek(fz_context*, fz_stream* stream, std::int64_t offset, int whence) {
    auto* source = static_cast<Source*>(stream->state);
    const auto size = static_cast<std::int64_t>(source->size);
    std::int64_t target = offset;
    if (whence == SEEK_CUR) target += stream->pos - (stream->wp - stream->rp);
    if (whence == SEEK_END) target += size;
    target = std::clamp<std::int64_t>(target, 0, size);
    source->position = static_cast<std::size_t>(target);
    stream->rp = stream->wp =
        source->data != nullptr ? const_cast<unsigned char*>(source->data + source->position) : window_of(*source);
    stream->pos = target;
}

void source_drop(fz_context*, void*) {}  // the Source belongs to the read

const char* count_pages(fz_context* ctx, fz_document* doc, int* out) {
    fz_try(ctx) { *out = fz_count_pages(ctx, doc); }
    fz_catch(ctx) { return fz_caught_message(ctx); }
    return nullptr;
}

}  // namespace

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
    return {guarded(ctx, 0, [&] { return pdf_to_num(ctx, obj); }),
            guarded(ctx, 0, [&] { return pdf_to_gen(ctx, obj); })};
}

namespace {

// The page objects the page tree really holds, which a /Count may overstate by billions.
// Every node is walked once, so a cyclic tree ends the walk.
std::uint32_t count_page_objects(fz_context* ctx, fz_document* doc) {
    pdf_document* pdf = pdf_document_from_fz_document(ctx, doc);
    if (pdf == nullptr) return 0;
    pdf_obj* root = guarded(ctx, static_cast<pdf_obj*>(nullptr),
                            [&] { return pdf_dict_getp(ctx, pdf_trailer(ctx, pdf), "Root/Pages"); });
    std::uint32_t found = 0;
    std::set<Ref> seen;
    std::vector<pdf_obj*> pending{root};
    while (!pending.empty() && found < UINT32_MAX) {
        pdf_obj* node = pending.back();
        pending.pop_back();
        if (is_indirect(ctx, node) && !seen.insert(ref_of(ctx, node)).second) continue;
        if (!is_dict(ctx, node)) continue;
        pdf_obj* kids = dict_get(ctx, node, "Kids");
        if (!guarded(ctx, false, [&] { return pdf_is_array(ctx, kids) != 0; })) {
            if (node != root) ++found;  // a leaf: a page
            continue;
        }
        const int count = guarded(ctx, 0, [&] { return pdf_array_len(ctx, kids); });
        for (int i = count - 1; i >= 0; --i) {
            pending.push_back(
                guarded(ctx, static_cast<pdf_obj*>(nullptr), [&] { return pdf_array_get(ctx, kids, i); }));
        }
    }
    return found;
}

}  // namespace

Context::Context(Budget& budget)
    : budget_(budget),
      allocator_{&budget, budget_malloc, budget_realloc, budget_free},
      ctx_(fz_new_context(&allocator_, nullptr, store_bytes)) {
    if (ctx_ == nullptr) return;
    // Damaged files make MuPDF warn on stderr; the outcome already says what went wrong.
    fz_set_warning_callback(ctx_, quiet, nullptr);
    fz_set_error_callback(ctx_, quiet, nullptr);
}

Context::~Context() {
    if (ctx_ == nullptr) return;
    budget_.closing();
    if (page_tree_ != nullptr) pdf_drop_page_tree(ctx_, page_tree_);
    if (doc_ != nullptr) fz_drop_document(ctx_, doc_);
    fz_drop_context(ctx_);
}

const char* Context::open(Source& source) {
    fz_context* ctx = ctx_;
    fz_stream* volatile stream = nullptr;
    fz_document* volatile doc = nullptr;
    fz_try(ctx) {
        fz_register_document_handlers(ctx);
        stream = fz_new_stream(ctx, &source, source_next, source_drop);
        stream->seek = source_seek;
        doc = fz_open_document_with_stream(ctx, "application/pdf", stream);
    }
    fz_always(ctx) { fz_drop_stream(ctx, stream); }  // the document holds its own reference
    fz_catch(ctx) { return fz_caught_message(ctx); }
    doc_ = doc;
    // A tree that cannot be mapped (a cycle, a broken node) is looked up the slow way, and so
    // is one whose /Count is not the pages it holds: MuPDF sizes the map by that claim.
    pdf_document* pdf = pdf_document_from_fz_document(ctx, doc_);
    pages_found_ = count_page_objects(ctx, doc_);
    const int claimed = pdf != nullptr ? guarded(ctx, -1, [&] { return pdf_count_pages(ctx, pdf); }) : -1;
    if (pdf != nullptr && claimed >= 0 && static_cast<std::uint32_t>(claimed) == pages_found_) {
        volatile bool loaded = false;
        fz_try(ctx) {
            pdf_load_page_tree(ctx, pdf);
            loaded = true;
        }
        fz_catch(ctx) { loaded = false; }
        if (loaded) page_tree_ = pdf;
    }
    return nullptr;
}

std::expected<Context::Opened, std::string> Context::open_counting(Source& source) {
    if (const char* error = open(source); error != nullptr) return std::unexpected(std::string(error));
    fz_context* ctx = ctx_;
    int pages = 0;
    if (const char* error = count_pages(ctx, doc_, &pages); error != nullptr) {
        return std::unexpected(std::string(error));
    }
    if (pages < 0) pages = 0;
    // The tree's /Count may claim billions of pages, and MuPDF sizes its page map by that
    // claim, leaving the entries past the real pages unset: only pages found are read. A tree
    // in which no page can be found keeps its claim, so reading it reports what is broken.
    if (pages_found_ > 0) {
        pages = pages > 0 ? static_cast<int>(std::min(static_cast<std::uint32_t>(pages), pages_found_))
                          : static_cast<int>(std::min<std::uint32_t>(pages_found_, INT32_MAX));
    }
    // A truncated file or a broken cross-reference table makes MuPDF rebuild the file from its
    // objects; when that finds no page, the file is damaged, not a PDF without text.
    if (pages == 0) {
        pdf_document* pdf = pdf_document_from_fz_document(ctx, doc_);
        if (pdf != nullptr && guarded(ctx, false, [&] { return pdf_was_repaired(ctx, pdf) != 0; })) {
            return std::unexpected(std::string("the file is damaged and no page could be found in it"));
        }
    }
    bool locked = guarded(ctx, true, [&] { return fz_needs_password(ctx, doc_) != 0; });
    if (locked) locked = !guarded(ctx, false, [&] { return fz_authenticate_password(ctx, doc_, "") != 0; });
    // fz_count_pages is an int, so the 32-bit limit is never reached.
    return Opened{.pages = static_cast<std::uint32_t>(pages), .needs_password = locked};
}

const char* load_page(fz_context* ctx, const Context& context, int number, Page* out) {
    pdf_document* tree = context.page_tree();
    if (tree != nullptr && number < tree->map_page_count) {
        out->object = guarded(ctx, static_cast<pdf_obj*>(nullptr),
                              [&] { return pdf_load_object(ctx, tree, tree->fwd_page_map[number]); });
        if (out->object != nullptr) out->refs_before = pdf_obj_refs(ctx, out->object);
    }
    fz_document* doc = context.document();
    fz_try(ctx) { out->page = fz_load_page(ctx, doc, number); }
    fz_catch(ctx) { return fz_caught_message(ctx); }
    return nullptr;
}

void drop_page(fz_context* ctx, Page& page) {
    fz_drop_page(ctx, page.page);
    page.page = nullptr;
    if (page.object == nullptr) return;
    if (pdf_obj_refs(ctx, page.object) == page.refs_before + 1) pdf_drop_obj(ctx, page.object);
    pdf_drop_obj(ctx, page.object);
    page.object = nullptr;
}

using Ref = std::pair<int, int>;

namespace {

// The ligatures an encoding names with "_" between its letters, as font makers name them.
struct Ligature {
    const char* name;
    unsigned short character;  // one the text device spells out letter by letter
};
constexpr Ligature ligatures[] = {
    {"f_f", 0xFB00}, {"f_i", 0xFB01}, {"f_l", 0xFB02}, {"f_f_i", 0xFB03}, {"f_f_l", 0xFB04},
};

unsigned short ligature_of(fz_context* ctx, pdf_obj* name) {
    const char* text = guarded(ctx, static_cast<const char*>(nullptr), [&] { return pdf_to_name(ctx, name); });
    if (text == nullptr) return 0;
    for (const Ligature& ligature : ligatures) {
        if (std::strcmp(text, ligature.name) == 0) return ligature.character;
    }
    return 0;
}

// The form nesting followed to find fonts; deeper forms keep MuPDF's reading.
constexpr int form_depth = 8;

// MuPDF reads a glyph name of a simple font's encoding only up to its first "_", so a ligature
// named "f_i" reads as "f" and "benefits" comes out "benefts". The font's table of characters
// is mended in MuPDF's cache, and the font held until the page is read, so the interpreter
// reads the mended table.
void mend_ligatures(fz_context* ctx, pdf_document* doc, pdf_obj* resources, int depth, std::set<Ref>& seen,
                    std::vector<pdf_font_desc*>& held) {
    pdf_obj* fonts = dict_get(ctx, resources, "Font");
    const int count = guarded(ctx, 0, [&] { return pdf_dict_len(ctx, fonts); });
    for (int i = 0; i < count; ++i) {
        pdf_obj* font = guarded(ctx, static_cast<pdf_obj*>(nullptr), [&] { return pdf_dict_get_val(ctx, fonts, i); });
        if (is_indirect(ctx, font) && !seen.insert(ref_of(ctx, font)).second) continue;
        pdf_obj* differences = guarded(ctx, static_cast<pdf_obj*>(nullptr),
                                       [&] { return pdf_dict_getp(ctx, font, "Encoding/Differences"); });
        const int entries = guarded(ctx, 0, [&] { return pdf_array_len(ctx, differences); });
        std::vector<std::pair<int, unsigned short>> mends;
        int code = 0;
        for (int e = 0; e < entries; ++e) {
            pdf_obj* entry =
                guarded(ctx, static_cast<pdf_obj*>(nullptr), [&] { return pdf_array_get(ctx, differences, e); });
            if (guarded(ctx, false, [&] { return pdf_is_int(ctx, entry) != 0; })) {
                code = guarded(ctx, 0, [&] { return pdf_to_int(ctx, entry); });
                continue;
            }
            if (const unsigned short character = ligature_of(ctx, entry); character != 0) {
                mends.emplace_back(code, character);
            }
            ++code;
        }
        if (mends.empty()) continue;
        // On a fault the interpreter meets the same one and reads on.
        pdf_font_desc* desc = guarded(ctx, static_cast<pdf_font_desc*>(nullptr),
                                      [&] { return pdf_load_font(ctx, doc, resources, font); });
        if (desc == nullptr) continue;
        held.push_back(desc);
        for (const auto& [at, character] : mends) {
            if (desc->cid_to_ucs != nullptr && at >= 0 && static_cast<std::size_t>(at) < desc->cid_to_ucs_len) {
                desc->cid_to_ucs[at] = character;
            }
        }
    }
    if (depth >= form_depth) return;
    pdf_obj* forms = dict_get(ctx, resources, "XObject");
    const int form_count = guarded(ctx, 0, [&] { return pdf_dict_len(ctx, forms); });
    for (int i = 0; i < form_count; ++i) {
        pdf_obj* form = guarded(ctx, static_cast<pdf_obj*>(nullptr), [&] { return pdf_dict_get_val(ctx, forms, i); });
        if (is_indirect(ctx, form) && !seen.insert(ref_of(ctx, form)).second) continue;
        pdf_obj* inner = dict_get(ctx, form, "Resources");
        if (is_dict(ctx, inner)) mend_ligatures(ctx, doc, inner, depth + 1, seen, held);
    }
}

const char* read_structured_text(fz_context* ctx, fz_page* page, Budget& budget, fz_stext_page** out) {
    fz_stext_page* volatile stext = nullptr;
    fz_device* volatile device = nullptr;
    fz_cookie cookie;
    std::memset(&cookie, 0, sizeof cookie);
    budget.watch(&cookie);
    fz_try(ctx) {
        fz_stext_options options;
        std::memset(&options, 0, sizeof options);
        stext = fz_new_stext_page(ctx, fz_bound_page(ctx, page));
        device = fz_new_stext_device(ctx, stext, &options);
        fz_run_page_contents(ctx, page, device, fz_identity, &cookie);
        fz_close_device(ctx, device);
    }
    fz_always(ctx) {
        budget.watch(nullptr);
        fz_drop_device(ctx, device);
    }
    fz_catch(ctx) {
        fz_drop_stext_page(ctx, stext);
        return fz_caught_message(ctx);
    }
    *out = stext;
    return nullptr;
}

}  // namespace

const char* structured_text(fz_context* ctx, fz_page* page, Budget& budget, fz_stext_page** out) {
    std::vector<pdf_font_desc*> held;
    pdf_page* pdf = guarded(ctx, static_cast<pdf_page*>(nullptr), [&] { return pdf_page_from_fz_page(ctx, page); });
    pdf_obj* resources =
        pdf == nullptr ? nullptr
                       : guarded(ctx, static_cast<pdf_obj*>(nullptr), [&] { return pdf_page_resources(ctx, pdf); });
    if (is_dict(ctx, resources)) {
        std::set<Ref> seen;
        mend_ligatures(ctx, pdf->doc, resources, 0, seen, held);
    }
    const char* error = read_structured_text(ctx, page, budget, out);
    for (pdf_font_desc* desc : held) pdf_drop_font(ctx, desc);
    return error;
}

}  // namespace extraction::pdf
