#include "lib/startup.h"

#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "actors/command/actor.h"
#include "actors/projection.h"
#include "domain/settings/settings.h"
#include "infra/db/schema.h"
#include "infra/projection/rebuild.h"
#include "infra/provider/keychain_store.h"
#include "infra/provider/registry.h"
#include "infra/verifier/provider_key_verifier.h"
#include "lib/data_files.h"
#include "lib/redacted_secret_store.h"
#include "lib/stopped_runs.h"
#include "logging/logging.h"
#include "quorvalin/actor_ref.h"
#include "quorvalin/handle.h"
#include "result/try.h"
#include "runtime/signal_stack.h"

namespace qlmr {

namespace {

constexpr std::string_view target = "qlmr_lib";

// The pool's slow-acquire warning goes to the log.
sqldb::PoolOptions pool_options() {
    sqldb::PoolOptions options;
    options.on_slow_acquire = [](std::chrono::milliseconds waited) {
        logging::log(logging::Level::Warn, "sqldb::pool", "acquiring a database connection was slow",
                     {{"waited_ms", std::to_string(waited.count())}});
    };
    return options;
}

std::expected<std::shared_ptr<zoret::sql::SqlEventStore>, std::string> open_event_log(
    const sqldb::SqliteAddress& address) {
    zoret::sql::StoreOptions options;
    options.pool = pool_options();
    auto store = zoret::sql::open_event_store(sqldb::Address(address), std::move(options));
    if (!store) return std::unexpected(fmt::format("failed to open event store: {}", message(store.error())));
    return std::move(*store);
}

// Each group creates its tables and drops and re-creates them when a drift probe fails; the
// first error ends the step and closes the pool.
std::expected<std::shared_ptr<sqldb::Pool>, std::string> open_read_pool(const sqldb::SqliteAddress& address) {
    auto pool = sqldb::Pool::connect(sqldb::Address(address), infra::db::read_model_pool_options(pool_options()));
    if (!pool) return std::unexpected(fmt::format("failed to open read pool: {}", message(pool.error())));
    using Ensure = std::expected<void, sqldb::Error> (*)(sqldb::Pool&);
    for (Ensure ensure : {&infra::db::ensure_matters_schema, &infra::db::ensure_chat_messages_schema,
                          &infra::db::ensure_documents_schema, &infra::db::ensure_workflows_schema,
                          &infra::db::ensure_tabular_schema, &infra::db::ensure_draft_schema}) {
        if (auto done = ensure(**pool); !done) {
            (*pool)->close();
            return std::unexpected(fmt::format("failed to open read pool: {}", message(done.error())));
        }
    }
    return std::move(*pool);
}

// The read model is rebuilt from the log at every launch, so one that cannot be opened
// because it is no database is set aside (kept, never deleted) and a new one takes its place.
// The check runs only after a failed open: a sound file costs nothing.
std::expected<std::shared_ptr<sqldb::Pool>, std::string> open_read_model(const sqldb::SqliteAddress& address) {
    if (auto restricted = restrict_file(address.path); !restricted) {
        return std::unexpected(fmt::format("failed to open read pool: {}", restricted.error()));
    }
    auto pool = open_read_pool(address);
    // A view in a table's place opens well and fails only the rebuild's writes.
    if (pool && !holds_views(**pool)) return pool;
    if (pool) {
        (*pool)->close();
        pool = std::unexpected(std::string("failed to open read pool: the local index holds a view"));
    }
    auto set_aside = set_aside_damaged_read_model(address.path);
    if (!set_aside) return std::unexpected(fmt::format("{}; {}", pool.error(), set_aside.error()));
    if (!*set_aside) return pool;
    logging::log(logging::Level::Warn, target,
                 "the local index was not a usable database; it was set aside and is rebuilt from the event log",
                 {{"set_aside_as", (*set_aside)->filename().string()}});
    if (auto restricted = restrict_file(address.path); !restricted) {
        return std::unexpected(fmt::format("failed to open read pool: {}", restricted.error()));
    }
    return open_read_pool(address);
}

// The command actor's own lines ("ERROR actors::command message=… error=…") become records of
// its target.
void log_command_actor_line(std::string_view line) {
    constexpr std::string_view prefix = "ERROR actors::command ";
    if (line.starts_with(prefix)) line.remove_prefix(prefix.size());
    logging::log(logging::Level::Error, "actors::command", line);
}

// An event of an edited log that the rebuild leaves out, so that what it would undo stays.
void log_skipped_event(const infra::projection::SkippedEvent& skipped) {
    logging::log(logging::Level::Warn, target, "the rebuild left out an event of the log",
                 {{"stream_id", skipped.stream_id},
                  {"version", std::to_string(skipped.version)},
                  {"reason", std::string(skipped.reason)}});
}

}  // namespace

DatabaseFiles database_files(const std::filesystem::path& data_dir) {
    return DatabaseFiles{
        .event_log =
            sqldb::SqliteAddress{(data_dir / "quillmere-events.sqlite3").string(), sqldb::SqliteMode::ReadWriteCreate},
        .read_model =
            sqldb::SqliteAddress{(data_dir / "quillmere.sqlite3").string(), sqldb::SqliteMode::ReadWriteCreate},
    };
}

std::expected<StartedBackend, std::string> start_backend(const DatabaseFiles& files, const app_shell::AppHandle& app) {
    // Before anything is opened: a log that went missing or empty would otherwise start as a
    // new one, and the rebuild would empty the read model, the only other copy.
    QLMR_TRY_VOID(refuse_lost_event_log(files.event_log.path, files.read_model.path));
    if (auto restricted = restrict_file(files.event_log.path); !restricted) {
        return std::unexpected(fmt::format("failed to open event store: {}", restricted.error()));
    }
    QLMR_TRY(store, open_event_log(files.event_log));
    QLMR_TRY(read_pool, open_read_model(files.read_model));

    // Dropping the handles on a failure below closes the mailboxes, which ends the actors.
    auto projection_actor = actors::projection::spawn_projection_actor(store, read_pool, log_skipped_event);
    auto command_actor = actors::command::spawn_command_actor(
        actors::command::CommandActorOptions{.store = store, .read_pool = read_pool, .log = log_command_actor_line});
    auto close_pool_on_failure = [&](std::string text) -> std::expected<StartedBackend, std::string> {
        read_pool->close();
        return std::unexpected(std::move(text));
    };

    auto rebuilt = quorvalin::ask<actors::projection::RebuildReply>(projection_actor, [](auto reply) {
        return actors::projection::ProjectionMessage(actors::projection::Rebuild{std::move(reply)});
    });
    if (!rebuilt) {
        return close_pool_on_failure(
            fmt::format("the projection actor did not respond to the rebuild request at launch: {}",
                        quorvalin::message(rebuilt.error())));
    }
    if (!*rebuilt) {
        return close_pool_on_failure(
            fmt::format("{}{}\n\nYour matters and conversations are still safe in the event log — only the "
                        "searchable index could not be rebuilt.",
                        rebuild_failure_prefix, rebuilt->error()));
    }
    logging::log(logging::Level::Info, target, "read model rebuilt from the event log at launch",
                 {{"events_applied", std::to_string(**rebuilt)}});

    auto swept = quorvalin::ask<std::expected<std::uint64_t, actors::CommandError>>(command_actor, [](auto reply) {
        return actors::command::CommandMessage(actors::command::message::SweepOrphans{std::move(reply)});
    });
    if (!swept) {
        logging::log(logging::Level::Error, target, "the command actor did not respond to the orphan sweep at launch",
                     {{"error", std::string(quorvalin::message(swept.error()))}});
    } else if (!*swept) {
        logging::log(logging::Level::Error, target,
                     "could not sweep orphaned matter children; the read model keeps rows for a deleted matter until "
                     "this succeeds",
                     {{"reason", swept->error().message}});
    } else if (**swept > 0) {
        logging::log(logging::Level::Info, target,
                     "detached documents, drafts, tables or chat threads left behind by a matter deleted before the "
                     "delete cascade existed",
                     {{"repaired", std::to_string(**swept)}});
    }

    // The notes of answers that arrived unsaved are in the data directory, where chat turns write them.
    fail_stopped_runs(command_actor, *read_pool, datetime::system_clock(),
                      app.app_data_dir().value_or(std::filesystem::path{}));

    namespace settings = domain::settings;
    auto events =
        store->read_stream<settings::SettingsEvent>(settings::settings_stream_id, zoret::sql::VersionRange::all());
    if (!events) {
        return close_pool_on_failure(
            fmt::format("failed to read the settings stream at launch: {}", message(events.error())));
    }
    settings::DeploymentSettings current;
    for (const auto& event : *events) current = settings::apply_settings_event(std::move(current), event.data);
    // The providers the settings choose, whose model lists are read at once (below).
    std::vector<std::string> chosen;
    if (current.provider_selection) chosen.push_back(current.provider_selection->provider);
    for (const auto& role : current.role_selections) chosen.push_back(role.selection.provider);
    auto settings_actor = std::make_shared<settings::SettingsActor>(std::move(current), quorvalin::mailbox_capacity);

    // The connector registry must never land in the working directory: without a data
    // directory there is no registry to open, so start-up stops.
    auto data_dir = app.app_data_dir();
    if (!data_dir) {
        settings_actor->stop();
        return close_pool_on_failure(
            fmt::format("failed to resolve the application data directory: {}", data_dir.error()));
    }

    app_shell::NotificationSender notifications(app_shell::notification_capacity);
    auto receiver = notifications.subscribe();
    actors::memory::ChatMemory chat_memory(command_actor, store);
    auto state = std::make_shared<const AppState>(AppState{
        .notifications = std::move(notifications),
        .command_actor = std::move(command_actor),
        .projection_actor = std::move(projection_actor),
        .read_pool = std::move(read_pool),
        .chat_memory = std::move(chat_memory),
        .settings_actor = std::move(settings_actor),
        .event_log = std::move(store),
        .secret_store = std::make_shared<RedactedSecretStore>(
            std::make_shared<infra::provider::KeychainStore>(app.config().identifier)),
        .key_verifier = std::make_shared<RedactedKeyVerifier>(std::make_shared<infra::verifier::ProviderKeyVerifier>()),
        .connectors_dir = std::move(*data_dir),
        .extractions = std::make_shared<ExtractionQueue>(extraction_workers, small_extraction_workers),
    });
    // The chosen providers' lists are read while the lawyer is still finding
    // the first question, so a refused key shows in Settings and a request finds its model's
    // window. On a thread of its own: the secret store may take its time to open.
    std::thread([windows = state->model_windows, keys = state->secret_store, chosen = std::move(chosen)] {
        runtime::ensure_signal_stack();
        for (const auto& provider : chosen) windows->read_list(*keys, provider);
    }).detach();
    return StartedBackend{std::move(state), std::move(receiver)};
}

}  // namespace qlmr
