/*
 * Keeps the list of runs in progress, so that a second run on the same id is refused, a stop
 * reaches the right runs, and the quit and close questions can say what would be interrupted. A
 * run enters through begin, counts down through answered and leaves through end, which wakes a
 * begin waiting for it. One mutex guards the runs, the closed matters and the unrecorded ids.
 * Cancelling only signals a run; it stays listed until end is called.
 */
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
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new kind is not handled.
    return {"run", "step", "steps"};
}

[[nodiscard]] std::string_view already_live(LiveRuns::Kind kind) {
    switch (kind) {
        case LiveRuns::Kind::Table: return table_already_running_message;
        case LiveRuns::Kind::Draft: return draft_already_running_message;
        case LiveRuns::Kind::Scan: return scan_already_reading_message;
        case LiveRuns::Kind::Chat: return answer_already_going_message;
    }
    return table_already_running_message;
}

// "A table run (12 of 114 cells left) and 2 chat answers", and whether that is one run.
struct Going {
    std::string text;
    // Chooses "is" or "are", and "it" or "them", in the questions.
    bool one = false;
};

// Returns nullopt when nothing runs, and then neither question is asked.
[[nodiscard]] std::optional<Going> going_of(const std::vector<LiveRuns::Progress>& runs) {
    if (runs.empty()) return std::nullopt;
    // A chat answer has no steps to count; its answers are counted together, after the runs.
    std::vector<std::string> going;
    std::size_t answers = 0;
    for (const LiveRuns::Progress& run : runs) {
        if (run.kind == LiveRuns::Kind::Chat) {
            ++answers;
            continue;
        }
        const Named name = named(run.kind);
        going.push_back(fmt::format("a {} ({} of {} {} left)", name.run, run.left, run.total,
                                    run.total == 1 ? name.step : name.steps));
    }
    if (answers == 1) going.emplace_back("a chat answer");
    if (answers > 1) going.push_back(fmt::format("{} chat answers", answers));
    Going out;
    for (std::size_t i = 0; i < going.size(); ++i) {
        // The last entry is joined with "and", earlier ones with commas: three entries read "A, b
        // and c".
        if (i > 0) out.text += i + 1 == going.size() ? " and " : ", ";
        out.text += going[i];
    }
    // At least one entry exists here, so the text has a first character; a leading digit, as in "2
    // chat answers", stays as it is.
    out.text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out.text[0])));
    // Two chat answers make a single entry but still need the plural, hence the second condition.
    out.one = going.size() == 1 && answers <= 1;
    return out;
}

}  // namespace

// The checks and the insertion happen under one lock, so two callers can't both start a run on the
// same id.
std::expected<LiveRuns::Ticket, std::string_view> LiveRuns::begin(Kind kind, const ids::Uuid& id, std::size_t total,
                                                                  std::optional<ids::Uuid> matter) {
    std::unique_lock lock(mutex_);
    const auto live = [&] { return std::ranges::any_of(runs_, [&](const Progress& run) { return run.id == id; }); };
    // A stopped run only ends what it left; a Stop the lawyer sent says the next run may go.
    const auto stopping = [&] {
        return std::ranges::any_of(runs_, [&](const Progress& run) { return run.id == id && run.asked->load(); });
    };
    // Waits only for a run whose `asked` flag is set; one cancelled through stop or stop_matter
    // alone is refused at once below. The wait releases the lock so that end can remove the run.
    // If time runs out, the run is still listed and the new one is refused.
    if (stopping()) (void)ended_.wait_for(lock, stopped_run_wait, [&] { return !stopping(); });
    // Checked after the wait, because the matter may have been closed while the lock was released.
    if (matter && std::ranges::find(closed_, *matter) != closed_.end()) return std::unexpected(closed_matter_text);
    if (live()) return std::unexpected(already_live(kind));
    // The total is given twice because what is left starts equal to it.
    runs_.push_back(Progress{kind, id, total, total, matter, {}});
    return std::expected<Ticket, std::string_view>(std::in_place, *this, id, runs_.back().stop, runs_.back().asked);
}

std::vector<LiveRuns::Progress> LiveRuns::live() const {
    std::lock_guard lock(mutex_);
    return runs_;
}

bool LiveRuns::is_live(const ids::Uuid& id) const {
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(runs_, [&](const Progress& run) { return run.id == id; });
}

// Cancels without setting `asked`, so a begin on this id does not wait for the run to finish.
void LiveRuns::stop(const ids::Uuid& id) {
    std::lock_guard lock(mutex_);
    for (const Progress& run : runs_) {
        if (run.id == id) run.stop.cancel();
    }
}

// Sets `asked` as well as cancelling, which lets the next begin on this id wait for the run to
// end. Returns false when no run has this id.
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

void LiveRuns::close_matter(const ids::Uuid& matter) {
    std::lock_guard lock(mutex_);
    // Recorded under the same lock as the cancelling below: a run of this matter is either already
    // listed and stopped here, or comes later and is refused by begin. Closing twice keeps one
    // entry, and reopen_matter removes it.
    if (std::ranges::find(closed_, matter) == closed_.end()) closed_.push_back(matter);
    for (const Progress& run : runs_) {
        if (run.matter != matter) continue;
        run.asked->store(true);
        run.stop.cancel();
    }
}

void LiveRuns::reopen_matter(const ids::Uuid& matter) {
    std::lock_guard lock(mutex_);
    std::erase(closed_, matter);
}

std::optional<std::string> LiveRuns::quit_question() const {
    // Works on a copy, since live takes the lock itself; the text is built with the lock released.
    const auto going = going_of(live());
    if (!going) return std::nullopt;
    return fmt::format("{} {} still going. Quit anyway? What is answered so far is kept.", going->text,
                       going->one ? "is" : "are");
}

std::optional<std::string> LiveRuns::close_question(const ids::Uuid& matter) const {
    auto runs = live();
    // A run begun without a matter is dropped here too, so it is not named in the question.
    std::erase_if(runs, [&](const Progress& run) { return run.matter != matter; });
    const auto going = going_of(runs);
    if (!going) return std::nullopt;
    return fmt::format("{} {} still going. Closing the matter stops {}; what is answered so far is kept.", going->text,
                       going->one ? "is" : "are", going->one ? "it" : "them");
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
        // Capped at what is left, because the count is unsigned: 5 answers with 3 left give 0
        // instead of wrapping to a huge number.
        if (run.id == id) run.left -= std::min(count, run.left);
    }
}

void LiveRuns::end(const ids::Uuid& id) {
    {
        std::lock_guard lock(mutex_);
        std::erase_if(runs_, [&](const Progress& run) { return run.id == id; });
    }
    // Wakes all waiters, since each may be waiting for a different id, and does so after the lock
    // is released so that they can take it at once.
    ended_.notify_all();
}

}  // namespace qlmr
