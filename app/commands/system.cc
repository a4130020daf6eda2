#include "commands/system.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "commands/run_stop.h"
#include "commands/selection.h"
#include "datetime/instant.h"
#include "domain/chat/chat_events.h"
#include "domain/common/value_sets.h"
#include "domain/documents/document_events.h"
#include "domain/drafting/draft_events.h"
#include "domain/matters/matter_events.h"
#include "ids/uuid.h"
#include "infra/provider/registry.h"
#include "jsonio/writer.h"
#include "zoret-sql/event_db.h"
#include "result/overloaded.h"
#include "result/try.h"

namespace qlmr::commands {

namespace {

constexpr std::uint32_t count_ceiling = std::numeric_limits<std::uint32_t>::max();

// The only tables the status counts; the statement is built from these literals alone.
enum class CountedTable : std::uint8_t { Matters, Documents, Drafts, TabularTables, Workflows };

constexpr std::array<CountedTable, 5> counted_tables = {CountedTable::Matters, CountedTable::Documents,
                                                        CountedTable::Drafts, CountedTable::TabularTables,
                                                        CountedTable::Workflows};

constexpr std::string_view count_statement(CountedTable table) {
    switch (table) {
        case CountedTable::Matters: return "SELECT COUNT(*) AS n FROM matters";
        case CountedTable::Documents: return "SELECT COUNT(*) AS n FROM documents";
        case CountedTable::Drafts: return "SELECT COUNT(*) AS n FROM drafts";
        case CountedTable::TabularTables: return "SELECT COUNT(*) AS n FROM tabular_tables";
        case CountedTable::Workflows: return "SELECT COUNT(*) AS n FROM workflows";
    }
    return "";
}

std::uint32_t clamp_count(std::int64_t n) {
    if (n < 0 || n > static_cast<std::int64_t>(count_ceiling)) return count_ceiling;
    return static_cast<std::uint32_t>(n);
}

// The SQL access layer's message on failure.
std::expected<std::uint32_t, std::string> count_table_rows(sqldb::Pool& pool, CountedTable table) {
    QLMR_TRY_MESSAGE(rows, pool.query(count_statement(table), {}));
    if (rows.size() != 1) return std::unexpected(std::string("the row count returned no row"));
    QLMR_TRY_MESSAGE(n, rows.front().int64("n"));
    return clamp_count(n);
}

struct StorageStatus {
    bool readable = true;
    std::array<std::uint32_t, 5> tables{};  // in the order of `counted_tables`
    std::uint32_t events = 0;
    std::optional<std::string> error;
};

// A stream's event count is its last version plus one. The sum stops at the ceiling rather
// than wrapping round to a small number.
std::expected<std::uint32_t, std::string> count_events(const zoret::sql::SqlEventStore& store) {
    QLMR_TRY_MESSAGE(streams, store.read_streams(zoret::sql::StreamsReadFilter{zoret::sql::StreamsReadFilter::All{}}));
    std::uint64_t total = 0;
    for (const auto& stream : streams) {
        total += static_cast<std::uint64_t>(stream.last_version) + 1;
        if (total >= count_ceiling) return count_ceiling;
    }
    return static_cast<std::uint32_t>(total);
}

StorageStatus storage_status(const AppState& state) {
    StorageStatus status;
    for (std::size_t i = 0; i < counted_tables.size(); ++i) {
        auto counted = count_table_rows(*state.read_pool, counted_tables[i]);
        if (!counted) {
            // Counts already taken are dropped too: a partial picture would read as healthy.
            return StorageStatus{false, {}, 0, std::move(counted.error())};
        }
        status.tables[i] = *counted;
    }
    auto events = count_events(*state.event_log);
    if (events) {
        status.events = *events;
    } else {
        // The tables were readable; the log's failure is still worth showing.
        status.error = std::move(events.error());
    }
    return status;
}

// Whether a model call would find a key: a secret store that cannot be read does not hide
// the key variable from the calls, so it does not hide it here either.
bool key_present(const AppState& state, const std::optional<std::string>& provider) {
    if (!provider) return false;
    return infra::provider::resolve_provider_key(*state.secret_store, *provider).has_value();
}

// ---- activity ----

struct ActivityEntry {
    ids::Uuid id;
    std::optional<ids::Uuid> matter_id;
    std::string_view kind;
    std::optional<std::string> subject;
    datetime::Instant at;
    std::vector<std::uint32_t> pages = {};  // a scan's reading: the pages it read, in order
};

constexpr std::size_t activity_limit = 200;

// The rest of the stream id after the family prefix, when it is a UUID.
std::optional<ids::Uuid> id_after_prefix(std::string_view stream_id, std::string_view prefix) {
    if (!stream_id.starts_with(prefix)) return std::nullopt;
    auto parsed = ids::Uuid::parse(stream_id.substr(prefix.size()));
    if (!parsed) return std::nullopt;
    return *parsed;
}

struct Described {
    std::string_view kind;
    std::optional<std::string> subject;
    std::optional<ids::Uuid> matter_id;  // for the families whose stream id does not name it
    std::vector<std::uint32_t> pages = {};
    // A further page of the reading the stream's last entry stands for: added to that entry.
    bool same_reading = false;
};

// What the earlier events of one stream said, so that a later one can name its document,
// draft or section and its matter.
struct StreamContext {
    std::optional<std::string> title;  // the document's or the draft's
    std::optional<ids::Uuid> matter_id;
    std::unordered_map<ids::Uuid, std::string> sections;  // section id → title
    bool scan_marked = false;                             // the last event marked the scan as being read
    std::optional<datetime::Instant> reading;             // the reading whose pages the last entry names
};

// The pages a transcript holds, when it can tell them.
std::vector<std::uint32_t> pages_read(const domain::Extraction& extraction) {
    const auto* ocr = std::get_if<domain::ExtractionOutcome::Ocr>(&extraction.outcome.value);
    if (ocr == nullptr || ocr->pages_unknown) return {};
    std::vector<std::uint32_t> pages;
    for (std::uint64_t page = 1; page <= extraction.page_count; ++page) {
        if (!std::ranges::binary_search(ocr->missing_pages, page)) pages.push_back(static_cast<std::uint32_t>(page));
    }
    return pages;
}

std::optional<Described> describe(const domain::matters::MatterEvent& event, StreamContext&) {
    namespace m = domain::matters;
    return std::visit(result::Overloaded{
                          [](const m::MatterCreated& e) {
                              return Described{"matterCreated", e.title, {}};
                          },
                          [](const m::DirectoryTrusted& e) {
                              return Described{"folderTrusted", e.path, {}};
                          },
                          [](const m::Closed&) {
                              return Described{"matterClosed", {}, {}};
                          },
                          [](const m::DetailsEdited& e) {
                              return Described{"matterEdited", e.title, {}};
                          },
                          [](const m::Reopened&) {
                              return Described{"matterReopened", {}, {}};
                          },
                          [](const m::Deleted&) {
                              return Described{"matterDeleted", {}, {}};
                          },
                      },
                      event.as_variant());
}

// A document's later events name it and its matter as its attachment did; a scan's reading is
// one entry however many pages it records, and one that ends with the scan as it was failed.
std::optional<Described> describe(const domain::documents::DocumentEvent& event, StreamContext& context) {
    namespace d = domain::documents;
    const bool after_mark = std::exchange(context.scan_marked, false);
    const std::optional<datetime::Instant> reading = std::exchange(context.reading, std::nullopt);
    return std::visit(
        result::Overloaded{
            [&](const d::Attached& e) -> std::optional<Described> {
                context.title = e.title;
                context.matter_id = e.matter_id;
                return Described{"documentAttached", e.title, e.matter_id};
            },
            [&](const d::Detached&) -> std::optional<Described> {
                return Described{"documentDetached", context.title, context.matter_id};
            },
            [&](const d::Extracted& e) -> std::optional<Described> {
                const auto* scan = std::get_if<domain::ExtractionOutcome::NoTextLayer>(&e.extraction.outcome.value);
                // A scan marked while it is read has not been read yet.
                if (scan != nullptr && scan->reading_since) {
                    context.scan_marked = true;
                    return std::nullopt;
                }
                if (scan != nullptr && after_mark) {
                    return Described{"documentReadFailed", context.title, context.matter_id};
                }
                return Described{"documentRead", context.title, context.matter_id, pages_read(e.extraction)};
            },
            [&](const d::PageTranscribed& e) -> std::optional<Described> {
                context.reading = e.reading_started_at;
                return Described{
                    "documentRead", context.title, context.matter_id, {e.page}, reading == e.reading_started_at};
            },
        },
        event.as_variant());
}

// Every event of a draft names its matter; a section's, the section's title as last given.
std::optional<Described> describe(const domain::drafting::DraftEvent& event, StreamContext& context) {
    namespace d = domain::drafting;
    const auto section = [&](std::string_view kind, const ids::Uuid& id) {
        const auto title = context.sections.find(id);
        return Described{kind, title != context.sections.end() ? std::optional(title->second) : context.title,
                         context.matter_id};
    };
    return std::visit(result::Overloaded{
                          [&](const d::Created& e) {
                              context.title = e.title;
                              context.matter_id = e.matter_id;
                              return Described{"draftCreated", e.title, e.matter_id};
                          },
                          [&](const d::BriefSet&) {
                              return Described{"draftBriefSet", context.title, context.matter_id};
                          },
                          [&](const d::SectionAdded& e) {
                              context.sections[e.section.id] = e.section.title;
                              return Described{"sectionAdded", e.section.title, context.matter_id};
                          },
                          [&](const d::SectionRemoved& e) { return section("sectionRemoved", e.section_id); },
                          [&](const d::SectionEdited& e) {
                              context.sections[e.section_id] = e.title;
                              return Described{"sectionEdited", e.title, context.matter_id};
                          },
                          [&](const d::SectionStarted& e) { return section("sectionStarted", e.section_id); },
                          [&](const d::SectionDrafted& e) { return section("sectionDrafted", e.section_id); },
                          [&](const d::SectionTextEdited& e) { return section("sectionFilledIn", e.section_id); },
                          // A section the lawyer stopped did not fail.
                          [&](const d::SectionFailed& e) {
                              return section(e.error == stopped_by_lawyer_text ? "sectionStopped" : "sectionFailed",
                                             e.section_id);
                          },
                          [&](const d::Deleted&) {
                              return Described{"draftDeleted", context.title, context.matter_id};
                          },
                          [&](const d::DocumentsChosen&) {
                              return Described{"draftDocumentsChosen", context.title, context.matter_id};
                          },
                      },
                      event.as_variant());
}

// A thread deleted with its matter is no turn of the chat.
std::optional<Described> describe(const domain::chat::ChatEvent& event, StreamContext&) {
    if (std::holds_alternative<domain::chat::ThreadDeleted>(event.as_variant())) return std::nullopt;
    return Described{"chatTurn", {}, {}};
}

// Whether a family's entries take their matter from the stream id rather than the event.
enum class MatterFrom { StreamId, Event };

// Failed listings and failed reads count as empty: one unreadable stream must not hide the rest.
template <class E>
void collect_family(const zoret::sql::SqlEventStore& store, std::string_view prefix, MatterFrom matter_from,
                    std::vector<ActivityEntry>& entries) {
    using Filter = zoret::sql::StreamsReadFilter;
    auto streams = store.read_streams(Filter{Filter::IdPrefix{std::string(prefix)}});
    if (!streams) return;
    for (const auto& stream : *streams) {
        auto events = store.read_stream<E>(stream.id, zoret::sql::VersionRange::all());
        if (!events) continue;
        const auto stream_matter =
            matter_from == MatterFrom::StreamId ? id_after_prefix(stream.id, prefix) : std::nullopt;
        StreamContext context;
        for (auto& event : *events) {
            auto described = describe(event.data, context);
            if (!described) continue;
            if (described->same_reading && !entries.empty()) {
                // Pages are recorded as their replies come in; the entry names them in order.
                ActivityEntry& reading = entries.back();
                for (const std::uint32_t page : described->pages) {
                    reading.pages.insert(std::ranges::upper_bound(reading.pages, page), page);
                }
                reading.at = event.created_utc;
                continue;
            }
            entries.push_back(ActivityEntry{
                event.id,
                matter_from == MatterFrom::StreamId ? stream_matter : described->matter_id,
                described->kind,
                std::move(described->subject),
                event.created_utc,
                std::move(described->pages),
            });
        }
    }
}

}  // namespace

std::expected<domain::settings::DeploymentSettings, std::string> fetch_deployment_settings(const AppState& state) {
    auto settings = state.settings_actor->get();
    if (settings) return std::move(*settings);
    switch (settings.error()) {
        case domain::settings::SettingsActorError::MailboxClosed:
            return std::unexpected(std::string("actor is dead — cannot send message"));
        case domain::settings::SettingsActorError::ReplyDropped:
            return std::unexpected(std::string("actor dropped reply sender without responding"));
    }
    return std::unexpected(std::string("actor dropped reply sender without responding"));
}

Answer get_system_status(const AppState& state, const app_shell::AppHandle& app) {
    const std::string& version = app.config().version;
    const StorageStatus storage = storage_status(state);
    const auto settings = fetch_deployment_settings(state).value_or(domain::settings::DeploymentSettings{});
    const auto selection = resolve_role_selection(state, domain::ModelRole::Conversation);
    const bool key = key_present(state, selection.provider);
    const bool ready = settings.model_tier == domain::ModelTier::DesktopByok && key;

    jsonio::Writer w;
    w.begin_object();
    w.key("storage");
    w.begin_object();
    w.key("readable");
    w.boolean(storage.readable);
    constexpr std::array<std::string_view, 5> table_keys = {"matters", "documents", "drafts", "tables", "workflows"};
    for (std::size_t i = 0; i < table_keys.size(); ++i) {
        w.key(table_keys[i]);
        w.unsigned_integer(storage.tables[i]);
    }
    w.key("events");
    w.unsigned_integer(storage.events);
    if (storage.error) {
        w.key("error");
        w.string(*storage.error);
    }
    w.end_object();
    w.key("ai");
    w.begin_object();
    w.key("tier");
    w.string(domain::to_text(settings.model_tier));
    if (selection.provider) {
        w.key("provider");
        w.string(*selection.provider);
    }
    if (selection.model) {
        w.key("model");
        w.string(*selection.model);
    }
    w.key("keyPresent");
    w.boolean(key);
    w.key("ready");
    w.boolean(ready);
    w.key("simulated");
    w.boolean(false);
    w.end_object();
    w.key("version");
    w.string(version);
    // The folder itself, as this run resolved it, not the rule for finding it.
    if (auto data_dir = app.app_data_dir()) {
        w.key("dataFolder");
        w.string(data_dir->string());
    }
    w.end_object();
    return json_answer(w);
}

Answer list_activity(const AppState& state) {
    std::vector<ActivityEntry> entries;
    const auto& store = *state.event_log;
    collect_family<domain::matters::MatterEvent>(store, "matter-", MatterFrom::StreamId, entries);
    collect_family<domain::documents::DocumentEvent>(store, "document-", MatterFrom::Event, entries);
    collect_family<domain::drafting::DraftEvent>(store, "draft-", MatterFrom::Event, entries);
    collect_family<domain::chat::ChatEvent>(store, "chat-", MatterFrom::StreamId, entries);

    std::stable_sort(entries.begin(), entries.end(),
                     [](const ActivityEntry& a, const ActivityEntry& b) { return a.at > b.at; });
    if (entries.size() > activity_limit) entries.resize(activity_limit);

    jsonio::Writer w;
    w.begin_array();
    for (const auto& entry : entries) {
        w.begin_object();
        w.key("id");
        w.uuid(entry.id);
        if (entry.matter_id) {
            w.key("matterId");
            w.uuid(*entry.matter_id);
        }
        w.key("kind");
        w.string(entry.kind);
        if (entry.subject) {
            w.key("subject");
            w.string(*entry.subject);
        }
        w.key("at");
        w.instant(entry.at);
        if (!entry.pages.empty()) {
            w.key("pages");
            w.begin_array();
            for (const std::uint32_t page : entry.pages) w.unsigned_integer(page);
            w.end_array();
        }
        w.end_object();
    }
    w.end_array();
    return json_answer(w);
}

Answer reveal_logs(const app_shell::AppHandle& app) {
    auto data_dir = app.app_data_dir();
    if (!data_dir) return std::unexpected("could not resolve the app data directory: " + data_dir.error());
    const std::filesystem::path logs = *data_dir / "logs";
    std::error_code error;
    // Never created here: a missing folder means nothing has been logged yet.
    if (!std::filesystem::is_directory(logs, error) || error) {
        return std::unexpected(std::string("no log files have been written yet"));
    }
    auto opened = app.open_path(logs);
    if (!opened) return std::unexpected("could not open the log folder: " + opened.error());
    return null_answer();
}

}  // namespace qlmr::commands
