// The bounded fan-out of a long run's model calls: at most `limit` workers on a pool, which
// take the items one after another in item order, so a run of a thousand items holds no more
// of the pool's threads than `limit` and every other task of the pool still gets its turn.
// The draft run, the table run and the OCR of page pictures use it.
//
//   fanout::fan_out_bounded_each(pool, rows, 4, context,
//       [](const Row& row, std::size_t index, const Context& shared) { return extract(row, shared); },
//       [&](std::size_t index, std::optional<Outcome> outcome) { record(index, std::move(outcome)); });
//
//   auto replies = fanout::fan_out_bounded(pool, pages, 4, context,
//       [](const Page& page, std::size_t index, const Context& shared) { return transcribe(page, shared); });
//
// Each run has its own workers; two runs never share a limit. A body that throws gives no
// value: `fan_out_bounded_each` hands its index an empty outcome, `fan_out_bounded` leaves its
// item out of the list and the others keep their order. Once `stop` is cancelled no worker
// starts another item: the items not started are never handed to `on_value` (the bodies
// running then end as they will; a body that should end sooner watches the token itself). Both block the calling thread
// until the last item has ended, so never call them from a task of a pool that the workers need in order to finish (the
// pool must be able to start them).
#pragma once

#include <algorithm>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/cancellation.h"
#include "runtime/channel.h"
#include "runtime/executor.h"

namespace fanout {

template <class P>
concept TaskPool = requires(P& pool, runtime::Task task) {
    pool.spawn(std::move(task));
};

template <class Body, class Item, class Context>
using FanOutValue = std::invoke_result_t<const Body&, const Item&, std::size_t, const Context&>;

// Hands each item's value to `on_value` on the calling thread as soon as the item ends, in the
// order the items end; `on_value` may take its time (the workers go on meanwhile).
template <TaskPool Pool, class Item, class Context, class Body, class OnValue>
requires std::invocable<const Body&, const Item&, std::size_t, const Context&> &&
    std::invocable<OnValue&, std::size_t, std::optional<FanOutValue<Body, Item, Context>>>
void fan_out_bounded_each(Pool& pool, std::vector<Item> items, std::size_t limit,
                          std::shared_ptr<const Context> context, Body body, OnValue on_value,
                          runtime::CancellationToken stop = {}) {
    using Value = FanOutValue<Body, Item, Context>;
    using Ended = std::pair<std::size_t, std::optional<Value>>;
    struct Run {
        std::vector<Item> items;
        std::shared_ptr<const Context> context;
        Body body;
        runtime::CancellationToken stop;
        std::atomic<std::size_t> next = 0;
    };
    const std::size_t count = items.size();
    if (count == 0) return;
    // Shared with every worker: the pool's thread still holds a worker's closure a moment
    // after it has sent its last value, when this call may already have returned.
    auto run = std::make_shared<Run>(std::move(items), std::move(context), std::move(body), std::move(stop));
    // Room for every value: a worker never waits for the caller to take one.
    auto [sender, receiver] = runtime::make_channel<Ended>(count);
    const std::size_t workers = std::min(count, std::max<std::size_t>(limit, 1));
    for (std::size_t w = 0; w < workers; ++w) {
        pool.spawn([run, sender]() {
            while (!run->stop.is_cancelled()) {
                const std::size_t index = run->next++;
                if (index >= run->items.size()) break;
                std::optional<Value> value;
                // A body that throws gives its item no value; the worker goes on with the next.
                try {
                    value.emplace(run->body(run->items[index], index, *run->context));
                } catch (...) {
                }
                (void)sender.send(Ended{index, std::move(value)});
            }
        });
    }
    { auto dropped = std::move(sender); }

    // Ends early when the run was stopped, or if the pool dropped a worker unrun, which leaves
    // its items unanswered.
    for (std::size_t received = 0; received < count; ++received) {
        auto ended = receiver.receive();
        if (!ended) return;
        on_value(ended->first, std::move(ended->second));
    }
}

// The values in item order once every item has ended.
template <TaskPool Pool, class Item, class Context, class Body>
requires std::invocable<const Body&, const Item&, std::size_t, const Context&>
[[nodiscard]] std::vector<FanOutValue<Body, Item, Context>> fan_out_bounded(Pool& pool, std::vector<Item> items,
                                                                            std::size_t limit,
                                                                            std::shared_ptr<const Context> context,
                                                                            Body body) {
    using Value = FanOutValue<Body, Item, Context>;
    std::vector<std::optional<Value>> slots(items.size());
    fan_out_bounded_each(pool, std::move(items), limit, std::move(context), std::move(body),
                         [&](std::size_t index, std::optional<Value> value) { slots[index] = std::move(value); });
    std::vector<Value> values;
    values.reserve(slots.size());
    for (auto& slot : slots) {
        if (slot) values.push_back(std::move(*slot));
    }
    return values;
}

}  // namespace fanout
