// The shell's facilities as data: each has a page-visible name, an optional page script and
// the list of commands the main window may call, "plugin:<facility>|<command>". A command
// that no list names is refused, so the lists are the window's grants.
//
// Facilities reach the desktop only through `Desktop`, which the shell implements over GTK
// and tests replace. Handlers run on the shell's main thread and must not block it; a Reply
// may be answered later from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jsonio/value.h"
#include "webshell/reply.h"

namespace webshell {

enum class MessageKind { Info, Warning, Error };

struct MessageDialog {
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::Info;
    bool confirm = false;  // OK and Cancel instead of a single OK
    // The two buttons' words when they say more than OK and Cancel; declining is the default.
    std::string confirm_label;
    std::string decline_label;
    // Asked again about twice a second while the dialog is open, so that it follows what it
    // tells of; an empty answer keeps the message shown.
    std::function<std::optional<std::string>()> refresh;
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

struct FileDialog {
    bool save = false;
    bool directory = false;
    bool multiple = false;
    std::string title;
    std::string default_path;  // a folder, or for save a file name or path
    std::vector<FileFilter> filters;
};

using ChosenPaths = std::optional<std::vector<std::string>>;  // none: cancelled

class Desktop {
public:
    virtual ~Desktop() = default;
    [[nodiscard]] virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
    [[nodiscard]] virtual std::expected<void, std::string> reveal_item(const std::filesystem::path& path) = 0;
    // Both return at once; `done` runs on the main thread once the user has answered.
    virtual void show_message(MessageDialog dialog, std::move_only_function<void(bool confirmed)> done) = 0;
    virtual void choose_files(FileDialog dialog, std::move_only_function<void(ChosenPaths)> done) = 0;
    // Starts the program anew and ends this process; returns only on failure.
    [[nodiscard]] virtual std::expected<void, std::string> restart() = 0;
    // Runs blocking work on a thread other than the main thread.
    virtual void run_blocking(std::move_only_function<void()> work) = 0;
};

using FacilityHandler = std::function<void(Desktop& desktop, const jsonio::Value& args, const Reply& reply)>;

struct FacilityCommand {
    std::string_view name;
    FacilityHandler handler;
};

struct Facility {
    std::string_view name;
    std::string page_script;  // empty: none
    std::vector<FacilityCommand> commands;
};

inline constexpr std::string_view facility_prefix = "plugin:";

// The granted command named by "plugin:<facility>|<command>", or the refusal text.
[[nodiscard]] std::expected<const FacilityCommand*, std::string> find_facility_command(
    std::span<const Facility> facilities, std::string_view command);

// "open_url" (addresses within the opener scope only) and "reveal_item_in_dir"; its page
// script sends the links a user opens in a new window to "open_url".
[[nodiscard]] Facility opener_facility();
// "message", "confirm", "open" and "save"; its page script replaces alert and confirm.
[[nodiscard]] Facility dialog_facility();
// "restart" only: the page may not end the program.
[[nodiscard]] Facility process_facility();

}  // namespace webshell
