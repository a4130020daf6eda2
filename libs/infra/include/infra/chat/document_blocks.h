// The documents context of a model job from blocks kept between jobs. A document's block is
// made from its id, its title and its stored extraction text alone, so a block is kept with the
// title and the digest of the text it was made from and served only while both are unchanged:
// a job reads, decodes and renders again just the documents that changed (a re-extracted,
// retitled or new document), never a stale block. Bounded: past the capacity the least recently
// used blocks go first.
//
// Callers: the chat turn, the draft run and the table run, through the one cache of the
// application state. Safe from any thread; reading, decoding and rendering run outside the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ids/uuid.h"
#include "infra/repository/documents.h"
#include "infra/repository/error.h"
#include "sqldb/pool.h"

namespace infra::chat {

// What one document gives the chat context.
struct RenderedDocument {
    bool in_default_scope = false;     // as `in_default_scope` says of the decoded document
    std::optional<std::string> block;  // as `render_document_block` makes it
    // The paragraphs' texts with a line feed each, by which a run weighs the document before it
    // sends it; 0 without a block.
    std::size_t text_bytes = 0;
    std::uint64_t tokens = 0;  // the block's `estimated_tokens`, made once with it; 0 without a block
};

class DocumentBlockCache {
public:
    // Room for the blocks of some 600 documents of 50 pages.
    static constexpr std::size_t default_capacity_bytes = std::size_t{128} << 20;

    explicit DocumentBlockCache(std::size_t capacity_bytes = default_capacity_bytes) : capacity_(capacity_bytes) {}

    // The kept rendering while the document's title and extraction text are the ones it was made
    // from; otherwise decodes and renders the document and keeps that instead. An extraction that
    // cannot be decoded fails with the decoder's message and leaves nothing kept. A text without
    // its stored digest is digested here.
    [[nodiscard]] std::expected<std::shared_ptr<const RenderedDocument>, repository::Error> render(
        repository::StoredDocument document);
    // The kept rendering of a listed document whose title and digest are the ones it was made
    // from, or null. A text listed without a digest is never taken for unchanged.
    [[nodiscard]] std::shared_ptr<const RenderedDocument> kept(const repository::DocumentDigest& document);

    // What is kept: entries, and the bytes of their titles, digests and blocks.
    [[nodiscard]] std::size_t entries() const;
    [[nodiscard]] std::size_t held_bytes() const;

private:
    struct Entry {
        ids::Uuid document_id;
        std::string title;
        std::optional<std::string> extraction_digest;  // none: made without an extraction
        std::shared_ptr<const RenderedDocument> rendered;
        std::size_t bytes = 0;
    };

    // The entry made from that title and digest, now the most recently used, or null; under the lock.
    [[nodiscard]] std::shared_ptr<const RenderedDocument> find(const ids::Uuid& id, const std::string& title,
                                                               const std::optional<std::string>& digest);
    void keep(Entry entry);
    void forget(const ids::Uuid& id);
    void drop(std::list<Entry>::iterator entry);

    mutable std::mutex mutex_;
    std::size_t capacity_;
    std::size_t held_ = 0;
    std::list<Entry> recent_;  // most recently used first
    std::unordered_map<ids::Uuid, std::list<Entry>::iterator> by_id_;
};

// A selected document as listed (`extraction` stays empty) and its rendering.
struct CachedDocument {
    repository::Document document;
    std::shared_ptr<const RenderedDocument> rendered;
};

// One document the context holds, and the bytes and estimated tokens of its block.
struct ContextPart {
    ids::Uuid document_id;
    std::string title;
    std::size_t bytes = 0;
    std::uint64_t tokens = 0;
};

// The matter's documents that `documents_in_scope` selects, in the read model's order, each with
// its rendering through the cache. Only the selected documents whose kept rendering is stale or
// missing are read and decoded; one that cannot be fails the listing with the decoder's message.
[[nodiscard]] std::expected<std::vector<CachedDocument>, repository::Error> cached_documents(
    DocumentBlockCache& cache, sqldb::Pool& read_model, const ids::Uuid& matter_id,
    const std::optional<std::vector<ids::Uuid>>& scope);

// The blocks of the documents that have one, joined as `build_documents_context` joins them: the
// same text, or none. `parts`, when given, receives each document the context holds, in its order.
[[nodiscard]] std::optional<std::string> joined_documents_context(const std::vector<CachedDocument>& documents,
                                                                  std::vector<ContextPart>* parts = nullptr);

// `cached_documents`, then `joined_documents_context`.
[[nodiscard]] std::expected<std::optional<std::string>, repository::Error> cached_documents_context(
    DocumentBlockCache& cache, sqldb::Pool& read_model, const ids::Uuid& matter_id,
    const std::optional<std::vector<ids::Uuid>>& scope, std::vector<ContextPart>* parts = nullptr);

}  // namespace infra::chat
