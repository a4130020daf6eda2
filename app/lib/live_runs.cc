#include "lib/live_runs.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include <fmt/format.h>

namespace qlmr {
namespace {

struct Named {
    std::string_view run;  // after "a"
    std::string_view step;
    std::string_view steps;
};

[[nodiscard]] Named named(LiveRuns::Kind kind) {
    switch (kind) {
        case LiveRuns::Kind::Table: return {"table run", "cell", "cells"};
        case LiveRuns::Kind::Draft: return {"draft run", "section", "sections"};
        case LiveRuns::Kind::Scan: return {"reading of a scan", "page", "pages"};
        case LiveRuns::Kind::Chat: return {"chat answer", "answer", "answers"};
    }
    return {"run", "step", "steps"};
}

}  // namespace

std::optional<LiveRuns::Ticket> LiveRuns::begin(Kind kind, const ids::Uuid& id, std::size_t total,
                                                std::optional<ids::Uuid> matter) {
    std::lock_guard lock(mutex_);
    if (std::ranges::any_of(runs_, [&](const Progress& run) { return run.id == id; })) return std::nullopt;
    runs_.push_back(Progress{kind, id, total, total, matter, {}});
    return std::optional<Ticket>(std::in_place, *this, id, runs_.back().stop, runs_.back().asked);
}

std::vector<LiveRuns::Progress> LiveRuns::live() const {
    std::lock_guard lock(mutex_);
    return runs_;
}

bool LiveRuns::is_live(const ids::Uuid& id) const {
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(runs_, [&](const Progress& run) { return run.id == id; });
}

void LiveRuns::stop(const ids::Uuid& id) {
    std::lock_guard lock(mutex_);
    for (const Progress& run : runs_) {
        if (run.id == id) run.stop.cancel();
    }
}

bool LiveRuns::ask_stop(const ids::Uuid& id) {
    std::lock_guard lock(mutex_);
    bool found = false;
    for (const Progress& run : runs_) {
        if (run.id != id) continue;
        run.asked->store(true);
        run.stop.cancel();
        found = true;
    }
    return found;
}

void LiveRuns::stop_matter(const ids::Uuid& matter) {
    std::lock_guard lock(mutex_);
    for (const Progress& run : runs_) {
        if (run.matter == matter) run.stop.cancel();
    }
}

std::optional<std::string> LiveRuns::quit_question() const {
    const auto runs = live();
    if (runs.empty()) return std::nullopt;
    // A chat answer has no steps to count; its answers are counted together, after the runs.
    std::vector<std::string> going;
    std::size_t answers = 0;
    for (const Progress& run : runs) {
        if (run.kind == Kind::Chat) {
            ++answers;
            continue;
        }
        const Named name = named(run.kind);
        going.push_back(fmt::format("a {} ({} of {} {} left)", name.run, run.left, run.total,
                                    run.total == 1 ? name.step : name.steps));
    }
    if (answers == 1) going.emplace_back("a chat answer");
    if (answers > 1) going.push_back(fmt::format("{} chat answers", answers));
    std::string text;
    for (std::size_t i = 0; i < going.size(); ++i) {
        if (i > 0) text += i + 1 == going.size() ? " and " : ", ";
        text += going[i];
    }
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    const bool one = going.size() == 1 && answers <= 1;
    return fmt::format("{} {} still going. Quit anyway? What is answered so far is kept.", text, one ? "is" : "are");
}

void LiveRuns::left_unrecorded(const ids::Uuid& id) {
    std::lock_guard lock(mutex_);
    if (std::ranges::find(unrecorded_, id) == unrecorded_.end()) unrecorded_.push_back(id);
}

bool LiveRuns::has_unrecorded(const ids::Uuid& id) const {
    std::lock_guard lock(mutex_);
    return std::ranges::find(unrecorded_, id) != unrecorded_.end();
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
