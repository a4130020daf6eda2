/*
 * Checks the document queries against a real SQLite read model, writing rows with plain SQL and
 * reading them back through the repository functions. The same rows are read in three ways: fully
 * decoded, as a stored row whose extraction stays text, and as a listing that says only whether a
 * text exists and what digest is stored with it. The tests compare these views with one another,
 * so a change to one reader has to keep the others in step. Queries return a result around their
 * value: a failed call and an absent row are different outcomes and are asserted separately.
 */
#include "infra/repository/documents.h"

#include <gtest/gtest.h>

#include "../support/read_model.h"

namespace infra::repository {
namespace {

constexpr std::string_view matter = "10000000-0000-4000-8000-000000000001";
constexpr std::string_view other_matter = "10000000-0000-4000-8000-000000000002";
constexpr std::string_view d1 = "d1000000-0000-4000-8000-000000000000";
constexpr std::string_view d2 = "d2000000-0000-4000-8000-000000000000";
constexpr std::string_view d3 = "d3000000-0000-4000-8000-000000000000";
constexpr std::string_view d4 = "d4000000-0000-4000-8000-000000000000";

// Dereferences the parse result without a check, so it is meant for well-formed literals like the
// constants above.
ids::Uuid uuid(std::string_view text) { return *ids::Uuid::parse(text); }

// Extends the shared database fixture with a row writer and a listing that is reduced to ids,
// which keeps the ordering tests short.
class DocumentQueries : public testing::ReadModelTest {
protected:
    // An extraction left at its default is stored as SQL null, the form of a document without one.
    // The digest column is not written here; a test that needs it sets it with an UPDATE
    // afterwards.
    void insert_document(std::string_view id, std::string_view matter_id, std::string_view attached_at,
                         sqldb::Arg extraction = sqldb::Null{}, std::int64_t size = 1024) {
        // The kind column holds JSON, so the quotes inside the raw string are part of the stored
        // value.
        exec(
            "INSERT INTO documents (id, matter_id, title, kind, source_path, size_bytes, attached_at, "
            "extraction_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            {id, matter_id, "Lease", R"("docx")", "/home/l/acme/Lease.docx", size, attached_at, extraction});
    }
    // A failed query is recorded as a test failure and gives an empty vector, so the caller
    // carries on and its own comparison still runs. The error is only touched when the check
    // fails, because the streamed part of the macro is not evaluated on success.
    std::vector<ids::Uuid> listed(std::string_view matter_id) {
        auto documents = list_documents_for_matter(pool(), uuid(matter_id));
        EXPECT_TRUE(documents.has_value()) << message(documents.error());
        std::vector<ids::Uuid> out;
        if (documents) {
            for (const auto& d : *documents) out.push_back(d.document_id);
        }
        return out;
    }
};

TEST_F(DocumentQueries, ListIsOldestAttachedFirstWithTiesByIdText) {
    EXPECT_TRUE(listed(matter).empty());
    // d3 and d1 share one instant, and d3 goes in first, so insertion order would give d2, d3, d1.
    // The expected d2, d1, d3 therefore shows that the id settles a tie. d4 is the oldest of all
    // but belongs to the other matter, so it must not lead this list.
    insert_document(d3, matter, "2025-03-02T10:00:00+00:00");
    insert_document(d2, matter, "2025-03-01T10:00:00+00:00");
    insert_document(d1, matter, "2025-03-02T10:00:00+00:00");
    insert_document(d4, other_matter, "2025-01-01T10:00:00+00:00");
    EXPECT_EQ(listed(matter), (std::vector{uuid(d2), uuid(d1), uuid(d3)}));
    EXPECT_EQ(listed(other_matter), (std::vector{uuid(d4)}));
}

TEST_F(DocumentQueries, FindDocumentDecodesEveryField) {
    // The fraction .125 must survive as 125,000,000 nanoseconds, and a size of zero is a valid
    // value rather than a missing one.
    insert_document(d1, matter, "2025-03-01T10:00:00.125+00:00",
                    R"({"pageCount":0,"outcome":{"type":"failed","reason":"the file is damaged"},)"
                    R"("extractedAt":"2025-03-01T10:01:00+00:00"})",
                    0);
    auto found = find_document(pool(), uuid(d1));
    ASSERT_TRUE(found.has_value()) << message(found.error());
    ASSERT_TRUE(found->has_value());
    const Document& d = **found;
    EXPECT_EQ(d.document_id, uuid(d1));
    EXPECT_EQ(d.matter_id, uuid(matter));
    EXPECT_EQ(d.title, "Lease");
    EXPECT_EQ(d.kind, domain::DocumentKind::Docx);
    EXPECT_EQ(d.source_path, "/home/l/acme/Lease.docx");
    EXPECT_EQ(d.size_bytes, 0U);
    EXPECT_EQ(d.attached_at, datetime::Instant::from_civil(2025, 3, 1, 10, 0, 0, 125'000'000));
    ASSERT_TRUE(d.extraction.has_value());
    // The outcome is a variant, and a stored type of "failed" has to select the alternative at
    // index 3, counted from zero. Reordering the alternatives would break this check.
    EXPECT_EQ(d.extraction->outcome.value.index(), 3U);
    EXPECT_EQ(d.extraction->extracted_at, datetime::Instant::from_civil(2025, 3, 1, 10, 1, 0));

    // A missing row is a successful call with an empty optional inside, not an error.
    auto missing = find_document(pool(), uuid(d2));
    ASSERT_TRUE(missing.has_value()) << message(missing.error());
    EXPECT_FALSE(missing->has_value());
}

TEST_F(DocumentQueries, ABadRowFailsTheListingAndReturnsNoDocuments) {
    // The first row is good and the oldest, yet the call gives no partial list. Of the two bad
    // rows, d2 was attached before d3, so its missing field is the failure reported and the
    // negative size of d3 shows up only when d3 is fetched alone.
    insert_document(d1, matter, "2025-03-01T10:00:00+00:00");
    insert_document(d2, matter, "2025-03-02T10:00:00+00:00", R"({"pageCount":1})");
    insert_document(d3, matter, "2025-03-03T10:00:00+00:00", sqldb::Null{}, -1);
    auto documents = list_documents_for_matter(pool(), uuid(matter));
    ASSERT_FALSE(documents.has_value());
    EXPECT_EQ(message(documents.error()), "missing field `outcome`");
    auto negative = find_document(pool(), uuid(d3));
    ASSERT_FALSE(negative.has_value());
    EXPECT_EQ(message(negative.error()), "integer value out of range");
}

TEST_F(DocumentQueries, TheStoredRowKeepsItsExtractionTextUndecodedWithItsDigest) {
    const std::string failed = R"({"pageCount":0,"outcome":{"type":"failed","reason":"the file is damaged"},)"
                               R"("extractedAt":"2025-03-01T10:01:00+00:00"})";
    // d2 gets a text and a digest, d1 neither, so the loop below covers both the decoded and the
    // empty case.
    insert_document(d2, matter, "2025-03-02T10:00:00+00:00", failed);
    exec("UPDATE documents SET extraction_digest = ? WHERE id = ?", {extraction_digest(failed), d2});
    insert_document(d1, matter, "2025-03-01T10:00:00+00:00");
    auto decoded = list_documents_for_matter(pool(), uuid(matter));
    ASSERT_TRUE(decoded.has_value());
    // Rebuilds each listed document from its stored row: the extraction starts out empty, is
    // filled by decoding the text when there is one, and the result must equal what the listing
    // decoded itself. Both paths must therefore agree on all the fields that equality compares.
    for (std::size_t i = 0; i < decoded->size(); ++i) {
        auto stored = find_stored_document(pool(), (*decoded)[i].document_id);
        ASSERT_TRUE(stored.has_value()) << message(stored.error());
        ASSERT_TRUE(stored->has_value());
        Document document = (*stored)->document;
        EXPECT_FALSE(document.extraction);
        if (const auto& text = (*stored)->extraction_json) document.extraction = *decode_extraction_json(*text);
        EXPECT_EQ(document, (*decoded)[i]);
    }
    auto with_text = find_stored_document(pool(), uuid(d2));
    // The first operand says that the query worked, the second that a row was found; the
    // dereferences below need both.
    ASSERT_TRUE(with_text && *with_text);
    // The text must come back byte for byte, since the digest is taken over the bytes and not over
    // the parsed JSON.
    EXPECT_EQ((*with_text)->extraction_json, failed);
    EXPECT_EQ((*with_text)->extraction_digest, extraction_digest(failed));
    auto without = find_stored_document(pool(), uuid(d1));
    ASSERT_TRUE(without && *without);
    EXPECT_FALSE((*without)->extraction_json);
    EXPECT_FALSE((*without)->extraction_digest);
    auto absent = find_stored_document(pool(), uuid(d4));
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(absent->has_value());

    // A text that is no extraction fails only when decoded, with the listing's message.
    insert_document(d3, matter, "2025-03-03T10:00:00+00:00", R"({"pageCount":1})");
    auto undecoded = find_stored_document(pool(), uuid(d3));
    ASSERT_TRUE(undecoded.has_value()) << message(undecoded.error());
    auto refused = decode_extraction_json(*(*undecoded)->extraction_json);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(message(refused.error()), "missing field `outcome`");
}

TEST_F(DocumentQueries, TheDigestListingTellsEachRowsTextApartWithoutReadingIt) {
    // d3 and d2 hold the same text but only d2 gets a digest, so a listing that computed digests
    // from the text would give d3 one too and fail here.
    const std::string text =
        R"({"pageCount":1,"outcome":{"type":"noTextLayer"},"extractedAt":"2025-03-01T10:01:00+00:00"})";
    insert_document(d3, matter, "2025-03-03T10:00:00+00:00", text);  // as a row not written by the projection
    insert_document(d2, matter, "2025-03-02T10:00:00+00:00", text);
    exec("UPDATE documents SET extraction_digest = ? WHERE id = ?", {extraction_digest(text), d2});
    insert_document(d1, matter, "2025-03-01T10:00:00+00:00");
    insert_document(d4, other_matter, "2025-03-01T10:00:00+00:00");
    auto listed = list_document_digests_for_matter(pool(), uuid(matter));
    ASSERT_TRUE(listed.has_value()) << message(listed.error());
    auto decoded = list_documents_for_matter(pool(), uuid(matter));
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(listed->size(), 3U);
    struct Expected {
        bool extracted;
        std::optional<std::string> digest;
    };
    // In attachment order: d1 has no text, d2 has a text with its digest, d3 has a text without
    // one. The third entry is why the flag and the digest are separate: a missing digest does not
    // mean a missing extraction.
    const Expected expected[] = {{false, std::nullopt}, {true, extraction_digest(text)}, {true, std::nullopt}};
    for (std::size_t i = 0; i < listed->size(); ++i) {
        // The digest listing leaves the extraction out of its documents, so it is cleared from the
        // decoded copy before the two are compared.
        Document document = (*decoded)[i];
        document.extraction.reset();
        EXPECT_EQ((*listed)[i].document, document) << i;
        EXPECT_EQ((*listed)[i].extracted, expected[i].extracted) << i;
        EXPECT_EQ((*listed)[i].extraction_digest, expected[i].digest) << i;
    }

    // The listing reads no text, so only a bad field of the row itself fails it.
    constexpr std::string_view d5 = "d5000000-0000-4000-8000-000000000000";
    // This text lacks its outcome and would fail the decoding listing, but the digest listing
    // still succeeds.
    insert_document(d5, matter, "2025-03-04T10:00:00+00:00", R"({"pageCount":1})");
    EXPECT_TRUE(list_document_digests_for_matter(pool(), uuid(matter)).has_value());
    exec("UPDATE documents SET size_bytes = -1 WHERE id = ?", {d5});
    auto negative = list_document_digests_for_matter(pool(), uuid(matter));
    ASSERT_FALSE(negative.has_value());
    EXPECT_EQ(message(negative.error()), "integer value out of range");
}

TEST(ExtractionDigest, IsTheSameForTheSameBytesAndDiffersForAnyOther) {
    // The copy in the next check has its own buffer, so equality can only come from the content.
    const std::string text = R"({"pageCount":1,"outcome":{"type":"text","paragraphs":[]}})";
    EXPECT_EQ(extraction_digest(text), extraction_digest(std::string(text)));
    EXPECT_EQ(extraction_digest(text).size(), 64U);
    EXPECT_EQ(extraction_digest(""), "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8");
    std::string changed = text;
    // The text ends in "[]}}", so the third character from the end is the closing bracket.
    // Replacing it changes one byte and keeps the length, which shows that the digest depends on
    // more than the size.
    changed[changed.size() - 3] = '}';
    EXPECT_NE(extraction_digest(changed), extraction_digest(text));
    // A trailing space means nothing to a JSON parser but still gives another digest, so rewriting
    // a stored text in a different layout makes its old digest stale.
    EXPECT_NE(extraction_digest(text + " "), extraction_digest(text));
}

}  // namespace
}  // namespace infra::repository
