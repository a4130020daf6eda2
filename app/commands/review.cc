#include "commands/review.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "domain/citations/checker.h"
#include "domain/common/records.h"
#include "domain/common/value_sets.h"
#include "infra/repository/documents.h"
#include "infra/repository/tabular.h"
#include "jsonio/writer.h"
#include "result/try.h"

namespace qlmr::commands {
namespace {

constexpr ids::Uuid review_namespace(std::array<std::uint8_t, 16>{0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x43, 0x33, 0x83,
                                                                  0x33, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});

constexpr std::string_view detached_source = "(document no longer attached)";

template <class T>
using ById = std::unordered_map<ids::Uuid, T>;

}  // namespace

ids::Uuid review_row_id(const ids::Uuid& table_id, const ids::Uuid& row_document_id, const ids::Uuid& column_id) {
    std::string name;
    name.reserve(48);
    for (const ids::Uuid* id : {&table_id, &row_document_id, &column_id}) {
        for (std::uint8_t byte : id->bytes()) name.push_back(static_cast<char>(byte));
    }
    return ids::Uuid::new_v5(review_namespace, name);
}

// The listing names the documents without reading their texts; a text is read and decoded only
// once an answer cites its document, once per call. A matter page whose tables cite a few
// documents, or that has no tables, reads no other text.
Answer list_review_rows(const AppState& state, const ids::Uuid& matter_id) {
    QLMR_TRY_MESSAGE(documents, infra::repository::list_document_digests_for_matter(*state.read_pool, matter_id));
    ById<std::string> titles;
    std::unordered_set<ids::Uuid> extracted;
    for (auto& listed : documents) {
        if (listed.extracted) extracted.insert(listed.document.document_id);
        titles.emplace(listed.document.document_id, std::move(listed.document.title));
    }
    // One checker a cited document for the whole list: its text is prepared once, and a quote
    // that several cells cite is worked out once. None: detached since the listing.
    ById<std::optional<domain::citations::CitationChecker>> checkers;
    const auto checker_of =
        [&](const ids::Uuid& id) -> std::expected<domain::citations::CitationChecker*, std::string> {
        if (!extracted.contains(id)) return nullptr;
        auto [at, fresh] = checkers.try_emplace(id);
        if (fresh) {
            QLMR_TRY_MESSAGE(stored, infra::repository::find_stored_document(*state.read_pool, id));
            if (stored && stored->extraction_json) {
                QLMR_TRY_MESSAGE(text, infra::repository::decode_extraction_json(*stored->extraction_json));
                at->second.emplace(text);
            }
        }
        return at->second ? &*at->second : nullptr;
    };

    QLMR_TRY_MESSAGE(tables, infra::repository::list_tables_for_matter(*state.read_pool, matter_id));

    jsonio::Writer writer;
    writer.begin_array();
    for (const auto& table : tables) {
        QLMR_TRY_MESSAGE(grid, infra::repository::load_grid(*state.read_pool, table.id));
        if (!grid) continue;  // removed since the list was read
        ById<std::string_view> column_names;
        for (const auto& column : grid->table.columns) column_names.emplace(column.id, column.name);

        for (const auto& cell : grid->cells) {
            // A rerun that is going or failed keeps the cell's last answer, which is still to review.
            if (!cell.value) continue;
            const auto column = column_names.find(cell.column_id);
            if (column == column_names.end()) continue;  // the column was removed

            domain::VerifiedCitation check{.citation = {},
                                           .verification = domain::CitationVerification::NotFound,
                                           .passage = {},
                                           .too_short = false,
                                           .too_elided = false};
            if (cell.citation && cell.citation->document_id) {
                // The cited document decides, which need not be the cell's row document.
                QLMR_TRY(cited, checker_of(*cell.citation->document_id));
                if (cited != nullptr) check = cited->check(*cell.citation);
            }
            const auto title = titles.find(cell.row_document_id);

            writer.begin_object();
            writer.key("id");
            writer.uuid(review_row_id(grid->table.id, cell.row_document_id, cell.column_id));
            writer.key("matterId");
            writer.uuid(matter_id);
            writer.key("source");
            writer.string(title != titles.end() ? std::string_view(title->second) : detached_source);
            // The row opens its document, while it is still attached.
            if (title != titles.end()) {
                writer.key("documentId");
                writer.uuid(cell.row_document_id);
            }
            writer.key("clause");
            writer.string(column->second);
            writer.key("extractedValue");
            writer.string(*cell.value);
            if (cell.citation) {
                writer.key("citation");
                jsonio::Codec<domain::CitationRef>::write(writer, *cell.citation);
            }
            writer.key("verification");
            writer.string(domain::to_text(check.verification));
            if (!check.passage.empty()) jsonio::write_field(writer, "passage", check.passage);
            if (check.too_short) jsonio::write_field(writer, "tooShort", true);
            if (check.too_elided) jsonio::write_field(writer, "tooElided", true);
            // The window groups the rows by their table.
            writer.key("tableId");
            writer.uuid(grid->table.id);
            jsonio::write_field(writer, "tableName", grid->table.name);
            writer.end_object();
        }
    }
    writer.end_array();
    return json_answer(writer);
}

}  // namespace qlmr::commands
