// A counting semaphore handing out permits that give themselves back when destroyed, so a
// bounded fan-out cannot leak a slot on an early return. Waiters are served in the order in
// which they asked, so the first items of a fan-out are not overtaken by later ones.
// Thread-safe. The semaphore must outlive its permits.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace runtime {

class Semaphore {
public:
    class Permit {
    public:
        Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Permit& operator=(Permit&& other) noexcept {
            if (this != &other) {
                release();
                owner_ = std::exchange(other.owner_, nullptr);
            }
            return *this;
        }
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        ~Permit() { release(); }

    private:
        friend class Semaphore;
        explicit Permit(Semaphore* owner) : owner_(owner) {}
        void release() {
            if (owner_ != nullptr) std::exchange(owner_, nullptr)->give_back();
        }
        Semaphore* owner_;
    };

    explicit Semaphore(std::ptrdiff_t permits) : free_(permits) {}
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Waits, without a time limit, for a free permit; earlier callers are served first.
    [[nodiscard]] Permit acquire() {
        std::unique_lock lock(mutex_);
        const std::uint64_t ticket = next_ticket_++;
        changed_.wait(lock, [&] { return ticket == serving_ && free_ > 0; });
        --free_;
        ++serving_;
        // The next in line may find a permit free as well.
        changed_.notify_all();
        return Permit(this);
    }

    // A permit if one is free now and nobody is waiting for one.
    [[nodiscard]] std::optional<Permit> try_acquire() {
        std::lock_guard lock(mutex_);
        if (free_ <= 0 || serving_ != next_ticket_) return std::nullopt;
        --free_;
        ++serving_;
        ++next_ticket_;
        return Permit(this);
    }

    // How many callers wait for a permit now.
    [[nodiscard]] std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(next_ticket_ - serving_);
    }

private:
    void give_back() {
        {
            std::lock_guard lock(mutex_);
            ++free_;
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::ptrdiff_t free_;
    std::uint64_t next_ticket_ = 0;  // the ticket the next caller draws
    std::uint64_t serving_ = 0;      // the ticket whose holder is served next
};

}  // namespace runtime
