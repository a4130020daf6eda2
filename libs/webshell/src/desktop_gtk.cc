/*
 * Implements the desktop services with GTK 3 and GIO: message dialogs, file choosers and showing
 * an item in the file manager. The rest, such as opening addresses and restarting, is passed on to
 * the hooks given at construction. The dialog and reveal methods must be called on the main thread
 * and return before the user or the file manager has answered. Their results arrive later through
 * callbacks kept on the heap, each freed by the handler or notifier that GLib runs last for it.
 */
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "gtk_parts.h"
#include "webshell/main_thread.h"

namespace webshell::gtk {

namespace {

// Info leaves the switch to share the final return, which also covers a value outside the enum.
GtkMessageType message_type(MessageKind kind) {
    switch (kind) {
        case MessageKind::Warning: return GTK_MESSAGE_WARNING;
        case MessageKind::Error: return GTK_MESSAGE_ERROR;
        case MessageKind::Info: break;
    }
    return GTK_MESSAGE_INFO;
}

// GLib hands a callback only one pointer, so a function object is boxed in this and passed as that
// pointer. Whoever receives it must delete it with the same `Fn`.
template <class Fn>
struct Callback {
    Fn fn;
};

class GtkDesktop final : public Desktop {
public:
    explicit GtkDesktop(DesktopHooks hooks) : hooks_(std::move(hooks)) {}

    std::expected<void, std::string> open_url(std::string_view url) override { return hooks_.open_url(url); }

    // Only a missing item is reported as an error. After that the call returns success without
    // waiting for the file manager, and the outcome of the fallback is dropped.
    std::expected<void, std::string> reveal_item(const std::filesystem::path& path) override {
        expect_main_thread();
        struct stat info {};
        // stat follows symbolic links, so a link whose target is gone counts as missing.
        if (::stat(path.c_str(), &info) != 0) return std::unexpected(std::string("the item to reveal does not exist"));
        // The file manager's own call selects the item; without one, its folder is opened.
        GFile* file = g_file_new_for_path(path.c_str());
        gchar* uri = g_file_get_uri(file);
        g_object_unref(file);
        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&uris, "s", uri);
        g_free(uri);
        // Holds copies of the hook and the path, because the answer comes after this method has
        // returned.
        auto* fallback = new Callback<std::function<void()>>{
            [open_path = hooks_.open_path, path] { (void)open_path(path.parent_path()); }};
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (bus == nullptr) {
            fallback->fn();
            delete fallback;
            // g_variant_new would have consumed the builder; on this path it is not reached, so
            // the builder must be cleared by hand.
            g_variant_builder_clear(&uris);
            return {};
        }
        // The arguments are an array of strings and one more string, the startup id, left empty
        // here. The call fails after 5000 ms without an answer, which leads to the fallback as
        // other errors do.
        g_dbus_connection_call(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                auto* callback = static_cast<Callback<std::function<void()>>*>(data);
                GError* error = nullptr;
                GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (answer != nullptr) g_variant_unref(answer);
                // With no such service on the bus, or after a timeout, the parent folder is opened
                // instead.
                if (error != nullptr) {
                    g_error_free(error);
                    callback->fn();
                }
                delete callback;
            },
            fallback);
        // The pending call keeps its own reference to the connection, so this one can go now.
        g_object_unref(bus);
        return {};
    }

    // `done` is called once: by the response handler with the user's answer, or by the closure's
    // notifier with false if the dialog goes without one.
    void show_message(MessageDialog dialog, std::move_only_function<void(bool)> done) override {
        expect_main_thread();
        // Custom labels need a confirm dialog and both texts. With either one empty, the stock OK
        // and Cancel buttons are used.
        const bool labelled = dialog.confirm && !dialog.confirm_label.empty() && !dialog.decline_label.empty();
        // The message is passed as an argument to "%s", so a percent sign in it is shown and not
        // read as a format.
        GtkWidget* widget = gtk_message_dialog_new(
            hooks_.parent(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
            message_type(dialog.kind),
            labelled         ? GTK_BUTTONS_NONE
            : dialog.confirm ? GTK_BUTTONS_OK_CANCEL
                             : GTK_BUTTONS_OK,
            "%s", dialog.message.c_str());
        if (labelled) {
            // The same response ids as the stock buttons, so the handler has one test for both
            // kinds of dialog.
            gtk_dialog_add_buttons(GTK_DIALOG(widget), dialog.decline_label.c_str(), GTK_RESPONSE_CANCEL,
                                   dialog.confirm_label.c_str(), GTK_RESPONSE_OK, nullptr);
            // Pressing Enter declines unless the user moves to the other button.
            gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
        }
        if (!dialog.title.empty()) gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
        if (dialog.refresh) follow(widget, std::move(dialog.refresh));
        auto* callback = new Callback<std::move_only_function<void(bool)>>{std::move(done)};
        g_signal_connect_data(
            widget, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                auto* cb = static_cast<Callback<std::move_only_function<void(bool)>>*>(data);
                // Taken out and cleared before the widget is destroyed, since that can release the
                // closure and its data. The empty `fn` stops the notifier from answering a second
                // time, and `cb` must not be touched after the destroy.
                auto fn = std::move(cb->fn);
                cb->fn = nullptr;
                gtk_widget_destroy(GTK_WIDGET(self));
                if (fn) fn(response == GTK_RESPONSE_OK);
            }),
            callback,
            +[](gpointer data, GClosure*) {
                auto* cb = static_cast<Callback<std::move_only_function<void(bool)>>*>(data);
                // Destroyed without an answer (the window went away): count it as declined.
                if (cb->fn) cb->fn(false);
                // The box is freed here for both outcomes, so the response handler must not delete
                // it.
                delete cb;
            },
            G_CONNECT_DEFAULT);
        gtk_widget_show(widget);
    }

    void choose_files(FileDialog dialog, std::move_only_function<void(ChosenPaths)> done) override {
        expect_main_thread();
        // `save` wins over `directory` when both are set.
        const GtkFileChooserAction action = dialog.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                            : dialog.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                               : GTK_FILE_CHOOSER_ACTION_OPEN;
        GtkFileChooserNative* native = gtk_file_chooser_native_new(
            dialog.title.empty() ? nullptr : dialog.title.c_str(), hooks_.parent(), action, nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
        // GTK does not allow several selections in a save dialog.
        gtk_file_chooser_set_select_multiple(chooser, dialog.multiple && !dialog.save);
        if (dialog.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        set_default_path(chooser, dialog);
        for (const auto& filter : dialog.filters) {
            GtkFileFilter* f = gtk_file_filter_new();
            if (!filter.name.empty()) gtk_file_filter_set_name(f, filter.name.c_str());
            for (const auto& extension : filter.extensions) {
                // "pdf" becomes the pattern "*.pdf", while "*" alone stays as it is and matches
                // every file.
                gtk_file_filter_add_pattern(f, extension == "*" ? "*" : ("*." + extension).c_str());
            }
            gtk_file_chooser_add_filter(chooser, f);  // takes the floating reference
        }
        auto* callback = new Callback<std::move_only_function<void(ChosenPaths)>>{std::move(done)};
        g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* self, gint response, gpointer data) {
                             auto* cb = static_cast<Callback<std::move_only_function<void(ChosenPaths)>>*>(data);
                             // Stays without a value unless the user accepts, which is how `done`
                             // tells a cancelled dialog from a choice.
                             ChosenPaths paths;
                             if (response == GTK_RESPONSE_ACCEPT) {
                                 paths.emplace();
                                 GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(self));
                                 for (GSList* n = names; n != nullptr; n = n->next) {
                                     paths->emplace_back(static_cast<const char*>(n->data));
                                 }
                                 // The list and each name in it belong to the caller.
                                 g_slist_free_full(names, g_free);
                             }
                             cb->fn(std::move(paths));
                             delete cb;
                             // Drops the reference from gtk_file_chooser_native_new. A native
                             // dialog is no widget, so its parent window does not free it.
                             g_object_unref(self);
                         }),
                         callback);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
    }

    std::expected<void, std::string> restart() override { return hooks_.restart(); }

    void run_blocking(std::move_only_function<void()> work) override { hooks_.run_blocking(std::move(work)); }

private:
    // The dialog's message asked for afresh until the dialog goes.
    static void follow(GtkWidget* widget, std::function<std::optional<std::string>()> refresh) {
        // Owned by the timer: removing the source runs the notifier that deletes it.
        struct Follow {
            GtkWidget* widget;
            std::function<std::optional<std::string>()> refresh;
            std::string shown;
            guint source = 0;
        };
        auto* follow = new Follow{widget, std::move(refresh), {}, 0};
        // The first refresh comes one interval after this call, so the dialog opens with the
        // message it was made with.
        follow->source = g_timeout_add_full(
            G_PRIORITY_DEFAULT, refresh_interval_ms,
            +[](gpointer data) -> gboolean {
                auto* f = static_cast<Follow*>(data);
                auto text = f->refresh();
                // No value leaves the present text alone, and an unchanged one does not touch the
                // widget.
                if (text && *text != f->shown) {
                    f->shown = *text;
                    g_object_set(f->widget, "text", f->shown.c_str(), nullptr);
                }
                return G_SOURCE_CONTINUE;
            },
            follow, +[](gpointer data) { delete static_cast<Follow*>(data); });
        // Ends the timer together with the dialog, so no later tick can set text on a destroyed
        // widget.
        g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                             g_source_remove(static_cast<Follow*>(data)->source);
                         }),
                         follow);
    }

    static constexpr guint refresh_interval_ms = 500;

    // Saving to "/home/u/a.txt" opens "/home/u" with the name "a.txt" filled in, if that folder
    // exists. Opening the same path selects the file, and a path to a folder just opens that
    // folder.
    static void set_default_path(GtkFileChooser* chooser, const FileDialog& dialog) {
        std::error_code error;
        // Without a starting place, or with one that is gone, the dialog starts at home
        // rather than in the program's working folder.
        const std::filesystem::path path(dialog.default_path);
        // Saving is exempt from the existence test because the file to be written may be new. The
        // overloads with an error code do not throw; a failed lookup counts as not there.
        if (dialog.default_path.empty() || (!dialog.save && !std::filesystem::exists(path, error))) {
            gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
            return;
        }
        if (std::filesystem::is_directory(path, error)) {
            gtk_file_chooser_set_current_folder(chooser, path.c_str());
        } else if (dialog.save) {
            // If the parent folder named in the path is gone, no folder is set and only the name
            // is suggested.
            if (path.has_parent_path() && std::filesystem::is_directory(path.parent_path(), error)) {
                gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
            } else if (!path.has_parent_path()) {
                // A name alone is saved among the user's documents, else at home.
                const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
                const bool usable = documents != nullptr && std::filesystem::is_directory(documents, error);
                gtk_file_chooser_set_current_folder(chooser, usable ? documents : g_get_home_dir());
            }
            gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
        } else if (std::filesystem::exists(path, error)) {
            gtk_file_chooser_set_filename(chooser, path.c_str());
        }
    }

    DesktopHooks hooks_;
};

}  // namespace

std::unique_ptr<Desktop> make_desktop(DesktopHooks hooks) { return std::make_unique<GtkDesktop>(std::move(hooks)); }

}  // namespace webshell::gtk
