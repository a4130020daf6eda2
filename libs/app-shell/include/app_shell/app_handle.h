// What the backend sees of the desktop shell it runs in: the application data directory,
// the built-in configuration, event emission to the page, the desktop opener, and the task
// runtime on which command bodies run. The window shell and the headless driver each provide
// one; tests provide their own.
//
// Implementations are shared by every command task at once and must be thread-safe.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "jsonio/value.h"
#include "runtime/executor.h"

namespace app_shell {

// The built-in configuration, as far as the backend reads it.
struct ShellConfig {
    std::string product_name;
    std::string version;     // semantic-version text
    std::string identifier;  // reverse-domain name: names the data folder and secret-store entries
    std::string description;
    // The facility configuration, keyed by facility: {"updater": {"endpoints": [...], "pubkey": "..."}}.
    jsonio::Value plugins;
};

class AppHandle {
public:
    virtual ~AppHandle() = default;

    [[nodiscard]] virtual const ShellConfig& config() const = 0;

    // The per-user data folder of the application; an error text when it cannot be determined.
    [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> app_data_dir() const = 0;

    // Delivers one event to every page listening for its name; the payload is compact JSON.
    // An error text when the shell could not deliver it (callers may ignore it).
    virtual std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) const = 0;

    // Opens a path with the desktop's default handler, detached; does not wait for it.
    [[nodiscard]] virtual std::expected<void, std::string> open_path(const std::filesystem::path& path) const = 0;

    // Where command bodies and other asynchronous tasks run.
    [[nodiscard]] virtual runtime::BlockingPool& tasks() const = 0;
};

}  // namespace app_shell
