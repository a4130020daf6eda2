/*
 * Tests the cache of rendered document blocks and the documents context built from it. Each test
 * document exists twice, decoded and as stored: the cache is given the stored form, and plain
 * rendering of the decoded form supplies the expected text. ReadModelDocuments writes documents
 * through the projection and records the SQL that runs, so tests can count how many document rows
 * were read as well as compare results. Together they cover equal output for different scopes,
 * rereading only after a change, eviction by size, failed decoding and the weight given to each
 * text.
 */
#include "infra/chat/document_blocks.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../support/read_model.h"
#include "domain/prompts/fences.h"
#include "infra/chat/scope.h"
#include "infra/projection/projections.h"
#include "infra/repository/documents.h"
#include "jsonio/codec.h"
#include "sqldb_testing/faults.h"

namespace infra::chat {
namespace {

using domain::prompts::build_documents_context;
using domain::prompts::render_document_block;
using repository::Document;
using repository::StoredDocument;

// Puts the texts on page 1 as paragraphs numbered from 0, in the order given.
domain::ExtractionOutcome::Text text_layer(std::vector<std::string> texts) {
    domain::ExtractionOutcome::Text text;
    for (std::uint32_t i = 0; i < texts.size(); ++i) {
        text.paragraphs.push_back(domain::Paragraph{.page = 1, .index = i, .clause_number = {}, .text = texts[i]});
    }
    return text;
}

// A document as the read model would give it, and the same row with its extraction as stored.
struct Both {
    // Source of the expected values, and of the events that write the document to the read model.
    Document decoded;
    // What the cache is given: the same document with its extraction still as JSON text.
    StoredDocument stored;
};

Both document(std::string id, std::string title, std::optional<domain::ExtractionOutcome> outcome) {
    Document d;
    d.document_id = *ids::Uuid::parse(id);
    d.title = std::move(title);
    // Copied before the extraction is set, so the stored half carries it only as JSON and the
    // cache has to decode that text.
    StoredDocument stored{.document = d, .extraction_json = std::nullopt};
    if (outcome) {
        // Every re-extraction in these tests carries the same instant: only the text tells them apart.
        d.extraction = domain::Extraction{.page_count = 1,
                                          .outcome = std::move(*outcome),
                                          .extracted_at = datetime::Instant::from_civil(2025, 3, 1, 10, 0, 0)};
        // Written from the very extraction the decoded half holds, so the two halves cannot
        // disagree.
        stored.extraction_json = jsonio::write_json(*d.extraction);
    }
    return {std::move(d), std::move(stored)};
}

Both text_document(std::string id, std::string title, std::vector<std::string> texts) {
    return document(std::move(id), std::move(title), domain::ExtractionOutcome{text_layer(std::move(texts))});
}

// Gives an empty string both for a failed rendering and for a document without a block; only the
// failure is also recorded as a test failure. EXPECT is used because ASSERT needs a function that
// returns void.
std::string block_of(DocumentBlockCache& cache, const Both& document) {
    auto rendered = cache.render(document.stored);
    EXPECT_TRUE(rendered.has_value()) << (rendered ? "" : message(rendered.error()));
    return rendered && (*rendered)->block ? *(*rendered)->block : std::string();
}

constexpr std::string_view lease_id = "d1000000-0000-4000-8000-000000000000";

// A read model whose statements a test can see, its documents written by the projection.
class ReadModelDocuments {
public:
    ReadModelDocuments() : db_(injector_.install()) { db_.ensure_schema(); }

    // A failed ASSERT leaves only this function, not the test that called it, so the test goes on
    // with the failure recorded.
    void apply(const domain::documents::DocumentEvent& event) {
        auto applied = projection::apply_document_event(db_.pool(), event);
        ASSERT_TRUE(applied.has_value()) << message(applied.error());
    }
    // Attached to the matter, and extracted when an outcome is given.
    void add(const Both& document) {
        const Document& d = document.decoded;
        // Attaching comes first, and the extraction then follows as an event of its own. A
        // document without an outcome stays attached and unextracted.
        apply(domain::documents::Attached{.document_id = d.document_id,
                                          .matter_id = matter,
                                          .title = d.title,
                                          .kind = domain::DocumentKind::Pdf,
                                          .source_path = d.title + ".pdf",
                                          .size_bytes = 1,
                                          .attached_at = attached_at()});
        if (d.extraction) extract(document);
    }
    // The event gets a fresh instant, while the extraction inside keeps the constant one set by
    // document().
    void extract(const Both& document) {
        apply(domain::documents::Extracted{.document_id = document.decoded.document_id,
                                           .extraction = *document.decoded.extraction,
                                           .extracted_at = attached_at()});
    }
    // Reads and decodes the documents without the cache, for comparison. Its statements land in
    // the same log as those of the code under test.
    std::vector<Document> listed() {
        auto documents = repository::list_documents_for_matter(db_.pool(), matter);
        EXPECT_TRUE(documents.has_value());
        return documents ? *documents : std::vector<Document>{};
    }
    // The statements run since the last call.
    std::vector<std::string> statements() {
        // The texts are taken before the reset, which empties the log so that the next call starts
        // afresh.
        auto texts = injector_.texts();
        injector_.reset();
        return texts;
    }
    sqldb::Pool& pool() { return db_.pool(); }

    const ids::Uuid matter = *ids::Uuid::parse("10000000-0000-4000-8000-000000000001");

private:
    // Attached one after another, so the listing keeps the order they were added in.
    datetime::Instant attached_at() { return datetime::Instant::from_civil(2025, 3, 1, 9, 0, ++added_); }

    // Declared before db_ because members are built in this order and db_ is opened with what
    // install() returns. It is also destroyed after db_.
    sqldb::testing::FaultInjector injector_;
    testing::TempReadModel db_;
    // Used as the seconds of a timestamp, and raised by each attachment and each extraction made
    // through add or extract. The five sample documents, four of them extracted, use up 1 to 9;
    // going past 59 would leave the range of seconds.
    unsigned added_ = 0;
};

// One document for each state: a text layer with quotes and fence-like marks in it, a transcript,
// no extraction, no text layer, and a text layer without paragraphs. Tests pick them by index, so
// the order matters.
std::vector<Both> sample_documents() {
    return {
        text_document(std::string(lease_id), "Lease \"A\" <<<", {"1. Rent", "Paid >>> monthly."}),
        document(
            "d2000000-0000-4000-8000-000000000000", "Scan",
            domain::ExtractionOutcome{domain::ExtractionOutcome::Ocr{
                .paragraphs = text_layer({"Signed."}).paragraphs, .engine = "openai/vision", .mean_confidence = {}}}),
        document("d3000000-0000-4000-8000-000000000000", "Unread", std::nullopt),
        document("d4000000-0000-4000-8000-000000000000", "Picture",
                 domain::ExtractionOutcome{domain::ExtractionOutcome::NoTextLayer{}}),
        text_document("d5000000-0000-4000-8000-000000000000", "Empty", {}),
    };
}

TEST(CachedDocumentsContext, IsTheTextTheDocumentsWouldGiveDecodedWhateverTheScope) {
    ReadModelDocuments db;
    const std::vector<Both> documents = sample_documents();
    for (const Both& d : documents) db.add(d);
    const auto id = [&](std::size_t i) { return documents[i].decoded.document_id; };
    // No recorded scope, an empty one, one out of order with a repeated id and an unknown id, and
    // one naming only documents that have no text.
    const std::vector<std::optional<std::vector<ids::Uuid>>> scopes = {
        std::nullopt,
        std::vector<ids::Uuid>{},
        std::vector<ids::Uuid>{id(1), id(0), id(1), id(3), ids::Uuid::new_v4()},
        std::vector<ids::Uuid>{id(2), id(3)},
    };
    // Shared by all the scopes, so a rendering kept for one scope may be served in another and
    // must still be right there.
    DocumentBlockCache cache;
    // Twice each: from fresh renderings, then from kept ones.
    for (int round = 0; round < 2; ++round) {
        for (const auto& scope : scopes) {
            auto context = cached_documents_context(cache, db.pool(), db.matter, scope);
            ASSERT_TRUE(context.has_value()) << message(context.error());
            // The expected text comes from decoding every listed document and rendering it without
            // the cache.
            EXPECT_EQ(*context, build_documents_context(documents_in_scope(db.listed(), scope)))
                << "round " << round << ", scope of " << (scope ? scope->size() : 0);
        }
    }
}

// Counts row reads to show that the cache saves work, and compares the text each time so that a
// saved read cannot hide a stale block.
TEST(CachedDocumentsContext, ReadsTheTextOfOnlyTheDocumentsThatChanged) {
    ReadModelDocuments db;
    std::vector<Both> documents = sample_documents();
    for (const Both& d : documents) db.add(d);
    DocumentBlockCache cache;
    const auto context = [&] {
        auto made = cached_documents_context(cache, db.pool(), db.matter, std::nullopt);
        EXPECT_TRUE(made.has_value()) << (made ? "" : message(made.error()));
        // A failed call counts as an empty context here, so the helper reports it and does not
        // throw. The listing made for the comparison is logged as well, but it is not a read by id
        // and does not raise the count.
        EXPECT_EQ(made.value_or(std::nullopt), build_documents_context(documents_in_scope(db.listed(), std::nullopt)));
    };
    // The rows read one by one, text and digest together.
    const auto rows_read = [&] {
        std::size_t reads = 0;
        // Adds 1 for each statement with this condition. Calling the helper also empties the log,
        // so each count covers only what ran since the one before.
        for (const std::string& sql : db.statements()) reads += sql.find("WHERE id = ?") != std::string::npos;
        return reads;
    };

    // Drops the statements that set up the documents, so they are not counted as reads.
    static_cast<void>(db.statements());
    context();
    // All five are read the first time, including those that turn out to have no text.
    EXPECT_EQ(rows_read(), documents.size());
    context();
    // Nothing has changed, so the second context is made from kept renderings alone.
    EXPECT_EQ(rows_read(), 0U);

    struct Change {
        std::string_view name;
        std::function<void()> make;
    };
    // Applied in turn to the same database and cache, so each change builds on those before it.
    const Change changes[] = {
        // One letter of the same length, the extraction's instant unchanged.
        {"re-extracted",
         [&] {
             // Neither length nor instant gives this change away, so it can be noticed only
             // through the content.
             db.extract(text_document(std::string(lease_id), "Lease \"A\" <<<", {"1. Rent", "Paid >>> monthlY."}));
         }},
        {"extracted at last",
         [&] { db.extract(text_document("d3000000-0000-4000-8000-000000000000", "Unread", {"Now read."})); }},
        {"attached again, its text gone",
         [&] {
             db.apply(domain::documents::Attached{.document_id = documents[3].decoded.document_id,
                                                  .matter_id = db.matter,
                                                  .title = "Picture (signed)",
                                                  .kind = domain::DocumentKind::Pdf,
                                                  .source_path = "Picture.pdf",
                                                  .size_bytes = 1,
                                                  .attached_at = datetime::Instant::from_civil(2025, 3, 1, 9, 0, 4)});
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        change.make();
        // Emptied after the change, so that the projection's own statements do not count.
        static_cast<void>(db.statements());
        context();
        // Only the changed document is read again; the other four come from the cache. The second
        // context then reads none, which shows that the new rendering was kept.
        EXPECT_EQ(rows_read(), 1U);
        context();
        EXPECT_EQ(rows_read(), 0U);
    }

    // A detached document leaves the context without being read.
    db.apply(domain::documents::Detached{.document_id = documents[0].decoded.document_id,
                                         .detached_at = datetime::Instant::from_civil(2025, 3, 2, 9, 0, 0)});
    static_cast<void>(db.statements());
    context();
    EXPECT_EQ(rows_read(), 0U);
}

// Works on the cache directly, without a database, replacing one document's content or title under
// an unchanged id.
TEST(DocumentBlockCache, AReExtractedOrRetitledDocumentIsNeverServedStale) {
    DocumentBlockCache cache;
    const Both first = text_document(std::string(lease_id), "Lease", {"Rent is paid monthly."});
    const auto kept = cache.render(first.stored);
    ASSERT_TRUE(kept.has_value());
    // Unchanged: the kept rendering itself.
    EXPECT_EQ(*cache.render(first.stored), *kept);

    struct Case {
        std::string_view name;
        Both changed;
    };
    // Run in order against one cache, so each case meets the rendering left by the case before.
    // The last returns to the first content, which must be served correctly after four others have
    // taken its place.
    const std::vector<Case> cases = {
        // One letter of the same length, the extraction's instant unchanged.
        {"re-extracted", text_document(std::string(lease_id), "Lease", {"Rent is paid monthlY."})},
        {"retitled", text_document(std::string(lease_id), "Lease (signed)", {"Rent is paid monthly."})},
        {"no longer readable",
         document(std::string(lease_id), "Lease", domain::ExtractionOutcome{domain::ExtractionOutcome::Failed{}})},
        {"extraction gone", document(std::string(lease_id), "Lease", std::nullopt)},
        {"back as first read", first},
    };
    for (const auto& c : cases) {
        auto served = cache.render(c.changed.stored);
        ASSERT_TRUE(served.has_value()) << c.name;
        // The expected block may be absent, as for the failed and missing extractions, so the
        // optionals are compared and not their texts.
        EXPECT_EQ((*served)->block, render_document_block(c.changed.decoded)) << c.name;
        EXPECT_EQ((*served)->in_default_scope, in_default_scope(c.changed.decoded)) << c.name;
        // The new rendering replaces the old one under the same id; a second entry would mean the
        // stale one was still held.
        EXPECT_EQ(cache.entries(), 1U) << c.name;
    }
}

TEST(DocumentBlockCache, KeepsWithinItsCapacityDroppingTheLeastRecentlyUsedFirst) {
    std::vector<Both> documents;
    for (int i = 0; i < 4; ++i) {
        // The ids run from d1 to d4, and each text is 1000 copies of its own letter. All four
        // therefore weigh the same while their contents differ.
        documents.push_back(text_document(fmt::format("d{}000000-0000-4000-8000-000000000000", i + 1), "Lease",
                                          {std::string(1000, static_cast<char>('a' + i))}));
    }
    // Room for three of them.
    DocumentBlockCache measure;
    static_cast<void>(block_of(measure, documents[0]));
    // Measured rather than written down, so the test does not depend on how the cache reckons its
    // overhead.
    const std::size_t one = measure.held_bytes();
    // Three and a half documents. If one weighed 1200 bytes the limit would be 4200: three take
    // 3600 and fit, a fourth would make 4800 and force one out.
    DocumentBlockCache cache(3 * one + one / 2);

    // Dereferences without a check, since these documents all decode.
    const auto served = [&](std::size_t i) { return *cache.render(documents[i].stored); };
    const auto first = served(0);
    const auto second = served(1);
    static_cast<void>(served(2));
    // From least to most recently used the cache now holds 1, 2, 0.
    EXPECT_EQ(served(0), first);  // now the most recently used
    // Pushes out document 1 and leaves 2, 0, 3. Had the use of 0 just before not counted, 0 would
    // have gone instead.
    static_cast<void>(served(3));
    EXPECT_EQ(cache.entries(), 3U);
    EXPECT_LE(cache.held_bytes(), 3 * one + one / 2);
    EXPECT_EQ(served(0), first);
    // The second was the least recently used: rendered again, the same text.
    const auto again = served(1);
    // The handles compare by identity, so a different handle with an equal block proves a new
    // rendering and not a kept one.
    EXPECT_NE(again, second);
    EXPECT_EQ(again->block, second->block);

    // A document larger than the whole capacity is rendered and not kept.
    DocumentBlockCache small(one / 2);
    EXPECT_EQ(block_of(small, documents[0]), *render_document_block(documents[0].decoded));
    EXPECT_EQ(small.entries(), 0U);
    EXPECT_EQ(small.held_bytes(), 0U);
}

TEST(DocumentBlockCache, AnExtractionThatCannotBeDecodedFailsAndKeepsNothing) {
    DocumentBlockCache cache;
    Both broken = text_document(std::string(lease_id), "Lease", {"Rent."});
    // Puts a good rendering in the cache first, so that the failure below has something to remove.
    static_cast<void>(block_of(cache, broken));
    // Well-formed JSON that lacks the outcome field, so it is the decoding that fails and not the
    // JSON syntax.
    broken.stored.extraction_json = R"({"pageCount":1})";
    auto refused = cache.render(broken.stored);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(message(refused.error()), "missing field `outcome`");
    // The rendering of the earlier text is gone with it.
    EXPECT_EQ(cache.entries(), 0U);
    EXPECT_EQ(cache.held_bytes(), 0U);

    // Outside a recorded scope the document is not read, and so cannot fail the context.
    ReadModelDocuments db;
    db.add(text_document(std::string(lease_id), "Lease", {"Rent."}));
    // Written past the projection, which takes only decoded extractions. Text and digest are set
    // together so that the row agrees with itself, and without a WHERE the statement changes every
    // row, here just one.
    ASSERT_TRUE(db.pool().execute("UPDATE documents SET extraction_json = ?, extraction_digest = ?",
                                  {std::string_view(*broken.stored.extraction_json),
                                   std::string_view(repository::extraction_digest(*broken.stored.extraction_json))}));
    // The empty scope names no document, so the damaged row has no effect and the result is an
    // empty context, not an error.
    auto context = cached_documents_context(cache, db.pool(), db.matter, std::vector<ids::Uuid>{});
    ASSERT_TRUE(context.has_value());
    EXPECT_FALSE(*context);
    // Without a recorded scope the document is included, and its failure fails the whole context
    // instead of leaving the document out unnoticed.
    auto failed = cached_documents_context(cache, db.pool(), db.matter, std::nullopt);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(message(failed.error()), "missing field `outcome`");
}

TEST(DocumentBlockCache, WeighsATextOrATranscriptByItsParagraphsWithALineFeedEach) {
    DocumentBlockCache cache;
    struct Case {
        std::string_view name;
        Both document;
        std::size_t bytes;
    };
    // "1. Rent" has 7 bytes and "Paid monthly." 13; with a line feed each that makes 22. "Signed."
    // gives 7 + 1 = 8. Titles are not counted, and a document without paragraphs weighs 0 whatever
    // the reason.
    const std::vector<Case> cases = {
        {"a text layer", text_document(std::string(lease_id), "Lease", {"1. Rent", "Paid monthly."}), 7 + 1 + 13 + 1},
        {"a transcript",
         document(
             "d2000000-0000-4000-8000-000000000000", "Scan",
             domain::ExtractionOutcome{domain::ExtractionOutcome::Ocr{
                 .paragraphs = text_layer({"Signed."}).paragraphs, .engine = "openai/vision", .mean_confidence = {}}}),
         8},
        {"no paragraphs", text_document("d3000000-0000-4000-8000-000000000000", "Empty", {}), 0},
        {"no text layer",
         document("d4000000-0000-4000-8000-000000000000", "Picture",
                  domain::ExtractionOutcome{domain::ExtractionOutcome::NoTextLayer{}}),
         0},
        {"not extracted", document("d5000000-0000-4000-8000-000000000000", "Unread", std::nullopt), 0},
    };
    // The ids are shared by no two cases, so each one is a first rendering.
    for (const Case& c : cases) {
        auto rendered = cache.render(c.document.stored);
        ASSERT_TRUE(rendered.has_value()) << c.name;
        EXPECT_EQ((*rendered)->text_bytes, c.bytes) << c.name;
    }
}

}  // namespace
}  // namespace infra::chat
