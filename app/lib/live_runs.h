// The table and draft runs and the readings of scans going on in this process, each with how
// many of its steps are still unanswered: so that a second run of the same table, draft or scan
// is refused while one is live, and the window can say what quitting would cut short.
// Thread-safe.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ids/uuid.h"

namespace qlmr {

class LiveRuns {
public:
    enum class Kind { Table, Draft, Scan };

    struct Progress {
        Kind kind = Kind::Table;
        ids::Uuid id;
        std::size_t total = 0;
        std::size_t left = 0;
    };

    // One live run; it ends when this goes.
    class Ticket {
    public:
        Ticket(LiveRuns& runs, ids::Uuid id) : runs_(&runs), id_(id) {}
        Ticket(Ticket&& other) noexcept : runs_(other.runs_), id_(other.id_) { other.runs_ = nullptr; }
        Ticket& operator=(Ticket&&) = delete;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket() {
            if (runs_ != nullptr) runs_->end(id_);
        }
        // `count` more steps of the run have their answer.
        void answered(std::size_t count) const { runs_->answered(id_, count); }

    private:
        LiveRuns* runs_;
        ids::Uuid id_;
    };

    // Nullopt while a run of the same table, draft or scan is live.
    [[nodiscard]] std::optional<Ticket> begin(Kind kind, const ids::Uuid& id, std::size_t total);
    [[nodiscard]] std::vector<Progress> live() const;
    // "A table run (12 of 114 cells left) is still going. Quit anyway? What is answered so far
    // is kept." Nullopt when no run is live.
    [[nodiscard]] std::optional<std::string> quit_question() const;

private:
    void answered(const ids::Uuid& id, std::size_t count);
    void end(const ids::Uuid& id);

    mutable std::mutex mutex_;
    std::vector<Progress> runs_;
};

inline constexpr std::string_view table_already_running_message =
    "this table is being run already — wait for that run to finish";
inline constexpr std::string_view draft_already_running_message =
    "this draft is being drafted already — wait for that run to finish";
inline constexpr std::string_view scan_already_reading_message =
    "this scan is being read already — wait for that reading to finish";

}  // namespace qlmr
