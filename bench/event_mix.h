// The benchmarks' event log: matters of 500 events each in a realistic mix, written through
// the event store. Each matter holds the matter stream (4 events), its chat (148 turns, every
// question answered: a launch gives a question left unanswered an interrupted answer), 30
// documents attached and extracted (60), 2 tables of 4 columns over 15 documents (250) and 2
// drafts of 6 sections (38).
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "domain/chat/chat_events.h"
#include "domain/documents/document_events.h"
#include "domain/drafting/draft_events.h"
#include "domain/matters/matter_events.h"
#include "domain/tabular/table_events.h"
#include "zoret-sql/event_store.h"

namespace bench_mix {

namespace m = domain::matters;
namespace c = domain::chat;
namespace d = domain::documents;
namespace tb = domain::tabular;
namespace dr = domain::drafting;

// Nothing computes this figure: the loop bounds in append_matter have to add up to it. They give 4
// + 148 + 30 * 2 + 2 * (1 + 4 + 15 * 4 * 2) + 2 * (1 + 6 + 6 * 2) = 500, so a changed bound needs
// a changed constant.
inline constexpr std::uint64_t events_per_matter = 500;

// Turns an error into an exception, so the writing code below needs no checks of its own. Taking
// the result by value lets the success value be moved out of it.
template <class T>
inline T expect(std::expected<T, zoret::Error> r) {
    if (!r) throw std::runtime_error(message(r.error()));
    return std::move(*r);
}

// Writes a whole stream in a single call. no_stream() states that the stream must not exist yet,
// so a stream id serves for one append, and a refused one throws through expect.
template <class E>
inline void append(const zoret::sql::SqlEventStore& store, const std::string& stream,
                   std::vector<zoret::NewEvent<E>> events) {
    (void)expect(store.append_to_stream(stream, zoret::ExpectedVersion::no_stream(), std::move(events)));
}

// Minutes wrap at the hour: at(147) is 09:27, since 147 % 60 = 27. Times therefore do not keep
// rising along a long stream and cannot be used to order its events.
inline datetime::Instant at(unsigned minute) { return datetime::Instant::from_civil(2026, 5, 6, 9, minute % 60, 0); }

inline const std::string paragraph_text =
    "The Tenant shall keep the Premises in good and substantial repair and condition throughout the Term, "
    "fair wear and tear excepted, and shall permit the Landlord to enter on reasonable notice.";

// n shows only in titles, the reference and the directory, as M-00007 for 7. The ids are fresh, so
// a second call with the same n writes another matter. Documents come before tables because table
// cells point at their ids.
inline void append_matter(const zoret::sql::SqlEventStore& store, int n) {
    const auto matter_id = ids::Uuid::new_v4();
    const auto ju = std::vector{domain::Jurisdiction::GbEw, domain::Jurisdiction::Ie};
    append(store, m::matter_stream_id(matter_id),
           std::vector{
               m::wrap_matter_event(
                   ids::Uuid::new_v4(), {}, {},
                   m::MatterCreated{matter_id, fmt::format("M-{:05}", n), fmt::format("Harbour lease renewal {}", n),
                                    "Harbour Holdings", domain::Jurisdiction::GbEw, ju, at(0)}),
               m::wrap_matter_event(ids::Uuid::new_v4(), {}, {},
                                    m::DirectoryTrusted{fmt::format("/srv/matters/{}", n), at(1)}),
               m::wrap_matter_event(ids::Uuid::new_v4(), {}, {},
                                    m::DetailsEdited{fmt::format("Harbour lease renewal {} (2026)", n),
                                                     "Harbour Holdings plc", domain::Jurisdiction::GbEw, ju, at(2)}),
               m::wrap_matter_event(ids::Uuid::new_v4(), {}, {},
                                    m::DetailsEdited{fmt::format("Harbour lease renewal {} (2026-27)", n),
                                                     "Harbour Holdings plc", domain::Jurisdiction::GbEw, ju, at(3)}),
           });

    std::vector<zoret::NewEvent<c::ChatEvent>> chat;
    for (unsigned i = 0; i < 148; ++i) {
        // Even turns ask and odd ones answer. The count has to stay even so that the last turn,
        // 147, is an answer and no question is left open.
        const bool user = i % 2 == 0;
        chat.push_back(c::wrap_chat_event(
            ids::Uuid::new_v4(), {}, {},
            c::TurnAppended{ids::Uuid::new_v4(), user ? domain::ChatRole::User : domain::ChatRole::Assistant,
                            user ? "What does clause 4.2 require of the tenant?" : paragraph_text,
                            domain::ChatStatus::Completed, user ? std::nullopt : std::optional<std::string>("local"),
                            user ? std::nullopt : std::optional<std::string>("model-a"), std::nullopt, at(i)}));
    }
    append(store, c::chat_stream_id(matter_id), std::move(chat));

    // Kept for the tables below, whose rows are the first 15 of these 30.
    std::vector<ids::Uuid> documents;
    for (unsigned i = 0; i < 30; ++i) {
        const auto document_id = documents.emplace_back(ids::Uuid::new_v4());
        domain::ExtractionOutcome::Text text;
        // Two paragraphs to a page: p / 2 + 1 gives 1, 1, 2, 2, so the highest page agrees with
        // the 2 passed to Extraction below. The third paragraph of the first document is labelled
        // 1.3.
        for (std::uint32_t p = 0; p < 4; ++p)
            text.paragraphs.push_back({p / 2 + 1, p, fmt::format("{}.{}", i + 1, p + 1), paragraph_text});
        append(store, d::document_stream_id(document_id),
               std::vector{d::wrap_document_event(
                               ids::Uuid::new_v4(), {}, {},
                               d::Attached{document_id, matter_id, fmt::format("Lease {}", i),
                                           domain::DocumentKind::Pdf, fmt::format("lease-{}.pdf", i), 48'000, at(i)}),
                           d::wrap_document_event(
                               ids::Uuid::new_v4(), {}, {},
                               d::Extracted{document_id, domain::Extraction{2, {std::move(text)}, at(i)}, at(i)})});
    }

    for (int t = 0; t < 2; ++t) {
        std::vector<zoret::NewEvent<tb::TableEvent>> table;
        // Wraps an event under a fresh id and adds it to the local vector; nothing reaches the
        // store until the append that ends this round of the loop.
        auto event = [&](tb::TableEvent e) {
            table.push_back(tb::wrap_table_event(ids::Uuid::new_v4(), {}, {}, std::move(e)));
        };
        event(tb::Created{matter_id, fmt::format("Rent review terms {}", t)});
        std::vector<ids::Uuid> columns;
        for (int k = 0; k < 4; ++k) {
            const auto column_id = columns.emplace_back(ids::Uuid::new_v4());
            event(tb::ColumnAdded{
                {column_id, fmt::format("Term {}", k), "What is the rent review date?", domain::ColumnFormat::Text}});
        }
        // Row by row, each cell is started and then extracted, which makes 15 * 4 * 2 = 120 events
        // after the 5 that set the table up. The index is unchecked, so the row count must not
        // exceed the number of documents.
        for (std::size_t r = 0; r < 15; ++r) {
            for (const auto& column_id : columns) {
                event(tb::CellStarted{documents[r], column_id});
                event(tb::CellExtracted{documents[r], column_id, "25 March 2027",
                                        domain::CitationRef{1, "[1]", documents[r], "on the 25th day of March"}});
            }
        }
        append(store, tb::table_stream_id(ids::Uuid::new_v4()), std::move(table));
    }

    for (int k = 0; k < 2; ++k) {
        std::vector<zoret::NewEvent<dr::DraftEvent>> draft;
        auto event = [&](dr::DraftEvent e) {
            draft.push_back(dr::wrap_draft_event(ids::Uuid::new_v4(), {}, {}, std::move(e)));
        };
        event(dr::Created{matter_id, fmt::format("Advice note {}", k)});
        std::vector<ids::Uuid> sections;
        for (int s = 0; s < 6; ++s) {
            const auto section_id = sections.emplace_back(ids::Uuid::new_v4());
            event(dr::SectionAdded{{section_id, fmt::format("Section {}", s), "Summarise the repairing covenant"}});
        }
        // A second pass, so all six sections exist before the first is drafted. One draft comes to
        // 1 + 6 + 6 * 2 = 19 events.
        for (const auto& section_id : sections) {
            event(dr::SectionStarted{section_id});
            event(dr::SectionDrafted{section_id, paragraph_text + " " + paragraph_text});
        }
        append(store, dr::draft_stream_id(ids::Uuid::new_v4()), std::move(draft));
    }
}

}  // namespace bench_mix
