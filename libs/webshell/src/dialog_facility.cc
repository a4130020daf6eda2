/*
 * Offers native dialogs to the page as four commands: message, confirm, open and save. A handler
 * reads the JSON arguments into a dialog description and answers with an error if they do not fit.
 * Otherwise it passes the description to the Desktop and returns, and the reply is sent from the
 * callback once the user has answered. The page script replaces `alert` and `confirm` with calls
 * to the first two commands.
 */
#include <utility>

#include "facility_args.h"
#include "jsonio/writer.h"
#include "result/try.h"
#include "webshell/facilities.h"

namespace webshell {

namespace {

// alert() shows a native message; confirm() asks natively and returns a promise of the answer,
// since the answer arrives after the dialog closes.
constexpr std::string_view dialog_script = R"JS((function () {
  function text(message) { return message === undefined ? "" : String(message); }
  window.alert = function (message) {
    window.__QLMR__.invoke("plugin:dialog|message", { message: text(message) });
  };
  window.confirm = function (message) {
    return window.__QLMR__.invoke("plugin:dialog|confirm", { message: text(message) });
  };
})();
)JS";

// An absent or unknown kind is shown as information and is not an error.
MessageKind kind_of(const std::optional<std::string>& kind) {
    if (kind == "warning") return MessageKind::Warning;
    if (kind == "error") return MessageKind::Error;
    return MessageKind::Info;
}

// Only `message` is required. Labels and refresh stay empty because the page cannot set them
// through these commands.
std::expected<MessageDialog, std::string> read_message(std::string_view command, const jsonio::Value& arguments,
                                                       bool confirm) {
    QLMR_TRY(message, args::required_string(command, arguments, "message"));
    QLMR_TRY(title, args::optional_string(command, arguments, "title"));
    QLMR_TRY(kind, args::optional_string(command, arguments, "kind"));
    return MessageDialog{.title = title.value_or(""),
                         .message = std::move(message),
                         .kind = kind_of(kind),
                         .confirm = confirm,
                         .confirm_label = {},
                         .decline_label = {},
                         .refresh = {}};
}

// "filters": [{"name": "PDF", "extensions": ["pdf"]}, …]
std::expected<std::vector<FileFilter>, std::string> read_filters(std::string_view command,
                                                                 const jsonio::Value& arguments) {
    std::vector<FileFilter> out;
    const auto* filters = args::find(arguments, "filters");
    // No filters, or null, is a valid request and gives an empty list.
    if (filters == nullptr) return out;
    // One wrong entry refuses the whole list, with the same error for each fault, so the page is
    // pointed to `filters` and not to the entry.
    const auto bad = [&] {
        return std::unexpected(args::argument_error(command, "filters", "expected a list of names and extensions"));
    };
    if (filters->kind() != jsonio::Value::Kind::Array) return bad();
    for (const auto& item : filters->items()) {
        if (!item.is_object()) return bad();
        auto name = args::optional_string(command, item, "name");
        const auto* extensions = args::find(item, "extensions");
        // `name` may be left out, but `extensions` must be there as an array, even an empty one. A
        // name that is not a string also ends here, and its own error is replaced by the one about
        // `filters`.
        if (!name || extensions == nullptr || extensions->kind() != jsonio::Value::Kind::Array) return bad();
        FileFilter filter{.name = name->value_or(""), .extensions = {}};
        for (const auto& extension : extensions->items()) {
            if (extension.kind() != jsonio::Value::Kind::String) return bad();
            filter.extensions.push_back(extension.text());
        }
        out.push_back(std::move(filter));
    }
    return out;
}

std::expected<FileDialog, std::string> read_file_dialog(std::string_view command, const jsonio::Value& arguments,
                                                        bool save) {
    FileDialog dialog;
    dialog.save = save;
    // For a save dialog these two keys are not read at all, so even a value of the wrong type is
    // ignored and the defaults of FileDialog stand.
    if (!save) {
        QLMR_TRY(directory, args::optional_bool(command, arguments, "directory"));
        QLMR_TRY(multiple, args::optional_bool(command, arguments, "multiple"));
        dialog.directory = directory;
        dialog.multiple = multiple;
    }
    QLMR_TRY(title, args::optional_string(command, arguments, "title"));
    QLMR_TRY(default_path, args::optional_string(command, arguments, "defaultPath"));
    QLMR_TRY(filters, read_filters(command, arguments));
    dialog.title = title.value_or("");
    dialog.default_path = default_path.value_or("");
    dialog.filters = std::move(filters);
    return dialog;
}

// The shape of the answer follows the request and not the number chosen: one file "/a" gives
// ["/a"] with `multiple` and "/a" without it. A cancelled dialog gives null in both cases.
std::string paths_json(const ChosenPaths& paths, bool multiple) {
    jsonio::Writer w;
    if (!paths || paths->empty()) {
        w.null();
    } else if (multiple) {
        w.begin_array();
        for (const auto& path : *paths) w.string(path);
        w.end_array();
    } else {
        w.string(paths->front());
    }
    return w.take();
}

// The handler keeps only a view of `command`, so the text must outlive it; dialog_facility passes
// string literals.
FacilityHandler message_command(std::string_view command, bool confirm) {
    return [command, confirm](Desktop& desktop, const jsonio::Value& arguments, const Reply& reply) {
        auto dialog = read_message(command, arguments, confirm);
        if (!dialog) return reply.error(dialog.error());
        // `reply` is captured by copy because the dialog is answered after this handler has
        // returned.
        desktop.show_message(std::move(*dialog), [reply, confirm](bool confirmed) {
            // The reply takes JSON text: a confirm gives true or false, and a plain message gives
            // null once it is closed.
            reply.ok(confirm ? (confirmed ? "true" : "false") : "null");
        });
    };
}

FacilityHandler file_command(std::string_view command, bool save) {
    return [command, save](Desktop& desktop, const jsonio::Value& arguments, const Reply& reply) {
        auto dialog = read_file_dialog(command, arguments, save);
        if (!dialog) return reply.error(dialog.error());
        // Read before the move below, which gives the dialog away, since the callback still needs
        // it.
        const bool multiple = dialog->multiple;
        desktop.choose_files(std::move(*dialog),
                             [reply, multiple](ChosenPaths paths) { reply.ok(paths_json(paths, multiple)); });
    };
}

}  // namespace

// The short names are what a command is looked up by after the bar; the full ones appear in
// argument errors. The names used in the page script must match them.
Facility dialog_facility() {
    return Facility{
        .name = "dialog",
        .page_script = std::string(dialog_script),
        .commands = {{"message", message_command("plugin:dialog|message", false)},
                     {"confirm", message_command("plugin:dialog|confirm", true)},
                     {"open", file_command("plugin:dialog|open", false)},
                     {"save", file_command("plugin:dialog|save", true)}},
    };
}

}  // namespace webshell
