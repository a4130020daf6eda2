#include "infra/chat/document_blocks.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "infra/chat/context.h"
#include "infra/chat/scope.h"

namespace infra::chat {

namespace {

// What an entry costs beyond its texts: the list node, the map slot, the shared rendering.
constexpr std::size_t entry_overhead_bytes = 256;

std::size_t bytes_of(const std::optional<std::string>& text) { return text ? text->size() : 0; }

}  // namespace

std::expected<std::shared_ptr<const RenderedDocument>, repository::Error> DocumentBlockCache::render(
    repository::StoredDocument document) {
    const ids::Uuid id = document.document.document_id;
    {
        std::lock_guard lock(mutex_);
        if (auto found = by_id_.find(id); found != by_id_.end()) {
            const auto entry = found->second;
            if (entry->title == document.document.title && entry->extraction_json == document.extraction_json) {
                recent_.splice(recent_.begin(), recent_, entry);
                return entry->rendered;
            }
            drop(entry);
        }
    }
    if (document.extraction_json) {
        auto extraction = repository::decode_extraction_json(*document.extraction_json);
        if (!extraction) return std::unexpected(std::move(extraction.error()));
        document.document.extraction = std::move(*extraction);
    }
    auto rendered = std::make_shared<const RenderedDocument>(RenderedDocument{
        .in_default_scope = in_default_scope(document.document), .block = render_document_block(document.document)});
    Entry entry{.document_id = id,
                .title = std::move(document.document.title),
                .extraction_json = std::move(document.extraction_json),
                .rendered = rendered,
                .bytes = 0};
    entry.bytes =
        entry_overhead_bytes + entry.title.size() + bytes_of(entry.extraction_json) + bytes_of(rendered->block);
    keep(std::move(entry));
    return rendered;
}

void DocumentBlockCache::keep(Entry entry) {
    std::lock_guard lock(mutex_);
    // A turn running beside this one may have kept the same document meanwhile; the newer
    // rendering replaces it, and each lookup still checks the texts.
    if (auto found = by_id_.find(entry.document_id); found != by_id_.end()) drop(found->second);
    if (entry.bytes > capacity_) return;
    held_ += entry.bytes;
    recent_.push_front(std::move(entry));
    by_id_.emplace(recent_.front().document_id, recent_.begin());
    while (held_ > capacity_) drop(std::prev(recent_.end()));
}

void DocumentBlockCache::drop(std::list<Entry>::iterator entry) {
    held_ -= entry->bytes;
    by_id_.erase(entry->document_id);
    recent_.erase(entry);
}

std::size_t DocumentBlockCache::entries() const {
    std::lock_guard lock(mutex_);
    return recent_.size();
}

std::size_t DocumentBlockCache::held_bytes() const {
    std::lock_guard lock(mutex_);
    return held_;
}

std::expected<std::optional<std::string>, repository::Error> cached_documents_context(
    DocumentBlockCache& cache, std::vector<repository::StoredDocument> documents,
    const std::optional<std::vector<ids::Uuid>>& scope) {
    std::vector<std::shared_ptr<const RenderedDocument>> rendered;
    for (repository::StoredDocument& document : documents) {
        // A recorded scope selects by id alone, so the other documents need no decoding.
        if (scope && std::ranges::find(*scope, document.document.document_id) == scope->end()) continue;
        auto one = cache.render(std::move(document));
        if (!one) return std::unexpected(std::move(one.error()));
        if (!scope && !(*one)->in_default_scope) continue;
        if ((*one)->block) rendered.push_back(std::move(*one));
    }
    std::vector<std::string_view> blocks;
    blocks.reserve(rendered.size());
    for (const auto& one : rendered) blocks.emplace_back(*one->block);
    return join_documents_context(blocks);
}

}  // namespace infra::chat
