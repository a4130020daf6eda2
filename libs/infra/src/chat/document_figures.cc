/*
 * Works out what a document listing shows in place of the extracted text: the outcome with its
 * paragraphs removed, their count and a token estimate. Results are cached by document id and
 * checked against title and digest, so an unchanged document need not be decoded again while its
 * entry lasts. A row that already carries its listed JSON is passed through without asking the
 * cache. The mutex guards only the map; decoding and rendering run outside it.
 */
#include "infra/chat/document_figures.h"

#include <utility>
#include <variant>

#include <fmt/format.h>

#include "domain/prompts/fences.h"
#include "jsonio/writer.h"
#include "result/try.h"
#include "tavix-llm/tokens.h"

namespace infra::chat {

namespace {

// Counts the paragraphs and lets go of them; other outcomes hold none.
std::size_t take_paragraphs(domain::ExtractionOutcome& outcome) {
    std::vector<domain::Paragraph>* paragraphs = nullptr;
    if (auto* text = std::get_if<domain::ExtractionOutcome::Text>(&outcome.value)) {
        paragraphs = &text->paragraphs;
    } else if (auto* ocr = std::get_if<domain::ExtractionOutcome::Ocr>(&outcome.value)) {
        paragraphs = &ocr->paragraphs;
    }
    if (paragraphs == nullptr) return 0;
    const std::size_t count = paragraphs->size();
    // Swapping with a temporary releases the memory as well; clear() would keep the vector's
    // capacity for as long as the figures are cached.
    std::vector<domain::Paragraph>().swap(*paragraphs);
    return count;
}

}  // namespace

// The order of steps matters: the block is rendered from the paragraphs, so that comes before the
// extraction is moved out and emptied. A document without an extraction gives default figures.
ExtractionFigures extraction_figures(repository::Document document) {
    ExtractionFigures figures;
    if (!document.extraction) return figures;
    // Weighed as the runs weigh it: the block they would send.
    const std::optional<std::string> block = domain::prompts::render_document_block(document);
    figures.tokens = block ? tavix::llm::estimated_tokens(*block) : 0;
    figures.extraction = std::move(*document.extraction);
    figures.paragraph_count = take_paragraphs(figures.extraction.outcome);
    return figures;
}

// Expects figures whose paragraphs were already taken out, because only an empty list is
// recognised below. With 12 paragraphs and 340 tokens, the empty list is replaced by
// "paragraphCount":12,"tokens":340.
std::string listed_extraction_json(const ExtractionFigures& figures) {
    jsonio::Writer outcome_writer;
    jsonio::Codec<domain::ExtractionOutcome>::write(outcome_writer, figures.extraction.outcome);
    std::string outcome = outcome_writer.take();
    // Only a key can hold these quotes unescaped, and only a text or a transcript has it.
    constexpr std::string_view no_paragraphs = R"("paragraphs":[])";
    // An outcome without the key is written unchanged, so its count and tokens do not appear.
    if (const auto at = outcome.find(no_paragraphs); at != std::string::npos) {
        outcome.replace(at, no_paragraphs.size(),
                        fmt::format(R"("paragraphCount":{},"tokens":{})", figures.paragraph_count, figures.tokens));
    }
    jsonio::Writer w;
    w.begin_object();
    w.key("pageCount");
    w.unsigned_integer(figures.extraction.page_count);
    w.key("outcome");
    w.written(outcome);
    w.key("extractedAt");
    w.instant(figures.extraction.extracted_at);
    w.end_object();
    return w.take();
}

std::expected<std::shared_ptr<const ExtractionFigures>, repository::Error> DocumentFiguresCache::figures(
    repository::StoredDocument document) {
    // No extraction is a successful null result, kept apart from a failed decode.
    if (!document.extraction_json) return std::shared_ptr<const ExtractionFigures>();
    const ids::Uuid id = document.document.document_id;
    std::string digest = document.extraction_digest ? std::move(*document.extraction_digest)
                                                    : repository::extraction_digest(*document.extraction_json);
    {
        // The lock ends with this block, before the costly decoding. Two threads may therefore
        // work out the same document at once; the later insert simply replaces the earlier one.
        std::lock_guard lock(mutex_);
        if (auto found = matching_locked(id, document.document.title, digest)) return found;
    }
    QLMR_TRY(extraction, repository::decode_extraction_json(*document.extraction_json));
    document.document.extraction = std::move(extraction);
    // Copied because the whole document is moved away on the next line, while the entry still
    // needs the title.
    std::string title = document.document.title;
    auto made = std::make_shared<const ExtractionFigures>(extraction_figures(std::move(document.document)));
    std::lock_guard lock(mutex_);
    // A full map is emptied at once rather than entry by entry, except when this id already has a
    // slot, as replacing it adds none. With a capacity of 100 and 100 entries, a new id leaves 1
    // entry and a known id leaves 100. Figures already handed out survive through their shared
    // pointers.
    if (by_id_.size() >= capacity_ && !by_id_.contains(id)) by_id_.clear();
    by_id_.insert_or_assign(id,
                            Entry{.title = std::move(title), .extraction_digest = std::move(digest), .figures = made});
    return made;
}

std::shared_ptr<const ExtractionFigures> DocumentFiguresCache::kept(const repository::DocumentDigest& document) {
    // Null covers both a document without an extraction and a plain miss; callers tell them apart
    // by the extracted flag.
    if (!document.extracted || !document.extraction_digest) return nullptr;
    std::lock_guard lock(mutex_);
    return matching_locked(document.document.document_id, document.document.title, *document.extraction_digest);
}

// The caller must hold mutex_. A mismatch returns null and leaves the stale entry for figures() to
// overwrite.
std::shared_ptr<const ExtractionFigures> DocumentFiguresCache::matching_locked(const ids::Uuid& id,
                                                                               const std::string& title,
                                                                               const std::string& digest) const {
    const auto found = by_id_.find(id);
    if (found == by_id_.end() || found->second.title != title || found->second.extraction_digest != digest) {
        return nullptr;
    }
    return found->second.figures;
}

std::size_t DocumentFiguresCache::entries() const {
    std::lock_guard lock(mutex_);
    return by_id_.size();
}

std::expected<std::vector<ListedDocument>, repository::Error> list_documents_with_figures(DocumentFiguresCache& cache,
                                                                                          sqldb::Pool& read_model,
                                                                                          const ids::Uuid& matter_id) {
    QLMR_TRY(listing, repository::list_document_digests_for_matter(read_model, matter_id));
    std::vector<ListedDocument> documents;
    documents.reserve(listing.size());
    for (repository::DocumentDigest& listed : listing) {
        // JSON stored with the row wins over the cache, so such a document needs neither a text
        // read nor a decode.
        if (listed.extraction_listed) {
            documents.push_back(ListedDocument{std::move(listed.document), std::move(listed.extraction_listed)});
            continue;
        }
        auto figures = cache.kept(listed);
        // Only extracted documents are read here; one without an extraction is still listed, with
        // no extraction JSON.
        if (!figures && listed.extracted) {
            // Text and digest come in one read, so figures are never kept under another text's digest.
            QLMR_TRY(stored, repository::find_stored_document(read_model, listed.document.document_id));
            if (!stored) continue;  // detached since the listing
            QLMR_TRY(made, cache.figures(std::move(*stored)));
            figures = std::move(made);
        }
        std::optional<std::string> extraction;
        if (figures) extraction = listed_extraction_json(*figures);
        documents.push_back(ListedDocument{std::move(listed.document), std::move(extraction)});
    }
    return documents;
}

std::expected<std::optional<ListedDocument>, repository::Error> find_document_with_figures(
    DocumentFiguresCache& cache, sqldb::Pool& read_model, const ids::Uuid& document_id) {
    QLMR_TRY(stored, repository::find_stored_document(read_model, document_id));
    // An unknown id is an empty optional inside a successful result; the error side is for failed
    // reads and decodes.
    if (!stored) return std::optional<ListedDocument>();
    // Copied, since stored is moved into the cache call below while the document is still needed
    // for the answer.
    repository::Document document = stored->document;
    if (stored->extraction_listed) {
        return std::optional<ListedDocument>(ListedDocument{std::move(document), std::move(stored->extraction_listed)});
    }
    // The text has been read by now, so this goes straight to figures(); a matching entry still
    // saves the decode and the rendering.
    QLMR_TRY(figures, cache.figures(std::move(*stored)));
    std::optional<std::string> extraction;
    if (figures) extraction = listed_extraction_json(*figures);
    return std::optional<ListedDocument>(ListedDocument{std::move(document), std::move(extraction)});
}

}  // namespace infra::chat
