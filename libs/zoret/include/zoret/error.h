// The general error value of the event-sourcing layer: a message text, and where there is
// one, the error that caused it. A `ConcurrencyConflict` stays recognisable inside it.
// Plain values; safe to copy between threads.
#pragma once

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace zoret {

// An `Exact` append whose expected version is not the stream's next available version.
struct ConcurrencyConflict {
    std::string stream_id;
    std::uint32_t expected = 0;
    std::uint32_t actual = 0;

    [[nodiscard]] std::string debug() const;  // ConcurrencyConflict { stream_id: ..., ... }
    friend bool operator==(const ConcurrencyConflict&, const ConcurrencyConflict&) = default;
};

[[nodiscard]] std::string message(const ConcurrencyConflict& conflict);

class Error {
public:
    // A failure with a fixed message of its own.
    explicit Error(std::string message) : message_(std::move(message)) {}

    // A failure caused by another error value; the text is the cause's message.
    template <class Cause>
    static Error caused_by(std::string message, Cause cause) {
        Error e(std::move(message));
        e.cause_ = std::move(cause);
        return e;
    }
    static Error conflict(ConcurrencyConflict c) {
        Error e(message(c));
        e.conflict_ = std::move(c);
        return e;
    }

    friend const std::string& message(const Error& error);
    [[nodiscard]] const std::optional<ConcurrencyConflict>& as_conflict() const { return conflict_; }

    // The cause, when it is of type T.
    template <class T>
    [[nodiscard]] const T* cause() const {
        return std::any_cast<T>(&cause_);
    }

private:
    std::string message_;
    std::optional<ConcurrencyConflict> conflict_;
    std::any cause_;
};

[[nodiscard]] inline const std::string& message(const Error& error) { return error.message_; }

}  // namespace zoret
