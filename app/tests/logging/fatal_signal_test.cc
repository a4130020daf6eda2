#include "logging/fatal_signal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "datetime/instant.h"
#include "log_test_support.h"
#include "logging/logging.h"
#include "runtime/signal_stack.h"

namespace qlmr::logging {
namespace {

using test_support::ScratchDir;
using test_support::SettableClock;
using testing::read_file;

std::string line_for(int signal, std::int64_t seconds, std::uint32_t micros) {
    std::array<char, 160> buffer{};
    const std::size_t size = format_fatal_signal_line(signal, seconds, micros, buffer);
    return {buffer.data(), size};
}

TEST(FatalSignalLine, IsALogRecordWithTheUtcTimeAndTheSignalsName) {
    struct Case {
        datetime::Instant at;
        int signal;
        std::string_view expected;
    };
    const std::array<Case, 5> cases{{
        {datetime::Instant::from_civil(2026, 3, 7, 8, 30, 0, 123'456'000), SIGSEGV,
         "2026-03-07T08:30:00.123456Z  ERROR qlmr_logging: the process ended on a fatal signal signal=SIGSEGV\n"},
        {datetime::Instant::from_civil(2024, 2, 29, 23, 59, 59), SIGABRT,
         "2024-02-29T23:59:59.000000Z  ERROR qlmr_logging: the process ended on a fatal signal signal=SIGABRT\n"},
        {datetime::Instant::from_civil(2000, 3, 1, 0, 0, 0), SIGBUS,
         "2000-03-01T00:00:00.000000Z  ERROR qlmr_logging: the process ended on a fatal signal signal=SIGBUS\n"},
        {datetime::Instant::from_civil(1969, 12, 31, 23, 0, 1), SIGFPE,
         "1969-12-31T23:00:01.000000Z  ERROR qlmr_logging: the process ended on a fatal signal signal=SIGFPE\n"},
        {datetime::Instant::from_civil(2100, 12, 31, 12, 0, 0), SIGILL,
         "2100-12-31T12:00:00.000000Z  ERROR qlmr_logging: the process ended on a fatal signal signal=SIGILL\n"},
    }};
    for (const auto& c : cases) {
        EXPECT_EQ(line_for(c.signal, c.at.seconds(), c.at.nanos() / 1000), c.expected);
    }
    // A buffer too small for the line gets nothing rather than half a record.
    std::array<char, 20> small{};
    EXPECT_EQ(format_fatal_signal_line(SIGSEGV, 0, 0, small), 0u);
}

// Each way of dying, in a child process of its own: the real fault where the test can make one.
void die_by(int signal) {
    switch (signal) {
        case SIGSEGV: {
            // Unmapped, and not null, which the undefined-behaviour checks would catch first.
            static volatile std::uintptr_t nowhere = 16;
            *reinterpret_cast<volatile int*>(nowhere) = 1;
            break;
        }
        case SIGABRT: std::abort();
        case SIGILL: __builtin_trap();
        default: break;
    }
    (void)::raise(signal);
}

// The child installs the process-wide logging into `logs`, as the programs do, and dies.
// Whatever the test build put there before (a sanitizer's handler) gives way to the default.
[[noreturn]] void install_and_die(const std::filesystem::path& logs, int signal) {
    for (const int s : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) (void)::signal(s, SIG_DFL);
    if (!install(Options{.logs_dir = logs, .console = nullptr})) std::_Exit(3);
    log(Level::Info, "qlmr_lib", "about to fail");
    flush();
    die_by(signal);
    std::_Exit(4);
}

std::string day_file_of(const std::filesystem::path& logs) {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(logs)) text += read_file(entry.path());
    return text;
}

TEST(FatalSignal, WritesOneLineToTheDaysLogAndEndsByTheSameSignal) {
    GTEST_FLAG_SET(death_test_style, "fast");
    for (const auto& [signal, name] :
         {std::pair{SIGSEGV, "SIGSEGV"}, std::pair{SIGBUS, "SIGBUS"}, std::pair{SIGABRT, "SIGABRT"},
          std::pair{SIGFPE, "SIGFPE"}, std::pair{SIGILL, "SIGILL"}}) {
        ScratchDir temp;
        const auto logs = temp.path() / "logs";
        EXPECT_EXIT(install_and_die(logs, signal), ::testing::KilledBySignal(signal), "") << name;
        const std::string text = day_file_of(logs);
        const std::string tail = std::string(": the process ended on a fatal signal signal=") + name + "\n";
        EXPECT_NE(text.find("INFO qlmr_lib: about to fail\n"), std::string::npos) << text;
        ASSERT_TRUE(text.ends_with(tail)) << text;
        EXPECT_EQ(text.find(tail), text.rfind(tail)) << "more than one line: " << text;
        EXPECT_NE(text.find("Z  ERROR qlmr_logging: "), std::string::npos) << text;
    }
}

// Never true: it keeps the recursion below from being seen as endless, or folded into a loop.
volatile bool stop_recursing = false;

std::size_t recurse(std::size_t depth) {
    volatile char frame[512] = {};
    frame[depth % sizeof frame] = static_cast<char>(depth);
    if (stop_recursing) return depth;
    return recurse(depth + 1) + static_cast<std::size_t>(frame[0]);
}

// A thread whose stack runs out still gets its line written, on the stack each thread of the
// program sets up first (whatever stack a sanitizer gave it is taken away beforehand).
TEST(FatalSignal, AStackOverflowOnAThreadOfOursWritesTheLineToo) {
    GTEST_FLAG_SET(death_test_style, "fast");
    ScratchDir temp;
    const auto logs = temp.path() / "logs";
    EXPECT_EXIT(
        {
            (void)::signal(SIGSEGV, SIG_DFL);
            if (!install(Options{.logs_dir = logs, .console = nullptr})) std::_Exit(3);
            std::thread([] {
                stack_t off{};
                off.ss_flags = SS_DISABLE;
                (void)::sigaltstack(&off, nullptr);
                runtime::ensure_signal_stack();
                (void)recurse(0);
            }).join();
            std::_Exit(4);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_TRUE(day_file_of(logs).ends_with("signal=SIGSEGV\n")) << day_file_of(logs);
}

// The line goes to the file the writer has moved on to, not to the one open at install.
TEST(FatalSignal, FollowsTheWriterToTheNextDaysFile) {
    GTEST_FLAG_SET(death_test_style, "fast");
    ScratchDir temp;
    const auto logs = temp.path() / "logs";
    SettableClock clock(datetime::Instant::from_civil(2026, 3, 7, 23, 59, 0));
    EXPECT_EXIT(
        {
            (void)::signal(SIGABRT, SIG_DFL);
            if (!install(Options{.logs_dir = logs, .console = nullptr, .clock = &clock})) std::_Exit(3);
            log(Level::Info, "qlmr_lib", "late on the seventh");
            flush();
            clock.set(datetime::Instant::from_civil(2026, 3, 8, 0, 0, 1));
            log(Level::Info, "qlmr_lib", "early on the eighth");
            flush();
            std::abort();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    const std::string seventh = read_file(logs / "quillmere.2026-03-07.log");
    const std::string eighth = read_file(logs / "quillmere.2026-03-08.log");
    EXPECT_EQ(seventh.find("fatal signal"), std::string::npos) << seventh;
    EXPECT_NE(eighth.find("early on the eighth"), std::string::npos) << eighth;
    EXPECT_TRUE(eighth.ends_with("signal=SIGABRT\n")) << eighth;
}

// A handler that was there before (a sanitizer's report) still runs after the line is written.
int previous_handler_ran_fd = -1;
void previous_handler(int) {
    (void)::write(previous_handler_ran_fd, "previous\n", 9);
    ::_exit(42);
}

TEST(FatalSignal, HandsTheSignalOnToTheHandlerInstalledBefore) {
    GTEST_FLAG_SET(death_test_style, "fast");
    ScratchDir temp;
    const auto logs = temp.path() / "logs";
    const auto marker = temp.path() / "marker";
    EXPECT_EXIT(
        {
            previous_handler_ran_fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            (void)::signal(SIGSEGV, previous_handler);
            if (!install(Options{.logs_dir = logs, .console = nullptr})) std::_Exit(3);
            die_by(SIGSEGV);
            std::_Exit(4);
        },
        ::testing::ExitedWithCode(42), "");
    EXPECT_EQ(read_file(marker), "previous\n");
    EXPECT_TRUE(day_file_of(logs).ends_with("signal=SIGSEGV\n")) << day_file_of(logs);
}

}  // namespace
}  // namespace qlmr::logging
