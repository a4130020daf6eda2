#include "infra/repository/documents.h"

#include <gtest/gtest.h>

#include "read_model_fixture.h"

namespace infra::repository {
namespace {

constexpr std::string_view matter = "10000000-0000-4000-8000-000000000001";
constexpr std::string_view other_matter = "10000000-0000-4000-8000-000000000002";
constexpr std::string_view d1 = "d1000000-0000-4000-8000-000000000000";
constexpr std::string_view d2 = "d2000000-0000-4000-8000-000000000000";
constexpr std::string_view d3 = "d3000000-0000-4000-8000-000000000000";
constexpr std::string_view d4 = "d4000000-0000-4000-8000-000000000000";

ids::Uuid uuid(std::string_view text) { return *ids::Uuid::parse(text); }

class DocumentQueries : public testing::ReadModelTest {
protected:
    void insert_document(std::string_view id, std::string_view matter_id, std::string_view attached_at,
                         sqldb::Arg extraction = sqldb::Null{}, std::int64_t size = 1024) {
        exec(
            "INSERT INTO documents (id, matter_id, title, kind, source_path, size_bytes, attached_at, "
            "extraction_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            {id, matter_id, "Lease", R"("docx")", "/home/l/acme/Lease.docx", size, attached_at, extraction});
    }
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
    insert_document(d3, matter, "2025-03-02T10:00:00+00:00");
    insert_document(d2, matter, "2025-03-01T10:00:00+00:00");
    insert_document(d1, matter, "2025-03-02T10:00:00+00:00");
    insert_document(d4, other_matter, "2025-01-01T10:00:00+00:00");
    EXPECT_EQ(listed(matter), (std::vector{uuid(d2), uuid(d1), uuid(d3)}));
    EXPECT_EQ(listed(other_matter), (std::vector{uuid(d4)}));
}

TEST_F(DocumentQueries, FindDocumentDecodesEveryField) {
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
    EXPECT_EQ(d.extraction->outcome.value.index(), 3U);
    EXPECT_EQ(d.extraction->extracted_at, datetime::Instant::from_civil(2025, 3, 1, 10, 1, 0));

    auto missing = find_document(pool(), uuid(d2));
    ASSERT_TRUE(missing.has_value()) << message(missing.error());
    EXPECT_FALSE(missing->has_value());
}

TEST_F(DocumentQueries, ABadRowFailsTheListingAndReturnsNoDocuments) {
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

TEST_F(DocumentQueries, TheStoredListingKeepsTheExtractionTextUndecodedAndDecodesTheRest) {
    const std::string failed = R"({"pageCount":0,"outcome":{"type":"failed","reason":"the file is damaged"},)"
                               R"("extractedAt":"2025-03-01T10:01:00+00:00"})";
    insert_document(d2, matter, "2025-03-02T10:00:00+00:00", failed);
    insert_document(d1, matter, "2025-03-01T10:00:00+00:00");
    auto decoded = list_documents_for_matter(pool(), uuid(matter));
    auto stored = list_stored_documents_for_matter(pool(), uuid(matter));
    ASSERT_TRUE(decoded && stored);
    ASSERT_EQ(stored->size(), 2U);
    EXPECT_FALSE((*stored)[0].extraction_json);
    EXPECT_EQ((*stored)[1].extraction_json, failed);
    for (std::size_t i = 0; i < stored->size(); ++i) {
        Document document = (*stored)[i].document;
        EXPECT_FALSE(document.extraction);
        if (const auto& text = (*stored)[i].extraction_json) document.extraction = *decode_extraction_json(*text);
        EXPECT_EQ(document, (*decoded)[i]);
    }

    // A text that is no extraction fails only when decoded, with the listing's message.
    insert_document(d3, matter, "2025-03-03T10:00:00+00:00", R"({"pageCount":1})");
    auto undecoded = list_stored_documents_for_matter(pool(), uuid(matter));
    ASSERT_TRUE(undecoded.has_value()) << message(undecoded.error());
    auto refused = decode_extraction_json(*undecoded->back().extraction_json);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(message(refused.error()), "missing field `outcome`");
    insert_document(d4, matter, "2025-03-04T10:00:00+00:00", sqldb::Null{}, -1);
    auto negative = list_stored_documents_for_matter(pool(), uuid(matter));
    ASSERT_FALSE(negative.has_value());
    EXPECT_EQ(message(negative.error()), "integer value out of range");
}

}  // namespace
}  // namespace infra::repository
