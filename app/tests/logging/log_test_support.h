// Small helpers for the logging tests: a settable clock, a temporary folder and file reading.
#pragma once

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "datetime/instant.h"
#include "support/temp_dir.h"

namespace qlmr::logging::testing {

// Safe to set from the test while the writer thread reads it.
class SettableClock final : public datetime::Clock {
public:
    explicit SettableClock(datetime::Instant at) { set(at); }
    void set(datetime::Instant at) {
        seconds_.store(at.seconds());
        nanos_.store(at.nanos());
    }
    [[nodiscard]] datetime::Instant now() const override { return {seconds_.load(), nanos_.load()}; }

private:
    std::atomic<std::int64_t> seconds_{0};
    std::atomic<std::uint32_t> nanos_{0};
};

using TempDir = qlmr::testing::TempDir;

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Everything written to a stream opened with tmpfile().
inline std::string read_stream(std::FILE* stream) {
    std::fflush(stream);
    std::rewind(stream);
    std::string text;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, n);
    return text;
}

}  // namespace qlmr::logging::testing
