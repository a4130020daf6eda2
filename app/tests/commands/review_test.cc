#include "commands/review.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "actors/command/messages.h"
#include "commands/matters.h"
#include "domain/common/records.h"
#include "domain/tabular/records.h"
#include "domain/tabular/table_events.h"
#include "ids/uuid.h"
#include "jsonio/value.h"
#include "support/backend.h"

namespace qlmr::commands {
namespace {

namespace message = actors::command::message;
namespace tb = domain::tabular;
using actors::command::CommandMessage;
using actors::command::Reply;

[[nodiscard]] ids::Uuid uuid(std::string_view text) { return *ids::Uuid::parse_hyphenated(text); }

TEST(ReviewRowId, IsTheNameBasedIdOfTableDocumentAndColumn) {
    const ids::Uuid id =
        review_row_id(uuid("00000000-0000-0000-0000-000000000001"), uuid("00000000-0000-0000-0000-000000000002"),
                      uuid("00000000-0000-0000-0000-000000000003"));
    EXPECT_EQ(id.to_string(), "bc64cd37-4b1b-5181-943a-65e6546edd74");
    EXPECT_EQ(id.version(), 5);
    // The order of the three ids is part of the name.
    EXPECT_NE(review_row_id(uuid("00000000-0000-0000-0000-000000000002"), uuid("00000000-0000-0000-0000-000000000001"),
                            uuid("00000000-0000-0000-0000-000000000003")),
              id);
}

class ReviewRows : public testing::BackendTest {
protected:
    void SetUp() override {
        auto created = create_matter(
            state(), domain::matters::NewMatter{
                         "Leases", "Harbour Foods Ltd", domain::Jurisdiction::GbEw, {domain::Jurisdiction::GbEw}});
        ASSERT_TRUE(created);
        matter_ = uuid(jsonio::parse(*created)->text());
    }

    ids::Uuid attach(const std::string& name) {
        return ask<ids::Uuid>([&](Reply<ids::Uuid> reply) -> CommandMessage {
            return message::AttachDocument{.matter_id = matter_,
                                           .source_path = name,
                                           .title = name,
                                           .kind = domain::DocumentKind::Pdf,
                                           .size_bytes = 1,
                                           .reply = std::move(reply)};
        });
    }

    void record(const ids::Uuid& document, domain::ExtractionOutcome outcome) {
        ask<void>([&](Reply<void> reply) -> CommandMessage {
            return message::RecordExtraction{
                .document_id = document,
                .extraction = domain::Extraction{1, std::move(outcome), datetime::system_clock().now()},
                .reply = std::move(reply)};
        });
    }

    tb::TabularTable table(const std::string& name) {
        return ask<tb::TabularTable>([&](Reply<tb::TabularTable> reply) -> CommandMessage {
            return message::CreateTable{.matter_id = matter_, .name = name, .reply = std::move(reply)};
        });
    }

    domain::TabularColumn column(const ids::Uuid& table_id, const std::string& name) {
        return ask<domain::TabularColumn>([&](Reply<domain::TabularColumn> reply) -> CommandMessage {
            return message::AddColumn{.table_id = table_id,
                                      .name = name,
                                      .prompt = "What is the " + name + "?",
                                      .format = domain::ColumnFormat::Text,
                                      .reply = std::move(reply)};
        });
    }

    void step(const ids::Uuid& table_id, tb::TableEvent event) {
        ask<void>([&](Reply<void> reply) -> CommandMessage {
            return message::RecordCellProgress{
                .table_id = table_id, .event = std::move(event), .reply = std::move(reply)};
        });
    }

    void done(const ids::Uuid& table_id, const ids::Uuid& row, const ids::Uuid& col, std::string value,
              std::optional<domain::CitationRef> citation = {}) {
        step(table_id, tb::CellStarted{row, col});
        step(table_id, tb::CellExtracted{row, col, std::move(value), std::move(citation)});
    }

    [[nodiscard]] std::vector<jsonio::Value> rows() {
        auto answer = list_review_rows(state(), matter_);
        EXPECT_TRUE(answer) << answer.error();
        if (!answer) return {};
        return jsonio::parse(*answer)->items();
    }

    ids::Uuid matter_;
};

TEST_F(ReviewRows, NoTablesOrUnknownMatterGiveNoRows) {
    EXPECT_EQ(*list_review_rows(state(), matter_), "[]");
    EXPECT_EQ(*list_review_rows(state(), ids::Uuid::new_v4()), "[]");
}

TEST_F(ReviewRows, OnlyCellsHoldingAnAnswerOfCurrentColumnsGiveRows) {
    const ids::Uuid a = attach("a.pdf"), b = attach("b.pdf"), c = attach("c.pdf");
    const tb::TabularTable leases = table("Leases");
    const domain::TabularColumn term = column(leases.id, "term");
    const domain::TabularColumn rent = column(leases.id, "rent");
    const domain::TabularColumn gone = column(leases.id, "break");
    for (const ids::Uuid& row : {a, b}) {
        done(leases.id, row, term.id, "Five years");
        done(leases.id, row, rent.id, "£10,000");
    }
    done(leases.id, c, term.id, "Ten years");
    // A rerun that failed, and one still going, keep the answers they would replace.
    step(leases.id, tb::CellStarted{b, term.id});
    step(leases.id, tb::CellFailed{b, term.id, "rate limited"});
    step(leases.id, tb::CellStarted{a, rent.id});
    step(leases.id, tb::CellStarted{c, rent.id});  // still generating
    step(leases.id, tb::CellStarted{c, gone.id});
    step(leases.id, tb::CellFailed{c, gone.id, "the model did not answer"});  // failed
    done(leases.id, a, gone.id, "None");
    ask<void>([&](Reply<void> reply) -> CommandMessage {
        return message::RemoveColumn{.table_id = leases.id, .column_id = gone.id, .reply = std::move(reply)};
    });

    const auto found = rows();
    ASSERT_EQ(found.size(), 5U);
    std::map<std::string, int> by_clause;
    for (const auto& row : found) {
        ++by_clause[jsonio::first_member(row, "clause")->text()];
        std::vector<std::string> keys;
        for (const auto& m : row.members()) keys.push_back(m.key);
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "matterId", "source", "documentId", "clause", "extractedValue",
                                                  "verification", "tableId", "tableName"}));
        EXPECT_EQ(jsonio::first_member(row, "matterId")->text(), matter_.to_string());
        EXPECT_EQ(jsonio::first_member(row, "tableId")->text(), leases.id.to_string());
        EXPECT_EQ(jsonio::first_member(row, "tableName")->text(), leases.name);
        const std::string source = jsonio::first_member(row, "source")->text();
        EXPECT_EQ(jsonio::first_member(row, "documentId")->text(), (source == "a.pdf"   ? a
                                                                    : source == "b.pdf" ? b
                                                                                        : c)
                                                                       .to_string());
        EXPECT_EQ(jsonio::first_member(row, "verification")->text(), "not-found");  // no citation
        if (source == "b.pdf" && jsonio::first_member(row, "clause")->text() == "term") {
            EXPECT_EQ(jsonio::first_member(row, "extractedValue")->text(), "Five years");
        }
    }
    EXPECT_EQ(by_clause, (std::map<std::string, int>{{"rent", 2}, {"term", 3}}));
    EXPECT_EQ(*list_review_rows(state(), matter_), *list_review_rows(state(), matter_));  // stable ids
}

TEST_F(ReviewRows, CitationsAreCheckedAgainstTheCitedDocument) {
    const ids::Uuid lease = attach("lease.pdf"), scan = attach("scan.pdf"), blank = attach("blank.pdf");
    record(lease,
           domain::ExtractionOutcome{domain::ExtractionOutcome::Text{
               {domain::Paragraph{1, 0, std::nullopt, "The Tenant shall pay the rent monthly in advance by transfer."}},
               {},
               {}}});
    record(scan, domain::ExtractionOutcome{domain::ExtractionOutcome::Ocr{
                     {domain::Paragraph{1, 0, std::nullopt, "The term is five years."}}, "model", {}}});
    const tb::TabularTable leases = table("Leases");
    const domain::TabularColumn col = column(leases.id, "rent");
    const domain::TabularColumn other = column(leases.id, "term");
    const auto cite = [](const ids::Uuid& doc, std::string quote) {
        return domain::CitationRef{1, "Lease", doc, std::move(quote)};
    };
    done(leases.id, lease, col.id, "monthly", cite(lease, "The Tenant shall pay ... in advance by transfer"));
    done(leases.id, lease, other.id, "monthly", cite(lease, "The Tenant shall pay ... the landlord in advance"));
    done(leases.id, scan, col.id, "five years", cite(scan, "term is five years"));
    // The citation's document decides: the quote is in the lease, not in the blank row document.
    done(leases.id, blank, col.id, "monthly", cite(lease, "pay the rent monthly"));
    done(leases.id, blank, other.id, "none", cite(blank, "anything"));
    done(leases.id, scan, other.id, "rent", cite(lease, "pay the rent"));

    // Beside the verification, the words an elision left out and a quote too short to check.
    std::map<std::pair<std::string, std::string>, std::string> verification;
    for (const auto& row : rows()) {
        const auto* source = jsonio::first_member(row, "source");
        const auto* clause = jsonio::first_member(row, "clause");
        std::string check = jsonio::first_member(row, "verification")->text();
        if (const auto* passage = jsonio::first_member(row, "passage")) {
            for (const auto& piece : passage->items()) {
                if (jsonio::first_member(piece, "leftOut")->as_bool()) {
                    check += " without" + jsonio::first_member(piece, "text")->text();
                }
            }
        }
        if (jsonio::first_member(row, "tooShort") != nullptr) check += ", too short";
        verification[{source->text(), clause->text()}] = check;
        ASSERT_NE(jsonio::first_member(row, "citation"), nullptr);
    }
    EXPECT_EQ(verification, (std::map<std::pair<std::string, std::string>, std::string>{
                                {{"lease.pdf", "rent"}, "verified without the rent monthly "},
                                {{"lease.pdf", "term"}, "not-found"},
                                {{"scan.pdf", "rent"}, "verified-from-ocr"},
                                {{"scan.pdf", "term"}, "not-found, too short"},
                                {{"blank.pdf", "rent"}, "verified"},
                                {{"blank.pdf", "term"}, "not-found"},
                            }));

    // A detached row document keeps its rows, under a placeholder source, and its citations
    // no longer verify.
    ask<void>([&](Reply<void> reply) -> CommandMessage {
        return message::DetachDocument{.document_id = scan, .reply = std::move(reply)};
    });
    bool seen = false;
    for (const auto& row : rows()) {
        if (jsonio::first_member(row, "extractedValue")->text() != "five years") continue;
        seen = true;
        EXPECT_EQ(jsonio::first_member(row, "source")->text(), "(document no longer attached)");
        EXPECT_EQ(jsonio::first_member(row, "documentId"), nullptr);  // nothing to open
        EXPECT_EQ(jsonio::first_member(row, "verification")->text(), "not-found");
        EXPECT_EQ(jsonio::first_member(row, "id")->text(), review_row_id(leases.id, scan, col.id).to_string());
    }
    EXPECT_TRUE(seen);
}

// The panel reads only the texts its answers cite: a text nothing cites is never read, so one
// that cannot be decoded costs nothing, while a cited one fails the list with the decoder's word.
TEST_F(ReviewRows, OnlyTheCitedDocumentsTextsAreRead) {
    const ids::Uuid lease = attach("lease.pdf"), unread = attach("unread.pdf");
    const auto text = [](std::string paragraph) {
        return domain::ExtractionOutcome{
            domain::ExtractionOutcome::Text{{domain::Paragraph{1, 0, std::nullopt, std::move(paragraph)}}, {}, {}}};
    };
    record(lease, text("The Tenant shall pay the rent monthly."));
    record(unread, text("Nothing cites this."));
    const std::string unread_id = unread.to_string();
    ASSERT_TRUE(state().read_pool->execute("UPDATE documents SET extraction_json = '{\"pageCount\":' WHERE id = ?",
                                           {std::string_view(unread_id)}));
    const tb::TabularTable leases = table("Leases");
    const domain::TabularColumn rent = column(leases.id, "rent");
    done(leases.id, lease, rent.id, "monthly", domain::CitationRef{1, "Lease", lease, "pay the rent monthly"});
    done(leases.id, unread, rent.id, "none");

    const auto listed = rows();
    ASSERT_EQ(listed.size(), 2U);
    std::map<std::string, std::string> verification;
    for (const auto& row : listed) {
        verification[jsonio::first_member(row, "source")->text()] = jsonio::first_member(row, "verification")->text();
    }
    EXPECT_EQ(verification,
              (std::map<std::string, std::string>{{"lease.pdf", "verified"}, {"unread.pdf", "not-found"}}));

    done(leases.id, unread, rent.id, "none", domain::CitationRef{1, "Unread", unread, "Nothing cites this"});
    const auto failed = list_review_rows(state(), matter_);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().empty());
}

}  // namespace
}  // namespace qlmr::commands
