// The backend's view of a shell that has no window, for the benchmarks that start the real
// backend in process on a data folder of their own.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "app_shell/app_handle.h"
#include "lib/shell_config.h"
#include "runtime/executor.h"

class BenchApp : public app_shell::AppHandle {
public:
    explicit BenchApp(std::filesystem::path dir) : dir_(std::move(dir)) {}
    [[nodiscard]] const app_shell::ShellConfig& config() const override { return qlmr::builtin_shell_config(); }
    [[nodiscard]] std::expected<std::filesystem::path, std::string> app_data_dir() const override { return dir_; }
    std::expected<void, std::string> emit(std::string_view, std::string_view) const override { return {}; }
    [[nodiscard]] std::expected<void, std::string> open_path(const std::filesystem::path&) const override { return {}; }
    [[nodiscard]] runtime::BlockingPool& tasks() const override { return tasks_; }

private:
    std::filesystem::path dir_;
    mutable runtime::BlockingPool tasks_{4};
};
