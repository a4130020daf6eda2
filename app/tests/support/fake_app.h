// An application handle for tests: a given data directory (or a resolution failure), the
// built-in configuration unless replaced, emitted events kept in order, an opener that records
// what it was asked to open, and a task pool of its own.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_shell/app_handle.h"
#include "lib/shell_config.h"

namespace qlmr::testing {

class FakeApp : public app_shell::AppHandle {
public:
    struct Emitted {
        std::string name;
        std::string payload;
    };

    explicit FakeApp(std::optional<std::filesystem::path> data_dir,
                     app_shell::ShellConfig config = builtin_shell_config())
        : data_dir_(std::move(data_dir)), config_(std::move(config)) {}

    [[nodiscard]] const app_shell::ShellConfig& config() const override { return config_; }

    // Without a directory this returns the error, so a test passes std::nullopt to exercise that
    // path; an empty path still counts as a directory.
    [[nodiscard]] std::expected<std::filesystem::path, std::string> app_data_dir() const override {
        if (!data_dir_) return std::unexpected(std::string("no home directory could be determined"));
        return *data_dir_;
    }

    // Both views are copied into owned strings, so a record does not depend on the caller's
    // buffers.
    std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) const override {
        std::lock_guard lock(mutex_);
        emitted_.push_back(Emitted{std::string(event), std::string(payload_json)});
        return {};
    }

    // The path is recorded before the error is checked, so a refused open still shows up in
    // opened().
    [[nodiscard]] std::expected<void, std::string> open_path(const std::filesystem::path& path) const override {
        std::lock_guard lock(mutex_);
        opened_.push_back(path);
        if (open_error_) return std::unexpected(*open_error_);
        return {};
    }

    [[nodiscard]] runtime::BlockingPool& tasks() const override { return tasks_; }

    void fail_opens_with(std::string error) { open_error_ = std::move(error); }

    // Returns a copy made under the lock, so the caller can walk it while other threads go on
    // emitting.
    [[nodiscard]] std::vector<Emitted> emitted() const {
        std::lock_guard lock(mutex_);
        return emitted_;
    }
    [[nodiscard]] std::vector<std::filesystem::path> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }

private:
    std::optional<std::filesystem::path> data_dir_;
    app_shell::ShellConfig config_;
    std::optional<std::string> open_error_;
    mutable std::mutex mutex_;
    mutable std::vector<Emitted> emitted_;
    mutable std::vector<std::filesystem::path> opened_;
    // Declared last and so destroyed first, while the mutex and the lists still exist.
    mutable runtime::BlockingPool tasks_{32};
};

}  // namespace qlmr::testing
