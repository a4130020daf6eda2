// The desktop program's application handle: the backend's view of the window shell. Events go
// to the shell, paths to the desktop's opener, tasks to a blocking pool of 256 threads.
//
// Thread-safe, like every AppHandle.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app_shell/app_handle.h"
#include "runtime/executor.h"

namespace qlmr::desktop {

// $XDG_DATA_HOME (when absolute) or $HOME/.local/share, joined with the identifier; an error
// when neither names a folder.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resolve_data_dir(
    std::optional<std::string_view> xdg_data_home, std::optional<std::string_view> home, std::string_view identifier);

using EmitSink = std::function<std::expected<void, std::string>(std::string_view event, std::string_view payload)>;

class DesktopApp final : public app_shell::AppHandle {
public:
    explicit DesktopApp(EmitSink emit);

    [[nodiscard]] const app_shell::ShellConfig& config() const override;
    [[nodiscard]] std::expected<std::filesystem::path, std::string> app_data_dir() const override;
    std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) const override;
    [[nodiscard]] std::expected<void, std::string> open_path(const std::filesystem::path& path) const override;
    [[nodiscard]] runtime::BlockingPool& tasks() const override { return tasks_; }

private:
    EmitSink emit_;
    mutable runtime::BlockingPool tasks_{256};
};

}  // namespace qlmr::desktop
