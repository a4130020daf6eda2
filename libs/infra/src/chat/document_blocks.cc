/*
 * Turns a matter's documents into prompt text, holding finished renderings in a cache that is
 * bounded in bytes and evicts the least recently used entry first. A selection starts from a
 * listing that carries digests but no text; on a miss the stored document is read, decoded,
 * rendered and kept, and the chosen blocks are then joined into one context. An entry answers only
 * while both its title and its extraction digest match, so a changed document is rendered anew.
 * List, map and byte count change together under one mutex, which is not held while a document is
 * decoded or rendered.
 */
#include "infra/chat/document_blocks.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "domain/prompts/fences.h"
#include "infra/chat/scope.h"
#include "result/try.h"
#include "tavix-llm/tokens.h"

namespace infra::chat {

namespace {

// What an entry costs beyond its texts: the list node, the map slot, the shared rendering.
constexpr std::size_t entry_overhead_bytes = 256;

std::size_t bytes_of(const std::optional<std::string>& text) { return text ? text->size() : 0; }

// The paragraphs of a text or a transcript, a line feed each; 0 for any other document.
std::size_t paragraph_bytes(const repository::Document& document) {
    if (!document.extraction) return 0;
    const std::vector<domain::Paragraph>* paragraphs = nullptr;
    if (const auto* text = std::get_if<domain::ExtractionOutcome::Text>(&document.extraction->outcome.value)) {
        paragraphs = &text->paragraphs;
    } else if (const auto* ocr = std::get_if<domain::ExtractionOutcome::Ocr>(&document.extraction->outcome.value)) {
        paragraphs = &ocr->paragraphs;
    }
    if (paragraphs == nullptr) return 0;
    std::size_t bytes = 0;
    // Paragraphs of 10 and 5 bytes give 11 + 6 = 17.
    for (const auto& paragraph : *paragraphs) bytes += paragraph.text.size() + 1;
    return bytes;
}

}  // namespace

std::expected<std::shared_ptr<const RenderedDocument>, repository::Error> DocumentBlockCache::render(
    repository::StoredDocument document) {
    const ids::Uuid id = document.document.document_id;
    std::optional<std::string> digest;
    if (document.extraction_json) {
        // A row stored without a digest gets one computed from its JSON, so it can still be
        // matched. Without extraction JSON the digest stays empty, and an empty digest equals only
        // another empty one.
        digest = document.extraction_digest ? std::move(*document.extraction_digest)
                                            : repository::extraction_digest(*document.extraction_json);
    }
    if (auto found = find(id, document.document.title, digest)) return found;
    if (document.extraction_json) {
        auto extraction = repository::decode_extraction_json(*document.extraction_json);
        if (!extraction) {
            // A failed decode also evicts whatever is held under this id, normally an entry whose
            // title or digest has just failed to match.
            forget(id);
            return std::unexpected(std::move(extraction.error()));
        }
        document.document.extraction = std::move(*extraction);
    }
    // Rendered while the document is still whole; its title is moved into the cache entry further
    // down.
    std::optional<std::string> block = domain::prompts::render_document_block(document.document);
    const std::uint64_t tokens = block ? tavix::llm::estimated_tokens(*block) : 0;
    // The tokens are counted before this step because the block is moved into the rendering here.
    auto rendered = std::make_shared<const RenderedDocument>(
        RenderedDocument{.in_default_scope = in_default_scope(document.document),
                         .block = std::move(block),
                         .text_bytes = paragraph_bytes(document.document),
                         .tokens = tokens});
    Entry entry{.document_id = id,
                .title = std::move(document.document.title),
                .extraction_digest = std::move(digest),
                .rendered = rendered,
                .bytes = 0};
    // Summed once the entry owns its texts: a 20-byte title, a 64-byte digest and a 10,000-byte
    // block weigh 256 + 20 + 64 + 10,000 = 10,340.
    entry.bytes =
        entry_overhead_bytes + entry.title.size() + bytes_of(entry.extraction_digest) + bytes_of(rendered->block);
    keep(std::move(entry));
    // The caller shares ownership, so the rendering stays valid even if the cache declined it or
    // evicts it later.
    return rendered;
}

std::shared_ptr<const RenderedDocument> DocumentBlockCache::kept(const repository::DocumentDigest& document) {
    // Extracted text without a digest counts as a miss. Passing the empty digest on could match an
    // entry made when the document had no extraction.
    if (document.extracted && !document.extraction_digest) return nullptr;
    return find(document.document.document_id, document.document.title,
                document.extracted ? document.extraction_digest : std::nullopt);
}

std::shared_ptr<const RenderedDocument> DocumentBlockCache::find(const ids::Uuid& id, const std::string& title,
                                                                 const std::optional<std::string>& digest) {
    std::lock_guard lock(mutex_);
    const auto found = by_id_.find(id);
    if (found == by_id_.end()) return nullptr;
    const auto entry = found->second;
    // A stale entry stays where it is; keep replaces it once the new rendering is ready.
    if (entry->title != title || entry->extraction_digest != digest) return nullptr;
    // Splicing relinks the node at the front without copying it, so the iterators stored in by_id_
    // stay valid. The front is the most recently used end.
    recent_.splice(recent_.begin(), recent_, entry);
    return entry->rendered;
}

void DocumentBlockCache::forget(const ids::Uuid& id) {
    std::lock_guard lock(mutex_);
    if (auto found = by_id_.find(id); found != by_id_.end()) drop(found->second);
}

void DocumentBlockCache::keep(Entry entry) {
    std::lock_guard lock(mutex_);
    // A turn running beside this one may have kept the same document meanwhile; the newer
    // rendering replaces it, and each lookup still checks the texts.
    if (auto found = by_id_.find(entry.document_id); found != by_id_.end()) drop(found->second);
    // An entry larger than the whole capacity is not held. Pushed to the front, it would make the
    // loop below evict all the others before itself.
    if (entry.bytes > capacity_) return;
    // With a capacity of 1,000, 900 held and a new entry of 300, held_ rises to 1,200 and entries
    // leave from the back until it is 1,000 or less.
    held_ += entry.bytes;
    recent_.push_front(std::move(entry));
    // The id is read from the list node, since entry has been moved from.
    by_id_.emplace(recent_.front().document_id, recent_.begin());
    while (held_ > capacity_) drop(std::prev(recent_.end()));
}

// The caller must hold the mutex. The node is erased last, because its size and id are still
// needed for the count and the map.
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

// Without a scope the default one applies, while a present but empty scope selects nothing. The
// result follows the order of the listing, not of the scope, and the first failed read or decode
// ends the call.
std::expected<std::vector<CachedDocument>, repository::Error> cached_documents(
    DocumentBlockCache& cache, sqldb::Pool& read_model, const ids::Uuid& matter_id,
    const std::optional<std::vector<ids::Uuid>>& scope) {
    QLMR_TRY(listing, repository::list_document_digests_for_matter(read_model, matter_id));
    std::vector<CachedDocument> selected;
    for (repository::DocumentDigest& listed : listing) {
        const ids::Uuid& id = listed.document.document_id;
        // A recorded scope selects by id alone, so the other documents need no reading.
        if (scope && std::ranges::find(*scope, id) == scope->end()) continue;
        auto one = cache.kept(listed);
        if (!one) {
            // Text and digest come in one read, so a block is never kept under another text's digest.
            QLMR_TRY(stored, repository::find_stored_document(read_model, id));
            if (!stored) continue;  // detached since the listing
            QLMR_TRY(fresh, cache.render(std::move(*stored)));
            one = std::move(fresh);
        }
        // Whether a document is in the default scope depends on its extraction outcome, which the
        // listing does not give, so this test has to wait for the rendering.
        if (!scope && !one->in_default_scope) continue;
        // id refers into listed.document and must not be used after this move.
        selected.push_back(CachedDocument{std::move(listed.document), std::move(one)});
    }
    return selected;
}

std::optional<std::string> joined_documents_context(const std::vector<CachedDocument>& documents,
                                                    std::vector<ContextPart>* parts) {
    // The views point into the renderings owned by documents, so nothing is copied before the
    // join.
    std::vector<std::string_view> blocks;
    blocks.reserve(documents.size());
    for (const CachedDocument& one : documents) {
        if (!one.rendered->block) continue;
        // Parts are appended without clearing what the caller already had there. A document
        // without a block appears neither in the parts nor in the context.
        if (parts != nullptr) {
            parts->push_back(ContextPart{one.document.document_id, one.document.title, one.rendered->block->size(),
                                         one.rendered->tokens});
        }
        blocks.emplace_back(*one.rendered->block);
    }
    return domain::prompts::join_documents_context(blocks);
}

std::expected<std::optional<std::string>, repository::Error> cached_documents_context(
    DocumentBlockCache& cache, sqldb::Pool& read_model, const ids::Uuid& matter_id,
    const std::optional<std::vector<ids::Uuid>>& scope, std::vector<ContextPart>* parts) {
    QLMR_TRY(documents, cached_documents(cache, read_model, matter_id, scope));
    return joined_documents_context(documents, parts);
}

}  // namespace infra::chat
