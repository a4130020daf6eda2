// What a listing shows of a document's reading without its paragraphs: the outcome's kind and
// its figures (pages, paragraphs, the size estimate the chat, draft and table runs judge a
// document by), worked out once per extraction text and kept by that text's digest, so that a
// screen listing a room of documents is never sent, nor makes the program decode, their text.
//
// Callers: the document listing commands, through the one cache of the application state.
// Safe from any thread; reading and decoding run outside the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "domain/common/records.h"
#include "ids/uuid.h"
#include "infra/repository/documents.h"
#include "infra/repository/error.h"
#include "sqldb/pool.h"

namespace infra::chat {

struct ExtractionFigures {
    domain::Extraction extraction;  // as recorded, with the outcome's paragraphs left out
    std::size_t paragraph_count = 0;
    // The document's block as `estimated_tokens` weighs it, the same figure the runs and the chat
    // judge a request by; 0 for a document without a block.
    std::uint64_t tokens = 0;
};

// The figures of `document`, its extraction decoded; empty figures without one.
[[nodiscard]] ExtractionFigures extraction_figures(repository::Document document);

// The extraction as a listing shows it, as JSON: the outcome's keys as recorded and, where the
// paragraphs were, their count and the document's size in tokens. The projection keeps it beside
// the extraction, so a listing writes it as it stands.
[[nodiscard]] std::string listed_extraction_json(const ExtractionFigures& figures);

// A listed document; `document.extraction` stays empty.
struct ListedDocument {
    repository::Document document;
    std::optional<std::string> extraction;  // `listed_extraction_json`; none until one is recorded
};

class DocumentFiguresCache {
public:
    // A few hundred bytes an entry; past this many the cache starts afresh.
    static constexpr std::size_t default_capacity = 50000;

    explicit DocumentFiguresCache(std::size_t capacity = default_capacity) : capacity_(capacity) {}

    // The kept figures while the document's title and extraction text are the ones they were
    // made from; otherwise decodes the text, works them out and keeps them. An extraction that
    // cannot be decoded fails with the decoder's message. Null for a document without one.
    [[nodiscard]] std::expected<std::shared_ptr<const ExtractionFigures>, repository::Error> figures(
        repository::StoredDocument document);
    // The kept figures of a listed document whose title and digest are the ones they were made
    // from, or null.
    [[nodiscard]] std::shared_ptr<const ExtractionFigures> kept(const repository::DocumentDigest& document);

    [[nodiscard]] std::size_t entries() const;

private:
    struct Entry {
        std::string title;
        std::string extraction_digest;
        std::shared_ptr<const ExtractionFigures> figures;
    };

    // The entry's figures while they were made from this title and digest, else null; under `mutex_`.
    [[nodiscard]] std::shared_ptr<const ExtractionFigures> matching_locked(const ids::Uuid& id,
                                                                           const std::string& title,
                                                                           const std::string& digest) const;

    mutable std::mutex mutex_;
    std::size_t capacity_;
    std::unordered_map<ids::Uuid, Entry> by_id_;
};

// The matter's documents in the listing's order, each with its figures: those the row keeps,
// else those of the cache; only a document with neither is read and decoded.
[[nodiscard]] std::expected<std::vector<ListedDocument>, repository::Error> list_documents_with_figures(
    DocumentFiguresCache& cache, sqldb::Pool& read_model, const ids::Uuid& matter_id);

// One document with its figures; absent when no row has the id.
[[nodiscard]] std::expected<std::optional<ListedDocument>, repository::Error> find_document_with_figures(
    DocumentFiguresCache& cache, sqldb::Pool& read_model, const ids::Uuid& document_id);

}  // namespace infra::chat
