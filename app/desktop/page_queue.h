// The few threads of its own on which the window's document pages are drawn, never the
// command pool: a PDF of slow pages paged through fast must leave every command its thread.
// Work is taken newest first, since the page last asked for is the one in view. A job whose
// answer nobody waits for any more is dropped before it runs, and so is a picture of a
// document that has `kept_per_document` newer pictures waiting: the view has moved on.
//
// Thread-safe: any thread may push. Destroying the queue drops what waits and joins the
// threads once their running jobs end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qlmr::desktop {

struct PageJob {
    std::string document;               // the jobs of one document are counted together
    bool picture = false;               // only pictures give way to newer ones
    std::function<bool()> wanted = {};  // false once the answer is no longer awaited
    std::move_only_function<void()> run = {};
    std::move_only_function<void()> drop = {};  // answers a job that will not run
};

class PageQueue {
public:
    // `after_each` runs on the drawing thread after a job whenever no other job waits.
    PageQueue(std::size_t threads, std::size_t kept_per_document, std::function<void()> after_each = {});
    ~PageQueue();
    PageQueue(const PageQueue&) = delete;
    PageQueue& operator=(const PageQueue&) = delete;

    void push(PageJob job);

private:
    void work();

    const std::size_t kept_;
    const std::function<void()> after_each_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<PageJob> waiting_;  // oldest first
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace qlmr::desktop
