// What the document view's page route keeps between requests: the few PDFs opened last, each
// opened once however many requests ask for it at the same time, and the pictures drawn last,
// bounded by their bytes, newest kept.
//
// Thread-safe: any thread may call; an opening runs outside the lock, and the requests for the
// same file wait for it instead of opening another copy.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "extraction/page_drawing.h"
#include "ids/uuid.h"
#include "webshell/files.h"

namespace qlmr::desktop {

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
    std::unique_ptr<extraction::PdfPages> pages;
};

class PageCache {
public:
    using Opened = std::expected<std::shared_ptr<OpenPdf>, webshell::FileRefusal>;

    // The pictures kept, at most this many bytes together.
    static constexpr std::size_t max_picture_bytes = std::size_t{64} << 20U;

    // The document of `version`: kept, or being opened by another request (whose outcome this
    // one shares), or else opened now by `open`. Opening a newer version of a document lets
    // the older one and its pictures go.
    [[nodiscard]] Opened document(const Version& version, const std::function<Opened()>& open);

    [[nodiscard]] std::optional<std::string> picture(const Version& version, std::uint32_t page, std::uint32_t width);
    void keep_picture(const Version& version, std::uint32_t page, std::uint32_t width, std::string png);
    // The bytes of the pictures kept.
    [[nodiscard]] std::size_t picture_bytes() const;

private:
    static constexpr std::size_t max_documents = 4;
    static constexpr std::size_t max_held_bytes = std::size_t{256} << 20U;

    struct PictureKey {
        Version version;
        std::uint32_t page = 0;
        std::uint32_t width = 0;
        friend bool operator==(const PictureKey&, const PictureKey&) = default;
    };
    struct Opening {
        Version version;
        std::optional<Opened> outcome;
    };

    void keep_document(const Version& version, std::shared_ptr<OpenPdf> pdf);

    mutable std::mutex mutex_;
    std::condition_variable opened_;
    std::list<std::pair<Version, std::shared_ptr<OpenPdf>>> documents_;  // newest first
    std::list<std::shared_ptr<Opening>> openings_;
    std::list<std::pair<PictureKey, std::string>> pictures_;  // newest first
    std::size_t picture_bytes_ = 0;
};

}  // namespace qlmr::desktop
