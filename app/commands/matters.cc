/*
 * Turns matter requests into JSON answers or error texts. Reads go straight to the read pool, and
 * changes are built as messages holding a reply handle and handed to the command actor, whose
 * reply decides the answer. Closing, reopening and deleting also touch the shared live-runs
 * registry, and the order matters: closing and reopening update it before the actor is asked,
 * deletion only after the actor has agreed. The require functions are guards for other commands:
 * they change nothing, and return an empty success or the text to show.
 */
#include "commands/matters.h"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "actors/command/messages.h"
#include "commands/ask.h"
#include "commands/found.h"
#include "domain/common/value_sets.h"
#include "domain/matters/matter.h"
#include "infra/repository/documents.h"
#include "infra/repository/matters.h"
#include "jsonio/writer.h"
#include "lib/live_runs.h"
#include "result/try.h"

namespace qlmr::commands {
namespace {

namespace message = actors::command::message;
using actors::command::CommandMessage;
using actors::command::Reply;

// The count is capped before it is narrowed to 32 bits. Without the cap, 4294967296 documents
// would wrap to 0; with it they are reported as 4294967295.
infra::repository::MatterSummary summarise(infra::repository::Matter matter, std::uint64_t document_count) {
    constexpr std::uint64_t cap = std::numeric_limits<std::uint32_t>::max();
    return infra::repository::MatterSummary{
        .matter = std::move(matter),
        .document_count = static_cast<std::uint32_t>(std::min(document_count, cap)),
        .flagged_citation_count = 0,
    };
}

}  // namespace

Answer list_matters(const AppState& state) {
    auto matters = infra::repository::list_all_matters(*state.read_pool);
    if (!matters) return std::unexpected(infra::repository::message(matters.error()));
    // One count for every matter, not one documents query each: a long list under many
    // concurrent callers would otherwise queue for connections query by query.
    auto counts = infra::repository::count_documents_by_matter(*state.read_pool);
    if (!counts) return std::unexpected(infra::repository::message(counts.error()));
    jsonio::Writer writer;
    writer.begin_array();
    for (auto& matter : *matters) {
        const auto counted = counts->find(matter.id);
        // A matter with no entry in the counts is listed with 0 documents, not treated as an
        // error. The count is taken before the matter is moved from on the next line, since the
        // lookup needs its id.
        const std::uint64_t count = counted == counts->end() ? 0 : counted->second;
        infra::repository::serialize_matter_summary(writer, summarise(std::move(matter), count));
    }
    writer.end_array();
    return json_answer(writer);
}

// The lookup has two layers: the outer one fails when the read itself fails, the inner one is
// empty when there is no row. They are tested in that order because the inner value exists only
// after a successful read.
std::expected<void, std::string> require_existing_matter(const AppState& state, const ids::Uuid& matter_id) {
    auto found = infra::repository::find_matter(*state.read_pool, matter_id);
    if (!found) return std::unexpected(infra::repository::message(found.error()));
    if (!*found) return std::unexpected(std::string(no_such_matter_text));
    return {};
}

std::expected<void, std::string> require_attached_documents(const AppState& state, const ids::Uuid& matter_id,
                                                            const std::vector<ids::Uuid>& document_ids) {
    // Ids already accepted, so a repeated id costs no second query: for A, B, A only two documents
    // are read. The search is linear, which suits short lists. An empty list of ids passes.
    std::vector<ids::Uuid> checked;
    for (const auto& id : document_ids) {
        if (std::find(checked.begin(), checked.end(), id) != checked.end()) continue;
        auto found = infra::repository::find_document(*state.read_pool, id);
        if (!found) return std::unexpected(infra::repository::message(found.error()));
        // The empty test must come first, as it guards the dereference after it. An unknown
        // document and one of another matter get the same text, so the answer does not reveal that
        // the id exists elsewhere.
        if (!*found || (**found).matter_id != matter_id) {
            return std::unexpected("document " + id.to_string() + " is not attached to this matter");
        }
        checked.push_back(id);
    }
    return {};
}

std::expected<void, std::string> require_open(const infra::repository::Matter& matter) {
    if (matter.status == domain::MatterStatus::Closed) return std::unexpected(std::string(closed_matter_text));
    return {};
}

std::expected<void, std::string> require_open_matter(const AppState& state, const ids::Uuid& matter_id) {
    auto found = infra::repository::find_matter(*state.read_pool, matter_id);
    if (!found) return std::unexpected(infra::repository::message(found.error()));
    // A missing matter passes here, unlike in require_existing_matter, so success does not prove
    // that the matter exists.
    if (!*found) return {};
    return require_open(**found);
}

Answer get_matter(const AppState& state, const ids::Uuid& matter_id) {
    QLMR_TRY(found, found_or(infra::repository::find_matter(*state.read_pool, matter_id),
                             domain::matters::matter_not_found_message(matter_id)));
    auto count = infra::repository::count_documents_for_matter(*state.read_pool, matter_id);
    if (!count) return std::unexpected(infra::repository::message(count.error()));
    jsonio::Writer writer;
    infra::repository::serialize_matter_summary(writer, summarise(std::move(found), *count));
    return json_answer(writer);
}

Answer create_matter(const AppState& state, domain::matters::NewMatter matter) {
    QLMR_TRY(created, ask_as_text<ids::Uuid>(state, "matter", [&](Reply<ids::Uuid> reply) -> CommandMessage {
                 return message::CreateMatter{.matter = std::move(matter), .reply = std::move(reply)};
             }));
    jsonio::Writer writer;
    writer.uuid(created);
    return json_answer(writer);
}

Answer edit_matter(const AppState& state, const ids::Uuid& matter_id, domain::matters::MatterDetails details) {
    return ask_for_change(state, "matter", [&](Reply<void> reply) -> CommandMessage {
        return message::EditMatter{.matter_id = matter_id, .details = std::move(details), .reply = std::move(reply)};
    });
}

Answer close_matter(const AppState& state, const ids::Uuid& matter_id) {
    // Its runs stop as the lawyer's Stop stops them, before the close is recorded, and none of
    // it begins after: a run sent with the close is stopped or refused, so no call starts once
    // the close has answered.
    state.live_runs->close_matter(matter_id);
    auto closed = ask_for_change(state, "matter's closing", [&](Reply<void> reply) -> CommandMessage {
        return message::CloseMatter{.matter_id = matter_id, .reply = std::move(reply)};
    });
    // When the close is not recorded the matter is still open, so the block placed on its runs
    // above is lifted again; otherwise new runs would stay refused for an open matter.
    if (!closed) state.live_runs->reopen_matter(matter_id);
    return closed;
}

Answer get_close_question(const AppState& state, const ids::Uuid& matter_id) {
    jsonio::Writer writer;
    // Having nothing to ask about is a normal result, answered as JSON null and not as an error.
    if (const auto question = state.live_runs->close_question(matter_id)) {
        writer.string(*question);
    } else {
        writer.null();
    }
    return json_answer(writer);
}

Answer reopen_matter(const AppState& state, const ids::Uuid& matter_id) {
    // Until the reopen is recorded the read model's closed matter still refuses its runs.
    state.live_runs->reopen_matter(matter_id);
    return ask_for_change(state, "matter's reopening", [&](Reply<void> reply) -> CommandMessage {
        return message::ReopenMatter{.matter_id = matter_id, .reply = std::move(reply)};
    });
}

Answer delete_matter(const AppState& state, const ids::Uuid& matter_id) {
    // A refused deletion returns from here, before the runs are stopped, so a matter that stays
    // keeps its runs going. Closing works the other way round and stops them first.
    QLMR_TRY_VOID(ask_as_text<void>(state, "matter's deletion", [&](Reply<void> reply) -> CommandMessage {
        return message::DeleteMatter{.matter_id = matter_id, .reply = std::move(reply)};
    }));
    // Its tables and drafts went with it: their runs would go on paying for answers nothing
    // can keep.
    state.live_runs->stop_matter(matter_id);
    return null_answer();
}

}  // namespace qlmr::commands
