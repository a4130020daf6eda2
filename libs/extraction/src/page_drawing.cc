/*
 * Opens a PDF, from memory or from a descriptor, and serves single pages as a PNG picture or as
 * words with their places. Opening measures the pages once; after that a draw_png or words call
 * renews the budget, loads its page, does its work and empties MuPDF's store. Both calls change
 * the same budget and MuPDF context, so calls on one PdfPages must not overlap. Pages, buffers and
 * structured text are MuPDF objects freed by hand, so an early return has to drop what it holds.
 */
#include "extraction/page_drawing.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "domain/text.h"
#include "pdf_reader.h"
#include "result/try.h"

namespace extraction {

using pdf::Budget;
using pdf::Context;
using pdf::drop_page;
using pdf::load_page;
using pdf::Page;
using pdf::Source;
using pdf::structured_text;

// `source` points into `bytes` and at `budget`, so a State must stay where it was built; it is
// held through a unique_ptr and the pointer alone moves. Members are initialised in the order
// declared, which puts the bytes and the budget before the source and the context that use them.
struct PdfPages::State {
    State(std::string file, const ExtractionLimits& read_limits)
        : bytes(std::move(file)),
          limits(read_limits),
          budget(read_limits, {}),
          source{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0, &budget},
          context(budget) {}
    // Takes over the descriptor and closes it with the State. `bytes` stays empty; the source gets
    // a null pointer and the descriptor instead.
    State(int file, std::uint64_t size, const ExtractionLimits& read_limits)
        : descriptor(file),
          limits(read_limits),
          budget(read_limits, {}),
          source{nullptr, static_cast<std::size_t>(size), 0, &budget, file},
          context(budget) {}

    struct Descriptor {
        int fd = -1;
        ~Descriptor() {
            if (fd >= 0) ::close(fd);
        }
    };

    std::string bytes;
    Descriptor descriptor;
    ExtractionLimits limits;
    Budget budget;
    Source source;
    Context context;  // last: it goes first, while the budget and the file still stand
    std::vector<PageSize> sizes;
};

namespace {

// Renews the budget for one page's work and loads the page (0 for the first) of `pages`; the
// reason when the page does not exist or MuPDF cannot load it.
std::expected<Page, std::string> open_page(Budget& budget, Context& context, const ExtractionLimits& limits,
                                           std::size_t pages, std::uint32_t index) {
    if (index >= pages) return std::unexpected(std::string("the PDF has no such page"));
    budget.renew(limits);
    Page page;
    if (const char* error = load_page(context.get(), context, static_cast<int>(index), &page); error != nullptr) {
        // Copied before drop_page, since the text belongs to the MuPDF context and a later call
        // may overwrite it. The page is dropped in case the failed load left part of it behind.
        std::string message = error;
        drop_page(context.get(), page);
        return std::unexpected(std::move(message));
    }
    // The caller owns the page from here and must hand it to drop_page.
    return page;
}

// The page's bounds, or an empty rectangle when it cannot be read.
// The bounds are written only on the path that returns them, so they need not be volatile.
fz_rect page_bounds(fz_context* ctx, fz_page* page) {
    fz_rect bounds = fz_empty_rect;
    fz_rect* const out = &bounds;
    fz_try(ctx) { *out = fz_bound_page(ctx, page); }
    fz_catch(ctx) { return fz_empty_rect; }
    return bounds;
}

// The page drawn on white through `ctm` into a pixmap of `box`, its interpreter stopped by
// the budget's cookie once the budget is spent; then the pixmap as PNG. MuPDF's message on
// failure.
const char* draw(fz_context* ctx, fz_page* page, fz_matrix ctm, fz_irect box, Budget& budget, fz_buffer** out) {
    // MuPDF raises errors by longjmp. These pointers are set inside fz_try and read after it, so
    // without volatile and fz_var their values could be lost and the objects leaked.
    fz_pixmap* volatile pixmap = nullptr;
    fz_device* volatile device = nullptr;
    fz_buffer* volatile png = nullptr;
    fz_cookie cookie;
    // The interpreter reads the cookie's abort flag, so it must start at zero.
    std::memset(&cookie, 0, sizeof cookie);
    budget.watch(&cookie);
    fz_var(pixmap);
    fz_var(device);
    fz_var(png);
    fz_try(ctx) {
        pixmap = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), box, nullptr, 0);
        fz_clear_pixmap_with_value(ctx, pixmap, 0xFF);
        device = fz_new_draw_device(ctx, fz_identity, pixmap);
        fz_run_page(ctx, page, device, ctm, &cookie);
        // Closing finishes any drawing still pending, so it comes before the pixmap is encoded.
        fz_close_device(ctx, device);
        png = fz_new_buffer_from_pixmap_as_png(ctx, pixmap, fz_default_color_params);
    }
    fz_always(ctx) {
        // The cookie lives in this stack frame. The budget must let go of it on success and
        // failure alike, or it would point at a dead object after the return.
        budget.watch(nullptr);
        fz_drop_device(ctx, device);
        fz_drop_pixmap(ctx, pixmap);
    }
    fz_catch(ctx) {
        fz_drop_buffer(ctx, png);
        // The context holds this text; the caller must copy it before its next MuPDF call.
        return fz_caught_message(ctx);
    }
    *out = png;
    return nullptr;
}

// A position along the page as ten-thousandths of its extent, within the page.
std::uint16_t share(float at, float from, float extent) {
    // On a page 612 points wide starting at 0, position 306 gives 0.5 and so 5000. Positions off
    // the page are clamped to its edge, and an extent under 1 counts as 1, which avoids a division
    // by zero.
    const double fraction = std::clamp((static_cast<double>(at) - from) / std::max(1.0F, extent), 0.0, 1.0);
    return static_cast<std::uint16_t>(std::lround(fraction * 10000));
}

// The words of the structured text, each box the union of its characters' boxes, placed
// within `bounds`.
std::vector<PageWord> stext_words(const fz_stext_page& stext, fz_rect bounds) {
    std::vector<PageWord> out;
    const float width = bounds.x1 - bounds.x0;
    const float height = bounds.y1 - bounds.y0;
    std::string text;
    fz_rect box = fz_empty_rect;
    // Called at white space and at the end of each line, so a word broken over two lines gives two
    // entries. With no text gathered it adds nothing, so a run of spaces makes no empty words.
    const auto end_word = [&] {
        if (!text.empty()) {
            out.push_back(PageWord{std::move(text), share(box.x0, bounds.x0, width), share(box.y0, bounds.y0, height),
                                   share(box.x1, bounds.x0, width), share(box.y1, bounds.y0, height)});
        }
        text.clear();
        box = fz_empty_rect;
    };
    for (const fz_stext_block* block = stext.first_block; block != nullptr; block = block->next) {
        // Also guards `u`, a union whose text member holds for this block type alone.
        if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (const fz_stext_line* line = block->u.t.first_line; line != nullptr; line = line->next) {
            for (const fz_stext_char* ch = line->first_char; ch != nullptr; ch = ch->next) {
                // The same white space as the page's lines, so that the words are the text's.
                if (domain::is_white_space(static_cast<char32_t>(ch->c))) {
                    end_word();
                    continue;
                }
                char utf8[FZ_UTFMAX];
                text.append(utf8, static_cast<std::size_t>(fz_runetochar(utf8, ch->c)));
                // The box starts empty, so the first union gives the first character's own
                // rectangle. A tilted quad counts by its upright bounds.
                box = fz_union_rect(box, fz_rect_from_quad(ch->quad));
            }
            end_word();
        }
    }
    return out;
}

}  // namespace

PdfPages::PdfPages(std::unique_ptr<State> state) : state_(std::move(state)) {}

PdfPages::~PdfPages() = default;

std::expected<std::unique_ptr<PdfPages>, std::string> PdfPages::open(std::string bytes,
                                                                     const ExtractionLimits& limits) {
    return open_state(std::make_unique<State>(std::move(bytes), limits));
}

std::expected<std::unique_ptr<PdfPages>, std::string> PdfPages::open_file(int fd, std::uint64_t size,
                                                                          const ExtractionLimits& limits) {
    return open_state(std::make_unique<State>(fd, size, limits));
}

std::expected<std::unique_ptr<PdfPages>, std::string> PdfPages::open_state(std::unique_ptr<State> state) {
    const ExtractionLimits& limits = state->limits;
    const auto stopped = [&]() -> std::expected<std::unique_ptr<PdfPages>, std::string> {
        return std::unexpected(stop_reason(*state->budget.stopped(), limits));
    };
    fz_context* ctx = state->context.get();
    // Asked before the null test, so that a context lost to a spent limit is reported as that
    // limit.
    if (state->budget.stopped()) return stopped();
    if (ctx == nullptr) return std::unexpected(std::string("cannot create the PDF reader"));
    auto count = state->context.open_counting(state->source);
    if (state->budget.stopped()) return stopped();
    if (!count) return std::unexpected(std::move(count.error()));
    if (count->pages == 0) return std::unexpected(std::string("the PDF has no pages"));
    if (count->needs_password) return std::unexpected(std::string(password_protected));

    state->sizes.reserve(count->pages);
    std::vector<bool> known;
    for (std::uint32_t i = 0; i < count->pages; ++i) {
        Page page;
        fz_rect bounds = fz_empty_rect;
        // A null result means the page loaded. A page that fails does not fail the opening: it
        // keeps empty bounds and takes the fallback size below. The budget is not renewed in this
        // loop, so measuring a long document is charged as one piece of work.
        if (load_page(ctx, state->context, static_cast<int>(i), &page) == nullptr) bounds = page_bounds(ctx, page.page);
        drop_page(ctx, page);
        if (state->budget.stopped()) return stopped();
        const bool usable = bounds.x1 - bounds.x0 >= 1 && bounds.y1 - bounds.y0 >= 1;
        state->sizes.push_back(usable ? PageSize{bounds.x1 - bounds.x0, bounds.y1 - bounds.y0} : PageSize{});
        known.push_back(usable);
    }
    // An unreadable page takes the shape of the first page that has one (US Letter if none).
    const auto first = std::ranges::find(known, true);
    const PageSize fallback =
        first != known.end() ? state->sizes[static_cast<std::size_t>(first - known.begin())] : PageSize{612, 792};
    for (std::size_t i = 0; i < known.size(); ++i) {
        if (!known[i]) state->sizes[i] = fallback;
    }
    return std::unique_ptr<PdfPages>(new PdfPages(std::move(state)));
}

const std::vector<PageSize>& PdfPages::sizes() const { return state_->sizes; }

// Is 0 for a document opened from a descriptor, whose bytes are not held here.
std::size_t PdfPages::held_bytes() const { return state_->bytes.size(); }

std::expected<std::string, std::string> PdfPages::draw_png(std::uint32_t index, std::uint32_t width) {
    Budget& budget = state_->budget;
    fz_context* ctx = state_->context.get();
    QLMR_TRY(page, open_page(budget, state_->context, state_->limits, state_->sizes.size(), index));
    const fz_rect bounds = page_bounds(ctx, page.page);
    const double page_width = std::max(1.0F, bounds.x1 - bounds.x0);
    const double page_height = std::max(1.0F, bounds.y1 - bounds.y0);
    double scale = static_cast<double>(std::clamp<std::uint32_t>(width, 1, max_drawn_width)) / page_width;
    // Caps the area as well as the width: a page of 100 by 10000 points at width 1000 has the
    // scale 10 and would need 100 million pixels. Area grows with the square of the scale, hence
    // the root.
    scale = std::min(scale, std::sqrt(static_cast<double>(max_drawn_pixels) / (page_width * page_height)));
    const fz_matrix ctm = fz_scale(static_cast<float>(scale), static_cast<float>(scale));
    const fz_irect box = fz_round_rect(fz_transform_rect(bounds, ctm));

    fz_buffer* png = nullptr;
    const char* error = draw(ctx, page.page, ctm, box, budget, &png);
    std::string message = error != nullptr ? std::string(error) : std::string();
    drop_page(ctx, page);
    // The page's decoded pictures and fonts go now: a document kept open for the view would
    // otherwise hold them until its cache is full, for every document open.
    fz_empty_store(ctx);
    // A stopped page may come back as a partly drawn picture without an error, so the budget is
    // asked even when there is a PNG, and that PNG is dropped.
    if (auto stop = budget.stopped()) {
        fz_drop_buffer(ctx, png);
        return std::unexpected(stop_reason(*stop, state_->limits));
    }
    if (error != nullptr) return std::unexpected(std::move(message));
    unsigned char* data = nullptr;
    // `data` points into the buffer itself, so the bytes are copied out before it is dropped.
    const std::size_t length = fz_buffer_storage(ctx, png, &data);
    std::string out(reinterpret_cast<const char*>(data), length);
    fz_drop_buffer(ctx, png);
    return out;
}

std::expected<std::vector<PageWord>, std::string> PdfPages::words(std::uint32_t index) {
    Budget& budget = state_->budget;
    fz_context* ctx = state_->context.get();
    QLMR_TRY(page, open_page(budget, state_->context, state_->limits, state_->sizes.size(), index));
    const fz_rect bounds = page_bounds(ctx, page.page);
    fz_stext_page* stext = nullptr;
    const char* error = structured_text(ctx, page.page, budget, &stext);
    std::string message = error != nullptr ? std::string(error) : std::string();
    drop_page(ctx, page);
    fz_empty_store(ctx);
    if (auto stop = budget.stopped()) {
        fz_drop_stext_page(ctx, stext);
        return std::unexpected(stop_reason(*stop, state_->limits));
    }
    if (error != nullptr) return std::unexpected(std::move(message));
    std::vector<PageWord> found;
    // The structured text has no destructor to free it and building the words can throw, so it is
    // dropped on that path too.
    try {
        found = stext_words(*stext, bounds);
    } catch (...) {
        fz_drop_stext_page(ctx, stext);
        throw;
    }
    fz_drop_stext_page(ctx, stext);
    return found;
}

}  // namespace extraction
