// The matter chat: the thread as the window shows it (each answer cut from its citations
// block, every citation checked afresh at each read against the documents of the thread's own
// matter), the chat scope read and replaced, and a turn: the lawyer's message recorded, the
// request assembled, and a detached task that streams the answer to the window as
// "chat-token" events, withholding the citations block, before it records the answer and
// sends "chat-completed" or "chat-failed".
//
// Called by the dispatcher from any task thread. The turn task runs on the pool it is given
// and holds one of its threads until the model's answer has ended and been recorded.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/app_handle.h"
#include "app_shell/notification.h"
#include "commands/context.h"
#include "commands/selection.h"
#include "ids/uuid.h"
#include "runtime/executor.h"
#include "tavix-llm/client.h"
#include "tavix-llm/stream.h"

namespace qlmr::commands {

[[nodiscard]] Answer get_chat_thread(const AppState& state, const ids::Uuid& matter_id);

// {"matterId", "documentIds"}: the recorded scope as recorded, else the default scope.
[[nodiscard]] Answer get_chat_scope(const AppState& state, const ids::Uuid& matter_id);

// Refuses, recording nothing, a list that names anything but a document of the matter.
[[nodiscard]] Answer set_chat_scope(const AppState& state, const ids::Uuid& matter_id,
                                    std::vector<ids::Uuid> document_ids);

// The assistant message's id, as soon as the turn task has been started. A request too large to
// send unasked to a model whose window is not known fails with the question, recording nothing,
// unless `send_anyway`.
[[nodiscard]] Answer send_chat_message(const AppState& state, const app_shell::AppHandle& app,
                                       const ids::Uuid& matter_id, const std::string& content,
                                       std::optional<bool> send_anyway = std::nullopt);

// The client for the role's provider and model, or the error text the command fails with.
using ChatClient = ModelClientFor;

// The command with the client made by `client_for` and the turn task run on `pool`.
[[nodiscard]] Answer send_chat_message_with(const AppState& state, runtime::BlockingPool& pool,
                                            const ids::Uuid& matter_id, const std::string& content,
                                            const ChatClient& client_for, bool send_anyway = false);

[[nodiscard]] bool contains_citations_marker(std::string_view text);

// The sink of a turn's model call: keeps the whole reply and forwards its text to the window
// as "chat-token"s until the reply holds the citations block's opening marker. The piece in
// which the marker completes, and every later one, is kept but never forwarded. Text that
// could be the start of a marker split over pieces waits for the next piece, so no part of
// the marker reaches the window either. Safe from any thread.
class ChatRelay final : public tavix::llm::EventSink {
public:
    // `provider_id` names the provider when it makes the lawyer wait.
    ChatRelay(app_shell::NotificationSender notifications, ids::Uuid matter_id, ids::Uuid message_id,
              std::string provider_id = {})
        : notifications_(std::move(notifications)),
          matter_id_(matter_id),
          message_id_(message_id),
          provider_id_(std::move(provider_id)) {}

    [[nodiscard]] std::expected<void, tavix::llm::ToolError> on_event(tavix::llm::StreamEvent event) override;

    // A provider that asked for a wait (Retry-After) is named to the window with how long:
    // "Anthropic asked to wait 20 s…". The client's own short back-offs go unsaid.
    void on_wait(const tavix::llm::RetryWait& wait) override;

    // Once the reply has ended: forwards the text still waiting, unless it began a block.
    void flush();

    // A copy of everything received so far.
    [[nodiscard]] std::string text() const;

    // A copy of what the window has been sent so far: the text before any citations block.
    [[nodiscard]] std::string shown_text() const;

    // What the lawyer must be told of how the reply stopped, once it has ended
    // (`tavix::llm::stop_notice`); none before, and none for a reply that ended of itself.
    [[nodiscard]] std::optional<std::string> stop_notice() const;

private:
    void forward(std::string token) const;

    app_shell::NotificationSender notifications_;
    ids::Uuid matter_id_;
    ids::Uuid message_id_;
    std::string provider_id_;
    mutable std::mutex mutex_;
    std::string buffer_;
    std::size_t forwarded_ = 0;  // the bytes of the buffer already forwarded
    bool withholding_ = false;   // the marker has been seen
    tavix::llm::event::Finished finished_;
};

}  // namespace qlmr::commands
