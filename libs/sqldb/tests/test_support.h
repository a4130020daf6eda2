// Helpers shared by the sqldb tests.
#pragma once

#include <cstdlib>
#include <expected>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sqldb/error.h"

namespace sqldb_test {

// The value of a call that must succeed. Throwing lets GoogleTest stop the test and show the
// database's message; only for the test's own thread.
template <typename T>
T ok(std::expected<T, sqldb::Error> result) {
    if (!result) throw std::runtime_error(message(result.error()));
    return std::move(*result);
}

inline void ok(std::expected<void, sqldb::Error> result) {
    if (!result) throw std::runtime_error(message(result.error()));
}

// A fresh directory removed with everything in it when the test ends.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "sqldb-test.XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch directory");
        path_ = pattern;
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    // "sqlite://" address of a file in the directory.
    [[nodiscard]] std::string address(std::string_view name, std::string_view suffix = "?mode=rwc") const {
        return "sqlite://" + (path_ / name).string() + std::string(suffix);
    }

private:
    std::filesystem::path path_;
};

}  // namespace sqldb_test
