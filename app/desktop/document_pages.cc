#include "desktop/document_pages.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "desktop/document_files.h"
#include "desktop/page_cache.h"
#include "desktop/page_queue.h"
#include "extraction/page_drawing.h"
#include "ids/uuid.h"
#include "jsonio/writer.h"
#include "lib/allocator.h"

namespace qlmr::desktop {

namespace {

using extraction::PdfPages;

// "<id>", "<id>/<page>/<width>" or "<id>/<page>/words".
struct Address {
    ids::Uuid id;
    std::optional<std::uint32_t> page;
    std::uint32_t width = 0;  // 0 for the page's words
};

[[nodiscard]] std::optional<std::uint32_t> number(std::string_view text) {
    std::uint32_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return {};
    return n;
}

[[nodiscard]] std::optional<Address> parse_address(std::string_view rest) {
    const std::size_t slash = rest.find('/');
    auto id = ids::Uuid::parse_hyphenated(rest.substr(0, slash));
    if (!id) return {};
    if (slash == std::string_view::npos) return Address{*id, {}, 0};
    const std::string_view tail = rest.substr(slash + 1);
    const std::size_t second = tail.find('/');
    if (second == std::string_view::npos) return {};
    auto page = number(tail.substr(0, second));
    if (!page || *page == 0) return {};
    if (tail.substr(second + 1) == "words") return Address{*id, *page, 0};
    auto width = number(tail.substr(second + 1));
    if (!width || *width == 0) return {};
    return Address{*id, *page, *width};
}

// The pictures of one document that wait to be drawn beyond these newest ones are no longer in
// view: more than the view shows at once with its margins at the narrowest pane.
constexpr std::size_t pictures_kept_waiting = 12;

// Widths are rounded up to a step, so that a pane resized by a few pixels reuses its pictures.
constexpr std::uint32_t width_step = 64;

[[nodiscard]] std::uint32_t drawn_width(std::uint32_t asked) {
    const std::uint32_t stepped = (std::min(asked, extraction::max_drawn_width) + width_step - 1) / width_step;
    return std::min(stepped * width_step, extraction::max_drawn_width);
}

[[nodiscard]] std::string sizes_json(const PdfPages& pages) {
    jsonio::Writer w;
    w.begin_object();
    w.key("pages");
    w.begin_array();
    for (const auto& size : pages.sizes()) {
        w.begin_object();
        // Whole points are precise enough for a page's shape.
        w.key("width");
        w.unsigned_integer(static_cast<std::uint64_t>(std::max(1L, std::lround(size.width))));
        w.key("height");
        w.unsigned_integer(static_cast<std::uint64_t>(std::max(1L, std::lround(size.height))));
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return w.take();
}

// {"words": [{"text": …, "box": [left, top, right, bottom]}, …]}, the box in ten-thousandths
// of the page.
[[nodiscard]] std::string words_json(const std::vector<extraction::PageWord>& words) {
    jsonio::Writer w;
    w.begin_object();
    w.key("words");
    w.begin_array();
    for (const auto& word : words) {
        w.begin_object();
        w.key("text");
        w.string(word.text);
        w.key("box");
        w.begin_array();
        for (const std::uint16_t at : {word.left, word.top, word.right, word.bottom}) w.unsigned_integer(at);
        w.end_array();
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return w.take();
}

void serve(const AppState& state, PageCache& cache, const Address& address, const webshell::FileReply& reply) {
    auto document = open_attached_document(state, address.id);
    if (!document) return reply.answer(std::unexpected(std::move(document.error())));
    if (document->kind != domain::DocumentKind::Pdf) {
        return reply.answer(std::unexpected(webshell::FileRefusal{415, "only a PDF has pages to draw"}));
    }
    struct stat info {};
    if (::fstat(document->file.fd.get(), &info) != 0) {
        return reply.answer(std::unexpected(webshell::FileRefusal{404, "the file is no longer in the folder"}));
    }
    const Version version{address.id, document->file.size, info.st_ino,
                          std::int64_t{info.st_ctim.tv_sec} * 1'000'000'000 + info.st_ctim.tv_nsec};
    const std::uint32_t width = drawn_width(address.width);
    if (address.page && address.width > 0) {
        if (auto png = cache.picture(version, *address.page, width)) {
            return reply.answer(webshell::ServedFile(std::move(*png), "image/png"));
        }
    }
    auto pdf = cache.document(version, [&]() -> PageCache::Opened {
        // Read as the pages need it: a scan of many pictures would otherwise stay in memory
        // whole for as long as the document is kept open.
        auto opened = PdfPages::open_file(document->file.fd.release(), document->file.size);
        if (!opened) {
            return std::unexpected(
                webshell::FileRefusal{422, fmt::format("the PDF could not be shown: {}", opened.error())});
        }
        auto kept = std::make_shared<OpenPdf>();
        kept->pages = std::move(*opened);
        return kept;
    });
    if (!pdf) return reply.answer(std::unexpected(std::move(pdf.error())));
    if (!address.page) return reply.answer(webshell::ServedFile(sizes_json(*(*pdf)->pages), "application/json"));
    if (*address.page > (*pdf)->pages->sizes().size()) {
        return reply.answer(std::unexpected(webshell::FileRefusal{416, "the PDF has no such page"}));
    }
    if (address.width == 0) {
        std::expected<std::vector<extraction::PageWord>, std::string> words;
        {
            std::lock_guard lock((*pdf)->drawing);
            words = (*pdf)->pages->words(*address.page - 1);
        }
        if (!words) {
            return reply.answer(std::unexpected(webshell::FileRefusal{
                422, fmt::format("the words of page {} could not be read: {}", *address.page, words.error())}));
        }
        return reply.answer(webshell::ServedFile(words_json(*words), "application/json"));
    }
    std::expected<std::string, std::string> png;
    {
        std::lock_guard lock((*pdf)->drawing);
        // The other drawing thread may have held the document long enough for the view to move on.
        if (!reply.wanted()) return reply.answer(std::unexpected(webshell::FileRefusal{503, std::string(not_drawn)}));
        png = (*pdf)->pages->draw_png(*address.page - 1, width);
    }
    if (!png) {
        return reply.answer(std::unexpected(
            webshell::FileRefusal{422, fmt::format("page {} could not be drawn: {}", *address.page, png.error())}));
    }
    cache.keep_picture(version, *address.page, width, *png);
    reply.answer(webshell::ServedFile(std::move(*png), "image/png"));
}

}  // namespace

webshell::FileRoute document_page_route(std::function<std::shared_ptr<const AppState>()> state) {
    auto cache = std::make_shared<PageCache>();
    // Two threads: one page in view is drawn while another still is; more would only share
    // the processor and hold more pictures' pixels at once.
    auto queue = std::make_shared<PageQueue>(2, pictures_kept_waiting, give_back_free_memory);
    return webshell::FileRoute{
        .prefix = std::string(document_pages_prefix),
        .open =
            [state = std::move(state), queue, cache](std::string_view rest, webshell::FileReply reply) {
                auto address = parse_address(rest);
                if (!address) {
                    return reply.answer(std::unexpected(webshell::FileRefusal{404, "the address names no page"}));
                }
                auto current = state();
                if (!current) {
                    return reply.answer(std::unexpected(webshell::FileRefusal{503, "the backend is still starting"}));
                }
                queue->push(PageJob{
                    .document = address->id.to_string(),
                    .picture = address->page && address->width > 0,
                    .wanted = [reply] { return reply.wanted(); },
                    .run = [current = std::move(current), address = *address, reply,
                            cache] { serve(*current, *cache, address, reply); },
                    .drop =
                        [reply] {
                            reply.answer(std::unexpected(webshell::FileRefusal{503, std::string(not_drawn)}));
                        },
                });
            },
    };
}

}  // namespace qlmr::desktop
