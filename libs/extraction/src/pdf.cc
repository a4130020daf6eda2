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

using Clock = std::chrono::steady_clock;

// What one read may spend, watched from inside MuPDF: every allocation goes through the
// counting allocator, every read of the file through the chunked stream, and both check the
// clock and the stop request. Once a budget is spent every further allocation is refused and
// every read fails, so MuPDF unwinds quickly; the interpreter is also told through the
// page's cookie. Single-threaded: it belongs to one read on one thread.
class Budget {
public:
    Budget(const ExtractionLimits& limits, std::stop_token stop)
        : cap_(limits.memory_bytes), deadline_(Clock::now() + limits.time), stop_(std::move(stop)) {}

    [[nodiscard]] std::optional<Stop> stopped() const { return stopped_; }

    // False once the read must end; checks the clock and the stop request.
    bool check() {
        if (stopped_) return false;
        if (stop_.stop_requested()) {
            halt(Stop::Cancelled);
        } else if (Clock::now() >= deadline_) {
            halt(Stop::Time);
        }
        return !stopped_;
    }

    void halt(Stop why) {
        if (!stopped_) stopped_ = why;
        if (cookie_ != nullptr) cookie_->abort = 1;
    }

    void watch(fz_cookie* cookie) { cookie_ = cookie; }

    // From here on every allocation is granted: MuPDF is only giving back what it holds.
    void closing() { closing_ = true; }

    // The allocator's side: whether `more` bytes may be added to what is in use.
    bool grant(std::size_t more) {
        if (closing_) {
            in_use_ += more;
            return true;
        }
        if ((++calls_ % clock_interval) == 0) check();
        if (stopped_) return false;
        if (more > cap_ - in_use_) {
            halt(Stop::Memory);
            return false;
        }
        in_use_ += more;
        return true;
    }
    void release(std::size_t bytes) { in_use_ -= bytes; }

private:
    // The clock is read once per this many allocations.
    static constexpr unsigned clock_interval = 64;

    std::size_t cap_;
    std::size_t in_use_ = 0;
    unsigned calls_ = 0;
    Clock::time_point deadline_;
    std::stop_token stop_;
    std::optional<Stop> stopped_;
    bool closing_ = false;
    fz_cookie* cookie_ = nullptr;
};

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

// The file's bytes as MuPDF's stream, handed out a chunk at a time so that the budget is
// checked however the reader spends its time (a small compressed stream that inflates
// without end reads the file all along).
struct Source {
    const unsigned char* data;
    std::size_t size;
    std::size_t position = 0;
    Budget* budget;
};

constexpr std::size_t chunk = 16 * 1024;

int source_next(fz_context* ctx, fz_stream* stream, std::size_t) {
    auto* source = static_cast<Source*>(stream->state);
    if (!source->budget->check()) fz_throw(ctx, FZ_ERROR_GENERIC, "the read was stopped");
    if (source->position >= source->size) return EOF;
    const std::size_t length = std::min(chunk, source->size - source->position);
    stream->rp = const_cast<unsigned char*>(source->data + source->position);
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
    stream->rp = stream->wp = const_cast<unsigned char*>(source->data + source->position);
    stream->pos = target;
}

void source_drop(fz_context*, void*) {}  // the Source belongs to the read

// The document and, for a PDF, its page tree loaded once, so that looking up page i costs
// the same for every i (MuPDF otherwise walks the tree from the top for every page, which
// is quadratic in a flat tree of many pages).
std::uint32_t count_page_objects(fz_context* ctx, fz_document* doc);

class Context {
public:
    explicit Context(Budget& budget)
        : budget_(budget),
          allocator_{&budget, budget_malloc, budget_realloc, budget_free},
          ctx_(fz_new_context(&allocator_, nullptr, store_bytes)) {
        if (ctx_ == nullptr) return;
        // Damaged files make MuPDF warn on stderr; the outcome already says what went wrong.
        fz_set_warning_callback(ctx_, quiet, nullptr);
        fz_set_error_callback(ctx_, quiet, nullptr);
    }
    ~Context() {
        if (ctx_ == nullptr) return;
        budget_.closing();
        if (page_tree_ != nullptr) pdf_drop_page_tree(ctx_, page_tree_);
        if (doc_ != nullptr) fz_drop_document(ctx_, doc_);
        fz_drop_context(ctx_);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    [[nodiscard]] fz_context* get() const { return ctx_; }
    [[nodiscard]] fz_document* document() const { return doc_; }
    // Set when the page tree could be mapped.
    [[nodiscard]] pdf_document* page_tree() const { return page_tree_; }
    // The page objects the tree really holds, counted once when the file is opened.
    [[nodiscard]] std::uint32_t pages_found() const { return pages_found_; }

    // MuPDF's message when the file cannot be opened.
    const char* open(Source& source);

private:
    // The cache of decoded objects and fonts, part of the memory budget; it gives way to
    // what the reading needs.
    static constexpr std::size_t store_bytes = std::size_t{64} * 1024 * 1024;

    Budget& budget_;
    fz_alloc_context allocator_;
    fz_context* ctx_;
    fz_document* doc_ = nullptr;
    pdf_document* page_tree_ = nullptr;
    std::uint32_t pages_found_ = 0;
};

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

const char* count_pages(fz_context* ctx, fz_document* doc, int* out) {
    fz_try(ctx) { *out = fz_count_pages(ctx, doc); }
    fz_catch(ctx) { return fz_caught_message(ctx); }
    return nullptr;
}

// A page with, when it was found through the page map, its page object and that object's
// reference count before the page was loaded: MuPDF 1.21 keeps one reference too many on a
// page object it finds through the map, so every page read would otherwise stay in memory
// until the document goes. drop_page gives that one back, and only when it is there.
struct Page {
    fz_page* page = nullptr;
    pdf_obj* object = nullptr;  // our own reference
    int refs_before = 0;
};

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

// Default options keep line-end hyphens and leave images out of the text. The page runs
// with the budget's cookie, so the interpreter stops between operators once it is spent.
const char* structured_text(fz_context* ctx, fz_page* page, Budget& budget, fz_stext_page** out) {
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
    return {guarded(ctx, 0, [&] { return pdf_to_num(ctx, obj); }),
            guarded(ctx, 0, [&] { return pdf_to_gen(ctx, obj); })};
}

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
            out.page_texts.clear();
            if (!budget.stopped()) out.text_error = error;
            return;
        }
        std::string text = page_text(ctx, stext, layout);
        total += text.size();
        if (text.size() > limits.page_text_bytes) {
            budget.halt(Stop::PageText);
        } else if (total > limits.document_text_bytes) {
            budget.halt(Stop::DocumentText);
        }
        if (budget.stopped()) {
            out.page_texts.clear();
            return;
        }
        out.page_texts.push_back(std::move(text));
    }
}

// The image test only decides between a scan and an empty text layer, so it is made only
// when no page has anything but white space (no page gives a paragraph); otherwise every
// page is left at false. Pages are loaded again for it: this is the rare case.
void find_images(fz_context* ctx, const Context& context, Budget& budget, PdfText& out) {
    out.page_draws_image.assign(out.page_texts.size(), false);
    if (!std::ranges::all_of(out.page_texts, [](const std::string& text) { return domain::is_blank(text); })) return;
    for (std::size_t i = 0; i < out.page_texts.size() && budget.check(); ++i) {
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
        out.page_texts.clear();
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

    const char* error = context.open(source);
    if (budget.stopped()) return stopped();
    if (error != nullptr) return std::unexpected(std::string(error));
    fz_document* doc = context.document();

    int pages = 0;
    error = count_pages(ctx, doc, &pages);
    if (budget.stopped()) return stopped();
    if (error != nullptr) return std::unexpected(std::string(error));
    if (pages < 0) pages = 0;
    // The tree's /Count may claim billions of pages, and MuPDF sizes its page map by that
    // claim, leaving the entries past the real pages unset: only pages found are read. A tree
    // in which no page can be found keeps its claim, so reading it reports what is broken.
    if (const std::uint32_t found = context.pages_found(); found > 0) {
        pages = pages > 0 ? static_cast<int>(std::min(static_cast<std::uint32_t>(pages), found))
                          : static_cast<int>(std::min<std::uint32_t>(found, INT32_MAX));
    }
    // fz_count_pages is an int, so the 32-bit limit is never reached.
    out.page_count = static_cast<std::uint32_t>(pages);
    // A truncated file or a broken cross-reference table makes MuPDF rebuild the file from its
    // objects; when that finds no page, the file is damaged, not a PDF without text.
    if (out.page_count == 0) {
        pdf_document* pdf = pdf_document_from_fz_document(ctx, doc);
        if (pdf != nullptr && guarded(ctx, false, [&] { return pdf_was_repaired(ctx, pdf) != 0; })) {
            return std::unexpected(std::string("the file is damaged and no page could be found in it"));
        }
    }

    // MuPDF has already tried the empty user password, which opens owner-password-only files.
    bool locked = guarded(ctx, true, [&] { return fz_needs_password(ctx, doc) != 0; });
    if (locked) locked = !guarded(ctx, false, [&] { return fz_authenticate_password(ctx, doc, "") != 0; });
    if (locked) {
        out.needs_password = true;
    } else {
        read_pages(ctx, context, budget, limits, out);
        if (!out.text_error && !budget.stopped()) find_images(ctx, context, budget, out);
    }
    if (budget.stopped()) return stopped();
    return out;
}

}  // namespace infra::documents
