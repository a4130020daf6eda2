// The bounded fan-out of a long run's model calls: one task per item on a pool, at most
// `limit` of them inside their work at once, the results handed back in item order once every
// task has ended. The draft run, the table run and the OCR of page pictures use it.
//
//   auto replies = infra::fanout::fan_out_bounded(pool, pages, 4, context,
//       [](const Page& page, std::size_t index, const Context& shared) { return transcribe(page, shared); });
//
// Each run has its own permits; two runs never share a limit. A task whose body throws gives
// no result: its item is missing from the list and the others keep their order. Blocks the
// calling thread until the last task has ended, so never call it from a task of a pool that
// the fan-out's own tasks need in order to finish (the pool must be able to start them).
#pragma once

#include <concepts>
#include <cstddef>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/executor.h"
#include "runtime/oneshot.h"
#include "runtime/semaphore.h"

namespace infra::fanout {

template <class P>
concept TaskPool = requires(P& pool, runtime::Task task) {
    pool.spawn(std::move(task));
};

template <class Body, class Item, class Context>
using FanOutValue = std::invoke_result_t<const Body&, const Item&, std::size_t, const Context&>;

template <TaskPool Pool, class Item, class Context, class Body>
requires std::invocable<const Body&, const Item&, std::size_t, const Context&>
[[nodiscard]] std::vector<FanOutValue<Body, Item, Context>> fan_out_bounded(Pool& pool, std::vector<Item> items,
                                                                            std::size_t limit,
                                                                            std::shared_ptr<const Context> context,
                                                                            Body body) {
    using Value = FanOutValue<Body, Item, Context>;
    struct Run {
        Run(std::size_t permit_count, std::vector<Item> all, std::shared_ptr<const Context> shared, Body task)
            : permits(static_cast<std::ptrdiff_t>(permit_count < 1 ? 1 : permit_count)),
              items(std::move(all)),
              context(std::move(shared)),
              body(std::move(task)) {}
        runtime::Semaphore permits;
        std::vector<Item> items;
        std::shared_ptr<const Context> context;
        Body body;
    };
    // Shared with every task: the pool's thread still holds a task's closure a moment after
    // the task has sent its result, when this call may already have returned.
    auto run = std::make_shared<Run>(limit, std::move(items), std::move(context), std::move(body));

    std::vector<runtime::OneshotReceiver<Value>> pending;
    pending.reserve(run->items.size());
    for (std::size_t index = 0; index < run->items.size(); ++index) {
        auto [sender, receiver] = runtime::make_oneshot<Value>();
        pending.push_back(std::move(receiver));
        pool.spawn([run, index, sender = std::move(sender)]() mutable {
            const auto permit = run->permits.acquire();
            // A body that throws drops the sender unsent, which the run reads as no result.
            try {
                sender.send(run->body(run->items[index], index, *run->context));
            } catch (...) {
            }
        });
    }

    // Awaited in start order; each receiver is its item's position, so no sort is needed.
    std::vector<Value> values;
    values.reserve(pending.size());
    for (auto& receiver : pending) {
        auto value = receiver.receive();
        if (value) values.push_back(std::move(*value));
    }
    return values;
}

}  // namespace infra::fanout
