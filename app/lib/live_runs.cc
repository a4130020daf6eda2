#include "lib/live_runs.h"

#include <algorithm>

#include <fmt/format.h>

namespace qlmr {

std::optional<LiveRuns::Ticket> LiveRuns::begin(Kind kind, const ids::Uuid& id, std::size_t total) {
    std::lock_guard lock(mutex_);
    if (std::ranges::any_of(runs_, [&](const Progress& run) { return run.id == id; })) return std::nullopt;
    runs_.push_back(Progress{kind, id, total, total});
    return std::optional<Ticket>(std::in_place, *this, id);
}

std::vector<LiveRuns::Progress> LiveRuns::live() const {
    std::lock_guard lock(mutex_);
    return runs_;
}

std::optional<std::string> LiveRuns::quit_question() const {
    const auto runs = live();
    if (runs.empty()) return std::nullopt;
    std::string going;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Progress& run = runs[i];
        if (i > 0) going += i + 1 == runs.size() ? " and " : ", ";
        const bool table = run.kind == Kind::Table;
        const std::string_view unit =
            table ? (run.total == 1 ? "cell" : "cells") : (run.total == 1 ? "section" : "sections");
        going += fmt::format("{} {} run ({} of {} {} left)", i == 0 ? "A" : "a", table ? "table" : "draft", run.left,
                             run.total, unit);
    }
    return fmt::format("{} {} still going. Quit anyway? What is answered so far is kept.", going,
                       runs.size() == 1 ? "is" : "are");
}

void LiveRuns::answered(const ids::Uuid& id, std::size_t count) {
    std::lock_guard lock(mutex_);
    for (Progress& run : runs_) {
        if (run.id == id) run.left -= std::min(count, run.left);
    }
}

void LiveRuns::end(const ids::Uuid& id) {
    std::lock_guard lock(mutex_);
    std::erase_if(runs_, [&](const Progress& run) { return run.id == id; });
}

}  // namespace qlmr
