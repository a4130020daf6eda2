/*
 * Shows an error in a modal dialog and holds the calling thread until it is closed, whichever
 * thread that is.
 */
#include "webshell/failure_dialog.h"

#include <gtk/gtk.h>

#include <future>
#include <string>

#include "webshell/main_thread.h"
#include "webshell/shell.h"

namespace webshell {

namespace {

void run_dialog(const std::string& title, const std::string& text) {
    expect_main_thread();
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // Closing by the window's control answers too; either way the dialog is done.
    (void)gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace

void show_error_dialog_and_wait(std::string_view title, std::string_view text) {
    std::string owned_title(title);
    std::string owned_text(text);
    if (on_main_thread()) {
        run_dialog(owned_title, owned_text);
        return;
    }
    std::promise<void> closed;
    auto done = closed.get_future();
    // Capturing by reference works because this function waits below until the dialog has closed,
    // so the strings and the promise outlive their use. The main loop must be running, or the wait
    // does not end.
    post_to_main([&] {
        run_dialog(owned_title, owned_text);
        closed.set_value();
    });
    done.wait();
}

}  // namespace webshell
