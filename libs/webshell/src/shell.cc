#include "webshell/shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/random.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "gtk_parts.h"
#include "jsonio/codec.h"
#include "result/try.h"
#include "webshell/bridge.h"
#include "webshell/main_thread.h"
#include "webshell/navigation.h"

namespace webshell {

namespace {

// A reference that is released on the main thread whichever thread lets it go.
class MainRef {
public:
    MainRef(gpointer object, GDestroyNotify release) : object_(object), release_(release) {}
    MainRef(const MainRef&) = delete;
    MainRef& operator=(const MainRef&) = delete;
    ~MainRef() {
        if (object_ == nullptr) return;
        if (on_main_thread()) {
            release_(object_);
        } else {
            post_to_main([object = object_, release = release_] { release(object); });
        }
    }
    [[nodiscard]] gpointer get() const { return object_; }

private:
    gpointer object_;
    GDestroyNotify release_;
};

bool fill_random(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const auto got = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

// The web process keeps what its engine frees until it feels short of memory, and by itself it
// feels so only near a limit sized by the machine's memory. It weighs its private memory, not
// the libraries in its resident size: past 200 MB it purges its caches and collects, harder
// past 300 MB; it is never killed for its size.
WebKitWebContext* make_web_context() {
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(memory, 600);  // MB
    webkit_memory_pressure_settings_set_conservative_threshold(memory, 0.33);
    webkit_memory_pressure_settings_set_strict_threshold(memory, 0.5);
    webkit_memory_pressure_settings_set_kill_threshold(memory, 0);
    webkit_memory_pressure_settings_set_poll_interval(memory, 5);  // seconds
    auto* context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    return context;
}

}  // namespace

void post_to_main(std::move_only_function<void()> work) {
    using Work = std::move_only_function<void()>;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        +[](gpointer data) -> gboolean {
            (*static_cast<Work*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Work(std::move(work)), +[](gpointer data) { delete static_cast<Work*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

struct Shell::Impl : std::enable_shared_from_this<Shell::Impl> {
    ShellOptions options;
    std::string key;
    std::unique_ptr<Desktop> desktop;
    WebKitWebContext* context = nullptr;  // ours; the view holds its own reference
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;  // owned by the window

    ~Impl() {
        if (context != nullptr) g_object_unref(context);
    }

    [[nodiscard]] bool showing_our_page() const {
        if (view == nullptr) return false;
        const char* uri = webkit_web_view_get_uri(view);
        return uri != nullptr && is_app_address(uri);
    }

    // --- the application scheme -------------------------------------------------------------

    void serve_request(WebKitURISchemeRequest* request) {
        expect_main_thread();
        const std::string path = app_request_path(webkit_uri_scheme_request_get_uri(request));
        if (auto match = find_file_route(options.file_routes, path)) return serve_file(request, *match);
        if (options.table == nullptr) return fail_request(request, "no embedded files");
        auto response = serve(*options.table, options.content_security_policy, path, fill_random, options.asset_missed);
        if (!response) return fail_request(request, response.error());
        const gsize length = response->body.size();
        auto* body = new std::string(std::move(response->body));
        GBytes* bytes = g_bytes_new_with_free_func(
            body->data(), length, +[](gpointer data) { delete static_cast<std::string*>(data); }, body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
        g_object_unref(stream);
        webkit_uri_scheme_response_set_status(answer, 200, "OK");
        webkit_uri_scheme_response_set_content_type(answer, response->content_type.c_str());
        // One header set: a second call would replace the first, and WebKit would lose the
        // content type that the set must then carry as well.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", response->content_type.c_str());
        if (response->content_security_policy) {
            soup_message_headers_append(headers, "Content-Security-Policy", response->content_security_policy->c_str());
        }
        webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, answer);
        g_object_unref(answer);
    }

    // A program's file goes only to our own page in our own view: another view of this
    // context, or a page of ours replaced by another, gets a refusal.
    void serve_file(WebKitURISchemeRequest* request, const RouteMatch& match) {
        expect_main_thread();
        if (webkit_uri_scheme_request_get_web_view(request) != view || !showing_our_page()) {
            return finish_file(request, std::unexpected(FileRefusal{403, std::string(foreign_file_request_error)}));
        }
        auto held = std::make_shared<MainRef>(g_object_ref(request), g_object_unref);
        const FileReply reply(
            [held](FileOutcome outcome) mutable {
                auto finish = [held, outcome = std::move(outcome)]() mutable {
                    // A request WebKit has let go is answered no more: ours is then the last
                    // reference, and it goes without a word.
                    if (!held_by_webkit(held->get())) return;
                    finish_file(WEBKIT_URI_SCHEME_REQUEST(held->get()), std::move(outcome));
                };
                if (on_main_thread()) {
                    finish();
                } else {
                    post_to_main(std::move(finish));
                }
            },
            [held] { return held_by_webkit(held->get()); });
        match.route->open(match.rest, reply);
    }

    // WebKit holds its own reference to a request until the request is finished or the page
    // gives it up; ours alone left means nobody reads the answer. Any thread may ask.
    static bool held_by_webkit(gpointer request) {
        return g_atomic_int_get(reinterpret_cast<volatile gint*>(&G_OBJECT(request)->ref_count)) > 1;
    }

    // The file's bytes, or the refusal's text as the body of its status, for the page to show.
    static void finish_file(WebKitURISchemeRequest* request, FileOutcome outcome) {
        expect_main_thread();
        std::string type = outcome ? outcome->content_type() : std::string("text/plain; charset=utf-8");
        const int status = outcome ? 200 : outcome.error().status;
        auto* body = new std::string(outcome ? outcome->take_bytes() : std::move(outcome.error().message));
        const auto length = static_cast<gint64>(body->size());
        GBytes* bytes = g_bytes_new_with_free_func(
            body->data(), body->size(), +[](gpointer data) { delete static_cast<std::string*>(data); }, body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, length);
        g_object_unref(stream);
        webkit_uri_scheme_response_set_status(answer, static_cast<guint>(status), nullptr);
        webkit_uri_scheme_response_set_content_type(answer, type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", type.c_str());
        // The file may change in the folder; a stale copy must never be shown.
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        webkit_uri_scheme_response_set_http_headers(answer, headers);
        webkit_uri_scheme_request_finish_with_response(request, answer);
        g_object_unref(answer);
    }

    static void fail_request(WebKitURISchemeRequest* request, const std::string& message) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }

    // --- the bridge ---------------------------------------------------------------------------

    // WebKit delivers each message as a value of a short-lived script context of its own, each
    // with a script engine of its own, and makes a new one once the messages pause. A reply value
    // made in any other context (the message's, kept past its delivery, or one of ours) is turned
    // into WebKit's reply under the wrong engine's string table, which is left holding entries
    // that point at freed memory: the window program died of it a little later (a busy table run
    // kept its answer's context for minutes). So only an answer given while its message is
    // delivered is a value; a later one, as most commands' are, goes back as the reply's error
    // text, plain text to WebKit, which the page script reads as the answer.
    struct Delivery {
        JSCContext* context;  // WebKit's, valid only while `delivering`
        bool delivering = true;
    };

    static Reply reply_for(const std::shared_ptr<Delivery>& delivery, WebKitScriptMessageReply* reply) {
        auto script_reply = std::make_shared<MainRef>(
            webkit_script_message_reply_ref(reply), +[](gpointer object) {
                webkit_script_message_reply_unref(static_cast<WebKitScriptMessageReply*>(object));
            });
        return Reply([delivery, script_reply](std::string json) mutable {
            auto send = [delivery, script_reply, json = std::move(json)] {
                expect_main_thread();
                auto* answering = static_cast<WebKitScriptMessageReply*>(script_reply->get());
                if (!delivery->delivering) {
                    webkit_script_message_reply_return_error_message(answering, json.c_str());
                    return;
                }
                JSCValue* value = jsc_value_new_string(delivery->context, json.c_str());
                webkit_script_message_reply_return_value(answering, value);
                g_object_unref(value);
            };
            // A worker's answer waits for the main loop, by when the message has been delivered.
            if (on_main_thread()) {
                send();
            } else {
                post_to_main(std::move(send));
            }
        });
    }

    void on_message(JSCValue* message, WebKitScriptMessageReply* raw_reply) {
        expect_main_thread();
        auto delivery = std::make_shared<Delivery>(Delivery{jsc_value_get_context(message)});
        handle_message(message, reply_for(delivery, raw_reply));
        delivery->delivering = false;
    }

    void handle_message(JSCValue* message, const Reply& reply) {
        // The user script reaches only our pages; this holds even if another page posts.
        if (!showing_our_page()) return reply.error("commands are accepted only from the application's own pages");
        if (!jsc_value_is_string(message)) return reply.error("the invocation is not a JSON text");
        gchar* text = jsc_value_to_string(message);
        auto invocation = bridge::parse_invocation(text != nullptr ? text : "", key);
        g_free(text);
        if (!invocation) return reply.error(invocation.error());
        if (invocation->command.starts_with(facility_prefix)) {
            auto command = find_facility_command(options.facilities, invocation->command);
            if (!command) return reply.error(command.error());
            return (*command)->handler(*desktop, invocation->args, reply);
        }
        const bool handled = options.invoke && options.invoke(invocation->command, std::move(invocation->args), reply);
        if (!handled) {
            reply.error(options.not_found
                            ? options.not_found(invocation->command)
                            : fmt::format("command `{}` not found", jsonio::excerpt(invocation->command)));
        }
    }

    WebKitUserContentManager* content_manager() {
        WebKitUserContentManager* manager = webkit_user_content_manager_new();
        static const gchar* const allow_list[] = {"qlmr://localhost/*", nullptr};
        auto add = [&](const std::string& source) {
            WebKitUserScript* script =
                webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
            webkit_user_content_manager_add_script(manager, script);
            webkit_user_script_unref(script);
        };
        add(bridge::page_script(key));
        for (const auto& facility : options.facilities) {
            if (!facility.page_script.empty()) add(facility.page_script);
        }
        webkit_user_content_manager_register_script_message_handler_with_reply(manager, bridge::handler_name.data(),
                                                                               nullptr);
        g_signal_connect(manager, "script-message-with-reply-received::qlmr",
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                        gpointer self) -> gboolean {
                             static_cast<Impl*>(self)->on_message(message, reply);
                             return TRUE;
                         }),
                         this);
        return manager;
    }

    // --- navigation ---------------------------------------------------------------------------

    gboolean on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
        expect_main_thread();
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const auto verdict =
            decide_navigation(uri != nullptr ? uri : "", webkit_navigation_action_is_user_gesture(action) != FALSE);
        if (verdict == NavigationAction::Allow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // A new window is never made; the page's address goes to the desktop when that is allowed.
        if (verdict == NavigationAction::OpenExternally && options.open_url) (void)options.open_url(uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // --- automation ---------------------------------------------------------------------------

    void enable_automation() {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                             static_cast<Impl*>(self)->on_automation_started(session);
                         }),
                         this);
    }

    void on_automation_started(WebKitAutomationSession* session) {
        expect_main_thread();
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, options.application_name.c_str());
        unsigned major = 0, minor = 0, micro = 0;
        (void)std::sscanf(options.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
        webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                            static_cast<guint64>(micro));
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                             auto* impl = static_cast<Impl*>(self);
                             impl->open_window();
                             return impl->view;
                         }),
                         this);
    }

    // --- the web process ----------------------------------------------------------------------

    bool reloaded = false;  // the next finished load says that the page was loaded again
    std::optional<std::chrono::steady_clock::time_point> last_crash_reload;
    // A process that ends again this soon after its page was loaded anew may be ended by that page.
    static constexpr auto crash_again_within = std::chrono::seconds(30);

    static std::string_view termination_reason(WebKitWebProcessTerminationReason reason) {
        switch (reason) {
            case WEBKIT_WEB_PROCESS_CRASHED: return "the web process crashed";
            case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "the web process exceeded its memory limit";
            case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "the web process was ended by the program";
        }
        return "the web process ended";
    }

    void on_web_process_terminated(WebKitWebProcessTerminationReason reason) {
        expect_main_thread();
        if (options.web_process_ended) options.web_process_ended(termination_reason(reason));
        reloaded = true;
        const auto now = std::chrono::steady_clock::now();
        const bool soon = last_crash_reload && now - *last_crash_reload < crash_again_within;
        last_crash_reload = now;
        const char* shown = webkit_web_view_get_uri(view);
        webkit_web_view_load_uri(view, address_after_crash(shown != nullptr ? shown : "", soon).c_str());
    }

    void on_load_changed(WebKitLoadEvent event) {
        expect_main_thread();
        if (event != WEBKIT_LOAD_FINISHED || !reloaded || !showing_our_page()) return;
        reloaded = false;
        deliver(std::string(reloaded_notice_script));
    }

    // A notice above the page until it is clicked.
    static constexpr std::string_view reloaded_notice_script =
        "(() => { const note = document.createElement('p'); note.className = 'notice'; "
        "note.setAttribute('role', 'status'); note.dataset.testid = 'window-reloaded'; "
        "note.textContent = 'The window had to be reloaded'; note.addEventListener('click', () => note.remove()); "
        "document.body.prepend(note); })();";

    // --- closing --------------------------------------------------------------------------------

    bool close_confirmed = false;
    static constexpr std::string_view all_finished_text = "Nothing is running any more: quitting now loses nothing.";

    // True keeps the window open: a question goes first, and a yes closes it.
    bool on_delete() {
        expect_main_thread();
        if (close_confirmed || !options.quit_question) return false;
        auto question = options.quit_question();
        if (!question) return false;
        desktop->show_message(
            MessageDialog{
                .title = fmt::format("Quit {}?", options.application_name),
                .message = std::move(*question),
                .kind = MessageKind::Warning,
                .confirm = true,
                .confirm_label = "Quit anyway",
                .decline_label = "Keep working",
                .refresh = [ask = options.quit_question] { return ask().value_or(std::string(all_finished_text)); }},
            [weak = weak_from_this()](bool quit) {
                auto self = weak.lock();
                if (!quit || !self || self->window == nullptr) return;
                self->close_confirmed = true;
                gtk_window_close(GTK_WINDOW(self->window));
            });
        return true;
    }

    // --- the window ---------------------------------------------------------------------------

    void open_window() {
        expect_main_thread();
        if (view != nullptr) return;
        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        WebKitUserContentManager* manager = content_manager();
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                            "user-content-manager", manager, "is-controlled-by-automation",
                                            options.automation ? TRUE : FALSE, nullptr));
        g_object_unref(settings);
        g_object_unref(manager);
        g_signal_connect(view, "decide-policy",
                         G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer self) -> gboolean {
                             return static_cast<Impl*>(self)->on_decide_policy(decision, type);
                         }),
                         this);
        g_signal_connect(
            view, "create",
            G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
            nullptr);
        g_signal_connect(view, "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                             static_cast<Impl*>(self)->on_web_process_terminated(reason);
                         }),
                         this);
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                             static_cast<Impl*>(self)->on_load_changed(event);
                         }),
                         this);
        window = create_window(options.window, GTK_WIDGET(view));
        g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                             return static_cast<Impl*>(self)->on_delete() ? TRUE : FALSE;
                         }),
                         this);
        // The process ends with the window; nothing of the program's own runs at close.
        g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
        webkit_web_view_load_uri(view, std::string(start_page).c_str());
    }

    static GtkWidget* create_window(const WindowConfig& config, GtkWidget* web_view) {
        return gtk::create_window(config, web_view);
    }

    void deliver(const std::string& script) {
        expect_main_thread();
        // Only our own page ever hears the backend.
        if (!showing_our_page()) return;
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }
};

Shell::Shell(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Shell::~Shell() = default;

std::expected<std::unique_ptr<Shell>, std::string> Shell::create(ShellOptions options) {
    expect_main_thread();
    QLMR_TRY(key, bridge::new_run_key());
    auto impl = std::make_shared<Impl>();
    impl->options = std::move(options);
    impl->key = std::move(key);
    Impl* raw = impl.get();
    impl->desktop = gtk::make_desktop(gtk::DesktopHooks{
        .parent = [raw] { return raw->window != nullptr ? GTK_WINDOW(raw->window) : nullptr; },
        .open_url = impl->options.open_url,
        .open_path = impl->options.open_path,
        .restart = impl->options.restart,
        .run_blocking = impl->options.run_blocking,
    });
    impl->context = make_web_context();
    webkit_web_context_register_uri_scheme(
        impl->context, app_scheme.data(),
        +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<Impl*>(self)->serve_request(request); }, raw,
        nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
    webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme.data());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme.data());
    if (impl->options.automation) impl->enable_automation();
    return std::unique_ptr<Shell>(new Shell(std::move(impl)));
}

void Shell::open_window() { impl_->open_window(); }

void Shell::present() const {
    post_to_main([weak = std::weak_ptr<Impl>(impl_)] {
        if (auto impl = weak.lock(); impl && impl->window != nullptr) gtk_window_present(GTK_WINDOW(impl->window));
    });
}

std::expected<void, std::string> Shell::emit(std::string_view event, std::string_view payload_json) const {
    QLMR_TRY(script, bridge::emit_script(event, payload_json));
    post_to_main([weak = std::weak_ptr<Impl>(impl_), script = std::move(script)] {
        if (auto impl = weak.lock()) impl->deliver(script);
    });
    return {};
}

}  // namespace webshell
