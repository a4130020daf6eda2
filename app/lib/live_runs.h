// The table and draft runs, the readings of scans and the chat answers going on in this process,
// each with how many of its steps are still unanswered: so that a second run of the same table, draft or scan
// is refused while one is live, the window can say what quitting or closing a matter would cut
// short, deleting a draft or a matter stops its runs at once, and closing a matter stops its runs
// and refuses new ones until it is reopened. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ids/uuid.h"
#include "runtime/cancellation.h"

namespace qlmr {

class LiveRuns {
public:
    enum class Kind { Table, Draft, Scan, Chat };

    // How long a run waits for a stopped run of the same table, draft or scan to end.
    static constexpr std::chrono::seconds stopped_run_wait{30};

    struct Progress {
        Kind kind = Kind::Table;
        ids::Uuid id;
        std::size_t total = 0;
        std::size_t left = 0;
        std::optional<ids::Uuid> matter;
        runtime::CancellationToken stop;  // cancelled when what the run writes to is deleted
        // Set before `stop` is cancelled when the lawyer asked the run to stop.
        std::shared_ptr<std::atomic<bool>> asked = std::make_shared<std::atomic<bool>>(false);
    };

    // One live run; it ends when this goes.
    class Ticket {
    public:
        Ticket(LiveRuns& runs, ids::Uuid id, runtime::CancellationToken stop,
               std::shared_ptr<const std::atomic<bool>> asked = {})
            : runs_(&runs), id_(id), stop_(std::move(stop)), asked_(std::move(asked)) {}
        Ticket(Ticket&& other) noexcept
            : runs_(other.runs_), id_(other.id_), stop_(other.stop_), asked_(std::move(other.asked_)) {
            other.runs_ = nullptr;
        }
        Ticket& operator=(Ticket&&) = delete;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket() {
            if (runs_ != nullptr) runs_->end(id_);
        }
        // `count` more steps of the run have their answer.
        void answered(std::size_t count) const { runs_->answered(id_, count); }
        // Cancelled once the run's table or draft, or their matter, is deleted; the run may
        // cancel it itself to stop its own calls.
        [[nodiscard]] const runtime::CancellationToken& stop_token() const { return stop_; }
        // True once the lawyer asked the run to stop (the token is then cancelled too).
        [[nodiscard]] std::shared_ptr<const std::atomic<bool>> asked_to_stop() const { return asked_; }

    private:
        LiveRuns* runs_;
        ids::Uuid id_;
        runtime::CancellationToken stop_;
        std::shared_ptr<const std::atomic<bool>> asked_;
    };

    // Refused with its message while a run of the same table, draft or scan is live, or once
    // `matter` (the one the run works for) is closed. One the lawyer stopped is waited for,
    // `stopped_run_wait` at most, as it ends what it left: a run sent after Stop is taken.
    [[nodiscard]] std::expected<Ticket, std::string_view> begin(Kind kind, const ids::Uuid& id, std::size_t total,
                                                                std::optional<ids::Uuid> matter = std::nullopt);
    [[nodiscard]] std::vector<Progress> live() const;
    [[nodiscard]] bool is_live(const ids::Uuid& id) const;
    // Stops the run of this table or draft, or every run of this matter; none live is no error.
    void stop(const ids::Uuid& id);
    void stop_matter(const ids::Uuid& matter);
    // The matter is being closed: its runs stop as `ask_stop` stops them, and none of it begins
    // until `reopen_matter`. Called before the close is recorded, so that a run sent with the
    // close is either stopped or refused.
    void close_matter(const ids::Uuid& matter);
    void reopen_matter(const ids::Uuid& matter);
    // The lawyer stops the run of this table, draft or scan: what it has answered is kept and
    // the rest ends as stopped. False when none is live.
    bool ask_stop(const ids::Uuid& id);
    // A run of this table or draft stopped without being able to record the end of every step
    // it had marked: those steps read as stopped until the next launch records them so.
    void left_unrecorded(const ids::Uuid& id);
    [[nodiscard]] bool has_unrecorded(const ids::Uuid& id) const;
    // "A table run (12 of 114 cells left) and 2 chat answers are still going. Quit anyway? What is
    // answered so far is kept." Read afresh each time, so a question left open follows the runs.
    // Nullopt when no run is live.
    [[nodiscard]] std::optional<std::string> quit_question() const;
    // "A table run (12 of 114 cells left) is still going. Closing the matter stops it; what is
    // answered so far is kept." for the matter's runs; nullopt when none is live.
    [[nodiscard]] std::optional<std::string> close_question(const ids::Uuid& matter) const;

private:
    void answered(const ids::Uuid& id, std::size_t count);
    void end(const ids::Uuid& id);

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::vector<Progress> runs_;
    std::vector<ids::Uuid> unrecorded_;
    std::vector<ids::Uuid> closed_;
};

inline constexpr std::string_view table_already_running_message =
    "this table is being run already — wait for that run to finish";
inline constexpr std::string_view draft_already_running_message =
    "this draft is being drafted already — wait for that run to finish";
inline constexpr std::string_view scan_already_reading_message =
    "this scan is being read already — wait for that reading to finish";
inline constexpr std::string_view answer_already_going_message = "this answer is being written already";
inline constexpr std::string_view closed_matter_text = "this matter is closed — reopen it to work on it";

}  // namespace qlmr
