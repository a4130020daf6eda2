#include "desktop/document_pages.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <expected>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "desktop/document_files.h"
#include "extraction/page_drawing.h"
#include "ids/uuid.h"
#include "jsonio/writer.h"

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

// Which file an opened document was read from: the same id, size, inode and change time
// mean the same bytes.
struct Version {
    ids::Uuid id;
    std::uint64_t size = 0;
    ino_t inode = 0;
    std::int64_t changed_ns = 0;
    friend bool operator==(const Version&, const Version&) = default;
};

// One opened PDF; drawing uses its MuPDF context, one caller at a time.
struct OpenPdf {
    std::mutex drawing;
    std::unique_ptr<PdfPages> pages;
};

// The few documents opened last and the pages drawn last, newest first. Documents are bounded
// by count and by the bytes they hold, pictures by count.
class PageCache {
public:
    std::shared_ptr<OpenPdf> find(const Version& version) {
        std::lock_guard lock(mutex_);
        for (auto it = documents_.begin(); it != documents_.end(); ++it) {
            if (it->first != version) continue;
            documents_.splice(documents_.begin(), documents_, it);
            return it->second;
        }
        return nullptr;
    }

    void keep(const Version& version, std::shared_ptr<OpenPdf> pdf) {
        std::lock_guard lock(mutex_);
        std::erase_if(documents_, [&](const auto& entry) { return entry.first.id == version.id; });
        std::erase_if(pictures_, [&](const auto& entry) { return entry.first.version.id == version.id; });
        documents_.emplace_front(version, std::move(pdf));
        std::size_t held = 0;
        std::size_t kept = 0;
        for (auto it = documents_.begin(); it != documents_.end();) {
            held += it->second->pages->held_bytes();
            // The newest one always stays, however large.
            if (kept > 0 && (kept >= max_documents || held > max_held_bytes)) {
                it = documents_.erase(it);
            } else {
                ++it;
                ++kept;
            }
        }
    }

    std::optional<std::string> picture(const Version& version, std::uint32_t page, std::uint32_t width) {
        std::lock_guard lock(mutex_);
        for (auto it = pictures_.begin(); it != pictures_.end(); ++it) {
            if (it->first != PictureKey{version, page, width}) continue;
            pictures_.splice(pictures_.begin(), pictures_, it);
            return it->second;
        }
        return std::nullopt;
    }

    void keep_picture(const Version& version, std::uint32_t page, std::uint32_t width, std::string png) {
        std::lock_guard lock(mutex_);
        pictures_.emplace_front(PictureKey{version, page, width}, std::move(png));
        if (pictures_.size() > max_pictures) pictures_.pop_back();
    }

private:
    static constexpr std::size_t max_documents = 4;
    static constexpr std::size_t max_held_bytes = std::size_t{256} << 20U;
    static constexpr std::size_t max_pictures = 48;

    struct PictureKey {
        Version version;
        std::uint32_t page = 0;
        std::uint32_t width = 0;
        friend bool operator==(const PictureKey&, const PictureKey&) = default;
    };

    std::mutex mutex_;
    std::list<std::pair<Version, std::shared_ptr<OpenPdf>>> documents_;
    std::list<std::pair<PictureKey, std::string>> pictures_;
};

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
    auto pdf = cache.find(version);
    if (!pdf) {
        auto bytes = read_document_range(*document, 0, document->file.size);
        if (!bytes) return reply.answer(std::unexpected(std::move(bytes.error())));
        auto opened = PdfPages::open(std::move(*bytes));
        if (!opened) {
            return reply.answer(std::unexpected(
                webshell::FileRefusal{422, fmt::format("the PDF could not be shown: {}", opened.error())}));
        }
        pdf = std::make_shared<OpenPdf>();
        pdf->pages = std::move(*opened);
        cache.keep(version, pdf);
    }
    if (!address.page) return reply.answer(webshell::ServedFile(sizes_json(*pdf->pages), "application/json"));
    if (*address.page > pdf->pages->sizes().size()) {
        return reply.answer(std::unexpected(webshell::FileRefusal{416, "the PDF has no such page"}));
    }
    if (address.width == 0) {
        std::expected<std::vector<extraction::PageWord>, std::string> words;
        {
            std::lock_guard lock(pdf->drawing);
            words = pdf->pages->words(*address.page - 1);
        }
        if (!words) {
            return reply.answer(std::unexpected(webshell::FileRefusal{
                422, fmt::format("the words of page {} could not be read: {}", *address.page, words.error())}));
        }
        return reply.answer(webshell::ServedFile(words_json(*words), "application/json"));
    }
    std::expected<std::string, std::string> png;
    {
        std::lock_guard lock(pdf->drawing);
        png = pdf->pages->draw_png(*address.page - 1, width);
    }
    if (!png) {
        return reply.answer(std::unexpected(
            webshell::FileRefusal{422, fmt::format("page {} could not be drawn: {}", *address.page, png.error())}));
    }
    cache.keep_picture(version, *address.page, width, *png);
    reply.answer(webshell::ServedFile(std::move(*png), "image/png"));
}

}  // namespace

webshell::FileRoute document_page_route(std::function<std::shared_ptr<const AppState>()> state,
                                        runtime::BlockingPool& pool) {
    auto cache = std::make_shared<PageCache>();
    return webshell::FileRoute{
        .prefix = std::string(document_pages_prefix),
        .open =
            [state = std::move(state), &pool, cache](std::string_view rest, webshell::FileReply reply) {
                auto address = parse_address(rest);
                if (!address) {
                    return reply.answer(std::unexpected(webshell::FileRefusal{404, "the address names no page"}));
                }
                auto current = state();
                if (!current) {
                    return reply.answer(std::unexpected(webshell::FileRefusal{503, "the backend is still starting"}));
                }
                pool.spawn([current = std::move(current), address = *address, reply, cache] {
                    serve(*current, *cache, address, reply);
                });
            },
    };
}

}  // namespace qlmr::desktop
