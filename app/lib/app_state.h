// The one state value handed to every command body: the handles through which a command
// reaches the actors, both databases, the secret store, the key check, the connector
// registry's folder, the notification channel, the runs going on, the clock, the documents'
// rendered blocks that the model runs share, the models' context windows, and the extraction
// queue.
// Built once by start-up, never written afterwards (the runs going on keep their own lock),
// so any number of command tasks read it at once.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "actors/command/messages.h"
#include "actors/memory.h"
#include "actors/projection.h"
#include "app_shell/notification.h"
#include "datetime/instant.h"
#include "domain/settings/actor.h"
#include "infra/chat/document_blocks.h"
#include "infra/chat/document_figures.h"
#include "infra/provider/key_store.h"
#include "infra/provider/model_windows.h"
#include "infra/verifier/key_verifier.h"
#include "lib/extraction_queue.h"
#include "lib/live_runs.h"
#include "quorvalin/actor_ref.h"
#include "runtime/cancellation.h"
#include "sqldb/pool.h"
#include "zoret-sql/event_store.h"

namespace qlmr {

struct AppState {
    app_shell::NotificationSender notifications;
    quorvalin::ActorRef<actors::command::CommandMessage> command_actor;
    quorvalin::ActorRef<actors::projection::ProjectionMessage> projection_actor;
    std::shared_ptr<sqldb::Pool> read_pool;
    actors::memory::ChatMemory chat_memory;
    std::shared_ptr<domain::settings::SettingsActor> settings_actor;
    std::shared_ptr<zoret::sql::SqlEventStore> event_log;
    std::shared_ptr<infra::provider::SecretStore> secret_store;
    std::shared_ptr<infra::verifier::KeyVerifier> key_verifier;
    std::filesystem::path connectors_dir;  // the application data directory
    std::shared_ptr<LiveRuns> live_runs = std::make_shared<LiveRuns>();
    // What a recorded turn or reading is stamped with.
    const datetime::Clock* clock = &datetime::system_clock();
    // How a run waits out a busy provider until an instant on `clock`, or its stop; none sleeps
    // on the steady clock. Tests pass their clock's time on instead.
    std::function<void(datetime::Instant, const runtime::CancellationToken&)> busy_sleep = {};
    // A block is served only for the very title and extraction text it was made from.
    std::shared_ptr<infra::chat::DocumentBlockCache> document_blocks =
        std::make_shared<infra::chat::DocumentBlockCache>();
    // What the document listings show of each extraction, kept by its text's digest.
    std::shared_ptr<infra::chat::DocumentFiguresCache> document_figures =
        std::make_shared<infra::chat::DocumentFiguresCache>();
    // The models' context windows, each provider's list asked once for the process.
    std::shared_ptr<infra::provider::ModelWindows> model_windows = std::make_shared<infra::provider::ModelWindows>();
    // Last, so that it goes first: its jobs record through the command actor.
    std::shared_ptr<ExtractionQueue> extractions;
};

}  // namespace qlmr
