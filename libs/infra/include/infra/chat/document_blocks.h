// The documents context of a chat turn from blocks kept between turns. A document's block is
// made from its id, its title and its stored extraction text alone, so a block is kept with the
// title and the text it was made from and served only while both are unchanged: a turn decodes
// and renders again just the documents that changed (a re-extracted, retitled or new document),
// never a stale block. Bounded: past the capacity the least recently used blocks go first.
//
// Callers: the chat turn. Safe from any thread; decoding and rendering run outside the lock.
#pragma once

#include <cstddef>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ids/uuid.h"
#include "infra/repository/error.h"
#include "infra/repository/documents.h"

namespace infra::chat {

// What one document gives the chat context.
struct RenderedDocument {
    bool in_default_scope = false;     // as `in_default_scope` says of the decoded document
    std::optional<std::string> block;  // as `render_document_block` makes it
};

class DocumentBlockCache {
public:
    // Room for some 300 documents of 50 pages, texts and blocks together.
    static constexpr std::size_t default_capacity_bytes = std::size_t{128} << 20;

    explicit DocumentBlockCache(std::size_t capacity_bytes = default_capacity_bytes) : capacity_(capacity_bytes) {}

    // The kept rendering while the document's title and extraction text are the ones it was made
    // from; otherwise decodes and renders the document and keeps that instead. An extraction that
    // cannot be decoded fails with the decoder's message and leaves nothing kept.
    [[nodiscard]] std::expected<std::shared_ptr<const RenderedDocument>, repository::Error> render(
        repository::StoredDocument document);

    // What is kept: entries, and the bytes of their texts and blocks.
    [[nodiscard]] std::size_t entries() const;
    [[nodiscard]] std::size_t held_bytes() const;

private:
    struct Entry {
        ids::Uuid document_id;
        std::string title;
        std::optional<std::string> extraction_json;
        std::shared_ptr<const RenderedDocument> rendered;
        std::size_t bytes = 0;
    };

    void keep(Entry entry);
    void drop(std::list<Entry>::iterator entry);

    mutable std::mutex mutex_;
    std::size_t capacity_;
    std::size_t held_ = 0;
    std::list<Entry> recent_;  // most recently used first
    std::unordered_map<ids::Uuid, std::list<Entry>::iterator> by_id_;
};

// The documents that `documents_in_scope` selects, in the order given, rendered through the cache
// and joined as `build_documents_context` joins them: the same text, or none. Only the selected
// documents are decoded; one that cannot be fails the context with the decoder's message.
[[nodiscard]] std::expected<std::optional<std::string>, repository::Error> cached_documents_context(
    DocumentBlockCache& cache, std::vector<repository::StoredDocument> documents,
    const std::optional<std::vector<ids::Uuid>>& scope);

}  // namespace infra::chat
