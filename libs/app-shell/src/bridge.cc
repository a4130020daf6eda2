/*
 * Turns each backend notification into one named JSON event and passes it to the shell. The
 * blocking loop takes notifications from the receiver one by one, has the matching overload build
 * the event, and emits it before taking the next, which keeps the channel's order. The two data
 * events share one constant payload, while the others are written as objects through small
 * helpers. There is no shared mutable state here, since each payload gets its own writer.
 */
#include "app_shell/bridge.h"

#include <utility>
#include <variant>

#include "jsonio/writer.h"
#include "result/overloaded.h"

namespace app_shell {

namespace {

namespace n = notification;
namespace repo = infra::repository;

// The payload of both data events: a JSON string, not an object.
constexpr std::string_view data_payload = "\"matter\"";

// Writes one payload object in a single pass; `body` adds the keys.
template <class Body>
UiEvent object_event(std::string_view name, Body&& body) {
    // The name is kept as a view, so callers must pass text that outlives the event, as the string
    // literals below do. The body runs between begin and end and must leave every key with its
    // value.
    jsonio::Writer w;
    w.begin_object();
    std::forward<Body>(body)(w);
    w.end_object();
    return UiEvent{name, w.take()};
}

// Key and value are written as a pair, because a key left without its value would spoil the
// object.
void write_id(jsonio::Writer& w, std::string_view key, const ids::Uuid& id) {
    w.key(key);
    w.uuid(id);
}

void write_text(jsonio::Writer& w, std::string_view key, std::string_view text) {
    w.key(key);
    w.string(text);
}

}  // namespace

// Each alternative has its own overload and there is no catch-all, so adding a notification type
// without an event for it fails to compile. The returned event borrows nothing from the
// notification: its name is a literal and its payload an owned string.
UiEvent ui_event_for(const UiNotification& notification) {
    return std::visit(result::Overloaded{
                          [](const n::DataReceived&) {
                              return UiEvent{"data-received", std::string(data_payload)};
                          },
                          [](const n::DataReady&) {
                              return UiEvent{"data-ready", std::string(data_payload)};
                          },
                          [](const n::ChatToken& v) {
                              // Keys appear in the order of these calls, and the tests compare the
                              // whole text, so reordering them changes the expected payload.
                              return object_event("chat-token", [&](jsonio::Writer& w) {
                                  write_id(w, "matterId", v.matter_id);
                                  write_id(w, "messageId", v.message_id);
                                  write_text(w, "token", v.token);
                              });
                          },
                          [](const n::ChatCompleted& v) {
                              return object_event("chat-completed", [&](jsonio::Writer& w) {
                                  write_id(w, "matterId", v.matter_id);
                                  // This helper writes the "message" key itself, so no key call
                                  // comes before it. The pointer is dereferenced unchecked and
                                  // relies on the sender never passing null.
                                  repo::write_message_field(w, *v.message);
                              });
                          },
                          [](const n::ChatFailed& v) {
                              return object_event("chat-failed", [&](jsonio::Writer& w) {
                                  write_id(w, "matterId", v.matter_id);
                                  repo::write_message_field(w, *v.message);
                                  write_text(w, "error", v.error);
                              });
                          },
                          [](const n::TableCellStarted& v) {
                              return object_event("table-cell-started", [&](jsonio::Writer& w) {
                                  write_id(w, "tableId", v.table_id);
                                  write_id(w, "rowDocumentId", v.row_document_id);
                                  write_id(w, "columnId", v.column_id);
                              });
                          },
                          [](const n::TableCellDone& v) {
                              return object_event("table-cell-done", [&](jsonio::Writer& w) {
                                  write_id(w, "tableId", v.table_id);
                                  // Unlike the message helper, the cell writer gives only the
                                  // value, so the key has to be written first.
                                  w.key("cell");
                                  repo::write_tabular_cell(w, v.cell);
                              });
                          },
                          [](const n::TableCellFailed& v) {
                              return object_event("table-cell-failed", [&](jsonio::Writer& w) {
                                  write_id(w, "tableId", v.table_id);
                                  write_id(w, "rowDocumentId", v.row_document_id);
                                  write_id(w, "columnId", v.column_id);
                                  write_text(w, "error", v.error);
                              });
                          },
                          [](const n::DraftSectionStarted& v) {
                              return object_event("draft-section-started", [&](jsonio::Writer& w) {
                                  write_id(w, "draftId", v.draft_id);
                                  write_id(w, "sectionId", v.section_id);
                              });
                          },
                          [](const n::DraftSectionDone& v) {
                              return object_event("draft-section-done", [&](jsonio::Writer& w) {
                                  write_id(w, "draftId", v.draft_id);
                                  w.key("content");
                                  // The section's id travels inside the content object, which is
                                  // why only the draft's id stands beside it.
                                  repo::write_section_content(w, v.content);
                              });
                          },
                          [](const n::DraftSectionFailed& v) {
                              return object_event("draft-section-failed", [&](jsonio::Writer& w) {
                                  write_id(w, "draftId", v.draft_id);
                                  write_id(w, "sectionId", v.section_id);
                                  write_text(w, "error", v.error);
                              });
                          },
                          [](const n::ProviderWaiting& v) {
                              return object_event("provider-waiting", [&](jsonio::Writer& w) {
                                  write_id(w, "id", v.id);
                                  // Without a message id the key is left out rather than written
                                  // as null, so its presence tells a chat answer's wait from a
                                  // run's.
                                  if (v.message_id) write_id(w, "messageId", *v.message_id);
                                  w.key("seconds");
                                  // Goes out as a JSON number, so 20 becomes "seconds":20 without
                                  // quotes.
                                  w.unsigned_integer(v.seconds);
                                  write_text(w, "text", v.text);
                              });
                          },
                      },
                      notification);
}

// The event name is not checked here, and the shell's result goes back to the caller unchanged.
std::expected<void, std::string> emit_data_event(const AppHandle& app, std::string_view event) {
    return app.emit(event, data_payload);
}

// Blocks the calling thread while it waits, and the app must outlive the call. The receiver is
// owned here and goes away on return.
void forward_ui_notifications(const AppHandle& app, NotificationReceiver receiver) {
    // A lagging receive already resumes at the oldest kept value; nullopt means closed and drained.
    while (auto received = receiver.receive()) {
        // Refers into the received value, which lives until the end of this pass.
        const UiNotification& item = *received;
        // Data events take the shared path. The name can be used after its temporary event is gone
        // because it views a literal.
        if (std::holds_alternative<n::DataReceived>(item) || std::holds_alternative<n::DataReady>(item)) {
            (void)emit_data_event(app, ui_event_for(item).name);
            continue;
        }
        // Held in a local because emit gets only a view of the payload.
        const UiEvent event = ui_event_for(item);
        // A failed delivery is not worth stopping for; the next notification goes out as usual.
        (void)app.emit(event.name, event.payload);
    }
}

}  // namespace app_shell
