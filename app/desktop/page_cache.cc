/*
 * Keeps opened PDFs and drawn pictures in two newest-first lists under one mutex, and runs the
 * slow opening with that mutex released. The first request for a version leaves an entry in
 * openings_; later ones wait on that entry and share its outcome. A successful opening goes
 * through keep_document, which also throws out what was kept of the document's other versions.
 */
#include "desktop/page_cache.h"

#include <algorithm>
#include <utility>

namespace qlmr::desktop {

PageCache::Opened PageCache::document(const Version& version, const std::function<Opened()>& open) {
    std::shared_ptr<Opening> mine;
    {
        std::unique_lock lock(mutex_);
        for (auto it = documents_.begin(); it != documents_.end(); ++it) {
            if (it->first != version) continue;
            // splice relinks the node without copying it, so `it` stays valid for the return.
            documents_.splice(documents_.begin(), documents_, it);
            return it->second;
        }
        const auto under_way = std::ranges::find_if(openings_, [&](const auto& o) { return o->version == version; });
        if (under_way != openings_.end()) {
            // The waiter holds its own reference, since the opener takes the entry off the list
            // before the waiter wakes.
            const std::shared_ptr<Opening> theirs = *under_way;
            opened_.wait(lock, [&] { return theirs->outcome.has_value(); });
            return *theirs->outcome;
        }
        mine = openings_.emplace_back(std::make_shared<Opening>(Opening{version, std::nullopt}));
    }
    Opened outcome = open();
    {
        std::lock_guard lock(mutex_);
        mine->outcome = outcome;
        openings_.remove(mine);
        // A failure is not kept: the next request tries again, the file may be back.
        if (outcome) keep_document(version, *outcome);
    }
    // One condition variable serves all openings, so every waiter is woken and checks its own
    // entry.
    opened_.notify_all();
    return outcome;
}

void PageCache::keep_document(const Version& version, std::shared_ptr<OpenPdf> pdf) {
    std::erase_if(documents_, [&](const auto& entry) { return entry.first.id == version.id; });
    for (auto it = pictures_.begin(); it != pictures_.end();) {
        if (it->first.version.id == version.id && it->first.version != version) {
            picture_bytes_ -= it->second.size();
            it = pictures_.erase(it);
        } else {
            ++it;
        }
    }
    documents_.emplace_front(version, std::move(pdf));
    std::size_t held = 0;
    std::size_t kept = 0;
    for (auto it = documents_.begin(); it != documents_.end();) {
        // The bytes of an erased document stay in the sum, so once the limit is passed the older
        // ones all go too: a newest of 300 MiB stays, and everything behind it is let go.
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

std::optional<std::string> PageCache::picture(const Version& version, std::uint32_t page, std::uint32_t width) {
    std::lock_guard lock(mutex_);
    for (auto it = pictures_.begin(); it != pictures_.end(); ++it) {
        if (it->first != PictureKey{version, page, width}) continue;
        pictures_.splice(pictures_.begin(), pictures_, it);
        return it->second;
    }
    return std::nullopt;
}

void PageCache::keep_picture(const Version& version, std::uint32_t page, std::uint32_t width, std::string png) {
    if (png.size() > max_picture_bytes) return;
    std::lock_guard lock(mutex_);
    const PictureKey key{version, page, width};
    if (std::ranges::any_of(pictures_, [&](const auto& entry) { return entry.first == key; })) return;
    picture_bytes_ += png.size();
    pictures_.emplace_front(key, std::move(png));
    // The new picture fits alone, so it survives this loop: 60 MiB kept plus a new 10 makes 70,
    // and the oldest go until at most 64 remain.
    while (picture_bytes_ > max_picture_bytes) {
        picture_bytes_ -= pictures_.back().second.size();
        pictures_.pop_back();
    }
}

std::size_t PageCache::picture_bytes() const {
    std::lock_guard lock(mutex_);
    return picture_bytes_;
}

}  // namespace qlmr::desktop
