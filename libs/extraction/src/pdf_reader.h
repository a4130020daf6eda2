// What the PDF readers share over MuPDF: the budget that one read may spend (memory, time, a
// stop request), the file's bytes as a chunked stream that checks it, the context that opens a
// document under it, pages loaded and dropped without leaking, and the guarded object lookups.
// Used by the text reader and the page-picture reader only. One read, one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "extraction/limits.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace extraction::pdf {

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

    // A document kept open between calls gives each call the whole time limit again, and a
    // call that spent its budget stops only itself: the next starts unstopped (a stop request
    // still holds, and the next check sees it).
    void renew(const ExtractionLimits& limits) {
        deadline_ = Clock::now() + limits.time;
        stopped_.reset();
    }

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

// The file's bytes as MuPDF's stream, handed out a chunk at a time so that the budget is
// checked however the reader spends its time (a small compressed stream that inflates
// without end reads the file all along).
// Bytes come from memory, or, when `data` is null, from the open file `file` a chunk at a time
// into `window`, so that a document kept open for drawing need not hold its file in memory.
struct Source {
    const unsigned char* data;
    std::size_t size;
    std::size_t position = 0;
    Budget* budget;
    int file = -1;
    std::unique_ptr<unsigned char[]> window = nullptr;
};

// The document and, for a PDF, its page tree loaded once, so that looking up page i costs
// the same for every i (MuPDF otherwise walks the tree from the top for every page, which
// is quadratic in a flat tree of many pages). Its allocations go through the budget.
class Context {
public:
    explicit Context(Budget& budget);
    ~Context();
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
    struct Opened {
        std::uint32_t pages = 0;
        // The file cannot be read without a user password. MuPDF has already tried the empty
        // one, which opens files protected only by an owner password.
        bool needs_password = false;
    };
    // Opens the file, counts the pages that can be read (the tree's count, but no more than the
    // page objects it really holds) and tells whether a password locks it: every reader opens
    // a PDF through here. The reader's message when it cannot be opened.
    [[nodiscard]] std::expected<Opened, std::string> open_counting(Source& source);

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

// A page with, when it was found through the page map, its page object and that object's
// reference count before the page was loaded: MuPDF 1.21 keeps one reference too many on a
// page object it finds through the map, so every page read would otherwise stay in memory
// until the document goes. drop_page gives that one back, and only when it is there.
struct Page {
    fz_page* page = nullptr;
    pdf_obj* object = nullptr;  // our own reference
    int refs_before = 0;
};

// MuPDF's message when a page cannot be loaded.
const char* load_page(fz_context* ctx, const Context& context, int number, Page* out);
void drop_page(fz_context* ctx, Page& page);

// The page's structured text, its interpreter stopped by the budget's cookie once the budget
// is spent; MuPDF's message on failure. Default options keep line-end hyphens and leave
// images out. The caller drops the page it gets.
const char* structured_text(fz_context* ctx, fz_page* page, Budget& budget, fz_stext_page** out);

using Ref = std::pair<int, int>;

[[nodiscard]] pdf_obj* dict_get(fz_context* ctx, pdf_obj* dict, const char* key);
[[nodiscard]] bool is_dict(fz_context* ctx, pdf_obj* obj);
[[nodiscard]] bool is_indirect(fz_context* ctx, pdf_obj* obj);
[[nodiscard]] Ref ref_of(fz_context* ctx, pdf_obj* obj);

}  // namespace extraction::pdf
