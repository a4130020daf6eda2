// The shape a table run and a draft run share once their items are chosen: the live run's ticket
// taken, every item marked started in one append (all or nothing, so a refused one leaves no item
// generating) and announced at the pace of the UI event bridge, the items' requests fanned out
// at most `item_request_limit` at once through one pause for a busy provider, each item recorded
// as soon as it ends (so a run that stops keeps every item answered until then), and every item
// the run never ended (never sent once it stopped, or dropped by the pool) ended by the sweep.
// A provider given up on (see run_pause.h) stops the run: the items not answered are not sent,
// and end with the give-up text.
// Called on the command's task thread, which it holds until the last item is recorded.
// Header-only: each job has its own item and outcome types.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "actors/command/error.h"
#include "app_shell/notification.h"
#include "commands/burst.h"
#include "commands/context.h"
#include "commands/run_pause.h"
#include "commands/run_stop.h"
#include "fanout/bounded.h"
#include "ids/uuid.h"
#include "lib/live_runs.h"
#include "lib/storage_fault.h"
#include "runtime/cancellation.h"
#include "runtime/executor.h"
#include "tavix-llm/client.h"
#include "tavix-llm/request.h"
#include "tavix-protocol/tool.h"

namespace qlmr::commands {

// At most this many item requests of one run are in flight at once.
inline constexpr std::size_t item_request_limit = 4;

// What an item's request sends through: the run's stop token and its pause. Any thread.
struct ItemCall {
    runtime::CancellationToken stop;
    std::shared_ptr<RunPause> pause;

    [[nodiscard]] std::expected<std::string, tavix::protocol::ToolError> send(
        const tavix::llm::ModelClient& client, const tavix::llm::ModelRequest& request,
        const BeforeSend& before_send = {}) const {
        return call_through_pause(*pause, client, request, stop, before_send);
    }
};

// What names one run and how it stops.
struct ItemRunSetup {
    LiveRuns::Kind kind;
    ids::Uuid id;  // the table's or the draft's
    ids::Uuid matter_id;
    std::size_t steps_per_item = 1;  // what the live run counts of an item: a row's cells, a section
    std::string_view provider;       // named by the waiting banner and the give-up text
    std::string_view items_left;     // how the give-up text names the items ("rows not answered")
    StopTexts stop_texts;
};

// What one job gives the run: its items, its requests' shared context, and how it marks,
// requests and records an item.
template <class Item, class Context, class Outcome>
struct ItemJob {
    std::vector<Item> items;
    std::shared_ptr<const Context> context;
    // Appends every item's start mark in one step; the run begins only once it is recorded.
    std::function<std::expected<void, actors::CommandError>()> mark;
    std::vector<app_shell::UiNotification> started;  // the marks' announcements
    // On the pool: one item's request, and what became of it.
    std::function<Outcome(const Item&, const Context&, const ItemCall&)> request;
    // As each item ends, with its outcome; none when its task ended abnormally.
    std::function<void(const Item&, std::optional<Outcome>, RunStop&)> record;
    // The sweep, for each item that never ended: of a stopped run, and of one whose worker the
    // pool dropped.
    std::function<void(const Item&, RunStop&)> end_stopped;
    std::function<void(const Item&)> end_unended;
};

// The run's ticket for `items` items; refused while a run of the same table or draft is live.
[[nodiscard]] inline std::expected<LiveRuns::Ticket, std::string> begin_item_run(const AppState& state,
                                                                                 const ItemRunSetup& setup,
                                                                                 std::size_t items) {
    auto live = state.live_runs->begin(setup.kind, setup.id, items * setup.steps_per_item, setup.matter_id);
    if (!live) return std::unexpected(std::string(live.error()));
    return std::move(*live);
}

// With the ticket a job took before it wrote anything of its own (a draft's default section).
template <class Item, class Context, class Outcome>
[[nodiscard]] Answer run_items(const AppState& state, runtime::BlockingPool& pool, const ItemRunSetup& setup,
                               ItemJob<Item, Context, Outcome> job, LiveRuns::Ticket live) {
    if (auto marked = job.mark(); !marked) return std::unexpected(not_saved_text("run", marked.error()));
    send_burst(state.notifications, std::move(job.started));

    RunStop stop(live.stop_token(), setup.stop_texts, live.asked_to_stop());
    auto pause = std::make_shared<RunPause>(
        stop.token(),
        [&state, id = setup.id, provider = std::string(setup.provider)](std::chrono::seconds wait) {
            (void)state.notifications.send(app_shell::UiNotification{app_shell::notification::ProviderWaiting{
                id, std::nullopt, static_cast<std::uint64_t>(wait.count()), busy_banner(provider, wait)}});
        },
        stayed_busy_text(setup.provider, setup.items_left), *state.clock, state.busy_sleep);

    const std::vector<Item>& items = job.items;
    std::vector<bool> ended(items.size(), false);
    fanout::fan_out_bounded_each(
        pool, items, item_request_limit, std::move(job.context),
        [request = job.request, call = ItemCall{stop.token(), pause}](
            const Item& item, std::size_t, const Context& context) { return request(item, context, call); },
        [&](std::size_t i, std::optional<Outcome> outcome) {
            ended[i] = true;
            live.answered(setup.steps_per_item);
            job.record(items[i], std::move(outcome), stop);
            if (pause->gave_up()) stop.stop_with(pause->gave_up_text());
        },
        stop.token());
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (ended[i]) continue;
        if (stop.stopped()) {
            job.end_stopped(items[i], stop);
        } else {
            job.end_unended(items[i]);
        }
    }
    if (stop.stopped() && !stop.gone() && !stop.can_record()) state.live_runs->left_unrecorded(setup.id);
    return null_answer();
}

template <class Item, class Context, class Outcome>
[[nodiscard]] Answer run_items(const AppState& state, runtime::BlockingPool& pool, const ItemRunSetup& setup,
                               ItemJob<Item, Context, Outcome> job) {
    auto live = begin_item_run(state, setup, job.items.size());
    if (!live) return std::unexpected(std::move(live.error()));
    return run_items(state, pool, setup, std::move(job), std::move(*live));
}

}  // namespace qlmr::commands
