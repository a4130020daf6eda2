/*
 * Writes one last log line when a fatal signal arrives, then passes the signal on. Ordinary code
 * prepares the state beforehand: follow_log_file_for_fatal_signals keeps a duplicate descriptor in
 * crash_fd, and install_fatal_signal_handlers saves the earlier actions before its own go in.
 * on_fatal_signal reads only that state, formats through LineBuffer into a stack array and sends
 * it out with write_all, without a lock or an allocation.
 */
#include "logging/fatal_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>

namespace qlmr::logging {

namespace {

struct FatalSignal {
    int number;
    std::string_view name;
};

constexpr std::array<FatalSignal, 5> fatal_signals{{
    {SIGSEGV, "SIGSEGV"},
    {SIGBUS, "SIGBUS"},
    {SIGABRT, "SIGABRT"},
    {SIGFPE, "SIGFPE"},
    {SIGILL, "SIGILL"},
}};

// The handler's own duplicate of the day's file; -1 until a file is followed. A lock-free
// atomic, so the handler may read it.
std::atomic<int> crash_fd{-1};
// An atomic built on a lock could deadlock if the signal interrupted the thread holding that lock.
static_assert(std::atomic<int>::is_always_lock_free);
// Serialises the callers that set or redirect crash_fd. The handler must not take it, since the
// interrupted thread may be the holder.
std::mutex follow_mutex;

// What each signal did before our handler; written once, before the handlers go in.
std::array<struct sigaction, fatal_signals.size()> previous_actions{};
std::once_flag installed;

// Appends to a fixed buffer; everything here stays async-signal-safe (no allocation, no locale).
class LineBuffer {
public:
    explicit LineBuffer(std::span<char> out) : out_(out) {}

    void text(std::string_view s) {
        for (const char c : s) put(c);
    }
    // `value` in exactly `width` decimal digits, zero-padded.
    void digits(std::uint64_t value, int width) {
        // Twenty digits hold the largest 64-bit value, so `width` must not exceed 20. Digits are
        // produced lowest first and put out in reverse: digits(7, 2) gives "07".
        std::array<char, 20> reversed{};
        for (int i = 0; i < width; ++i) {
            reversed[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
        for (int i = width - 1; i >= 0; --i) put(reversed[static_cast<std::size_t>(i)]);
    }
    void number(std::int64_t value) {
        if (value < 0) {
            put('-');
            value = -value;
        }
        int width = 1;
        for (std::int64_t rest = value / 10; rest > 0; rest /= 10) ++width;
        digits(static_cast<std::uint64_t>(value), width);
    }
    // A line that did not fit reports length 0, so the handler writes nothing rather than a record
    // cut short.
    [[nodiscard]] std::size_t size() const { return overflowed_ ? 0 : size_; }

private:
    void put(char c) {
        if (size_ == out_.size()) {
            overflowed_ = true;
            return;
        }
        out_[size_++] = c;
    }
    std::span<char> out_;
    std::size_t size_ = 0;
    bool overflowed_ = false;
};

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Days since 1970-01-01 to the proleptic Gregorian date (H. Hinnant's algorithm).
CivilDate civil_from_days(std::int64_t days) {
    // Moves day 0 from 1970-01-01 to 0000-03-01. Counting years from March puts the leap day at
    // the end of a year, where it does not shift the months.
    days += 719'468;
    // Integer division truncates towards zero, so a negative count is lowered first to round down;
    // day_of_era then stays within 0 to 146'096.
    const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
    const auto day_of_era = static_cast<std::uint64_t>(days - era * 146'097);
    const std::uint64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
    const std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::uint64_t shifted_month = (5 * day_of_year + 2) / 153;
    const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    // January and February belong to the counted year that began the March before, hence the 1.
    // For 1970-01-01 the era is 4, year_of_era 369 and shifted_month 10, so month is 1 and the
    // year 369 + 1600 + 1 = 1970.
    const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

// The index is shared by fatal_signals and previous_actions. A signal not in the table gives the
// table's size, which callers must check before indexing.
std::size_t slot_of(int signal) {
    for (std::size_t i = 0; i < fatal_signals.size(); ++i) {
        if (fatal_signals[i].number == signal) return i;
    }
    return fatal_signals.size();
}

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        // An interrupted write is tried again and a partial one goes on after the bytes already
        // taken; any other failure gives up, as there is nowhere to report it.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

bool is_function(const struct sigaction& action) {
    // SA_SIGINFO decides which of the two handler members is in use, so the flag is checked before
    // either is read.
    if ((action.sa_flags & SA_SIGINFO) != 0) return action.sa_sigaction != nullptr;
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

void on_fatal_signal(int signal, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    if (const int fd = crash_fd.load(std::memory_order_acquire); fd >= 0) {
        struct timespec now {};
        (void)::clock_gettime(CLOCK_REALTIME, &now);
        std::array<char, 160> line{};
        const std::size_t size =
            format_fatal_signal_line(signal, now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec / 1000), line);
        write_all(fd, line.data(), size);
    }

    // Then what would have happened without us: the earlier handler, else the default action.
    // The signal is blocked while this runs, so the raise below takes effect on return, for a
    // fault and for a sent signal alike.
    const std::size_t slot = slot_of(signal);
    if (slot < previous_actions.size()) {
        // The earlier action goes back in before its function is called, so that function runs
        // with its own registration in force instead of ours.
        const struct sigaction& before = previous_actions[slot];
        (void)::sigaction(signal, &before, nullptr);
        if (is_function(before)) {
            if ((before.sa_flags & SA_SIGINFO) != 0) {
                before.sa_sigaction(signal, info, context);
            } else {
                before.sa_handler(signal);
            }
        }
    }
    // Reached when there was no earlier function or when it returned. Setting the default action
    // first keeps the raise from entering a handler again.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    (void)::sigaction(signal, &fallback, nullptr);
    (void)::raise(signal);
    errno = saved_errno;
}

}  // namespace

std::size_t format_fatal_signal_line(int signal, std::int64_t seconds, std::uint32_t micros, std::span<char> out) {
    constexpr std::int64_t seconds_per_day = 86'400;
    std::int64_t days = seconds / seconds_per_day;
    std::int64_t of_day = seconds % seconds_per_day;
    // The remainder has the sign of the dividend: second -1 gives day 0 and -1, corrected here to
    // day -1 and 86'399, which is 1969-12-31T23:59:59.
    if (of_day < 0) {
        of_day += seconds_per_day;
        --days;
    }
    const CivilDate date = civil_from_days(days);
    const auto second = static_cast<std::uint64_t>(of_day);

    LineBuffer line(out);
    if (date.year >= 0 && date.year <= 9999) {
        line.digits(static_cast<std::uint64_t>(date.year), 4);
    } else {
        line.number(date.year);
    }
    line.text("-");
    line.digits(date.month, 2);
    line.text("-");
    line.digits(date.day, 2);
    line.text("T");
    line.digits(second / 3600, 2);
    line.text(":");
    line.digits(second / 60 % 60, 2);
    line.text(":");
    line.digits(second % 60, 2);
    line.text(".");
    line.digits(micros % 1'000'000, 6);
    line.text("Z  ERROR ");
    line.text(fatal_signal_target);
    line.text(": ");
    line.text(fatal_signal_message);
    line.text(" signal=");
    const std::size_t slot = slot_of(signal);
    if (slot < fatal_signals.size()) {
        line.text(fatal_signals[slot].name);
    } else {
        line.number(signal);
    }
    line.text("\n");
    return line.size();
}

void follow_log_file_for_fatal_signals(int log_fd) {
    std::lock_guard lock(follow_mutex);
    const int current = crash_fd.load(std::memory_order_acquire);
    if (current < 0) {
        const int duplicate = ::fcntl(log_fd, F_DUPFD_CLOEXEC, 0);
        // If the duplicate could not be made, crash_fd stays -1, the handler writes no line, and
        // the next call tries again.
        if (duplicate >= 0) crash_fd.store(duplicate, std::memory_order_release);
        return;
    }
    // Swapped in one step: a handler running meanwhile writes to the old file or the new one.
    (void)::dup3(log_fd, current, O_CLOEXEC);
}

void install_fatal_signal_handlers() {
    std::call_once(installed, [] {
        for (std::size_t i = 0; i < fatal_signals.size(); ++i) {
            (void)::sigaction(fatal_signals[i].number, nullptr, &previous_actions[i]);
        }
        for (const auto& fatal : fatal_signals) {
            struct sigaction action {};
            action.sa_sigaction = on_fatal_signal;
            sigemptyset(&action.sa_mask);
            // SA_ONSTACK: a stack overflow can still be reported where an alternate stack exists.
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            (void)::sigaction(fatal.number, &action, nullptr);
        }
    });
}

}  // namespace qlmr::logging
