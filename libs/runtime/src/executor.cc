/*
 * Forwards both pools to WorkerPool; Executor starts all its threads at once, BlockingPool none
 * until tasks arrive.
 */
#include "runtime/executor.h"

#include <utility>

#include "worker_pool.h"

namespace runtime {

Executor::Executor(std::size_t threads) : pool_(std::make_unique<detail::WorkerPool>(threads, threads)) {}
// Defaulted here because unique_ptr needs the complete WorkerPool to delete it.
Executor::~Executor() = default;
void Executor::spawn(Task task) { pool_->spawn(std::move(task)); }

BlockingPool::BlockingPool(std::size_t max_threads) : pool_(std::make_unique<detail::WorkerPool>(max_threads, 0)) {}
BlockingPool::~BlockingPool() = default;
void BlockingPool::spawn(Task task) { pool_->spawn(std::move(task)); }

}  // namespace runtime
