// A counting semaphore handing out permits that give themselves back when destroyed, so a
// bounded fan-out cannot leak a slot on an early return. Thread-safe. The semaphore must
// outlive its permits.
#pragma once

#include <cstddef>
#include <optional>
#include <semaphore>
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
            if (owner_ != nullptr) std::exchange(owner_, nullptr)->slots_.release();
        }
        Semaphore* owner_;
    };

    explicit Semaphore(std::ptrdiff_t permits) : slots_(permits) {}
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Waits, without a time limit, for a free permit.
    [[nodiscard]] Permit acquire() {
        slots_.acquire();
        return Permit(this);
    }

    // A permit if one is free now.
    [[nodiscard]] std::optional<Permit> try_acquire() {
        if (!slots_.try_acquire()) return std::nullopt;
        return Permit(this);
    }

private:
    std::counting_semaphore<> slots_;
};

}  // namespace runtime
