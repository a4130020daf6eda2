#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "actors/command/messages.h"
#include "actors/memory.h"
#include "commands/ask.h"
#include "commands/chat.h"
#include "commands/detached.h"
#include "commands/matters.h"
#include "commands/model_failure.h"
#include "commands/request_budget.h"
#include "commands/run_stop.h"
#include "commands/selection.h"
#include "datetime/instant.h"
#include "domain/chat/chat_events.h"
#include "domain/citations/instruction.h"
#include "domain/citations/protocol.h"
#include "domain/common/value_sets.h"
#include "domain/text.h"
#include "infra/chat/context.h"
#include "infra/chat/document_blocks.h"
#include "infra/chat/scope.h"
#include "infra/repository/views.h"
#include "lib/live_runs.h"
#include "lib/storage_fault.h"
#include "lib/unsaved_answers.h"
#include "runtime/cancellation.h"
#include "logging/logging.h"
#include "quorvalin/actor_ref.h"
#include "result/try.h"
#include "tavix-llm/request.h"

namespace qlmr::commands {

namespace {

using app_shell::notification::ChatCompleted;
using app_shell::notification::ChatFailed;
using app_shell::notification::ChatToken;
using infra::repository::ChatMessage;
using tavix::llm::MessageRole;

constexpr std::string_view empty_message = "a chat message cannot be empty";
constexpr std::string_view ended_abnormally_message = "the reply ended unexpectedly — send the message again";
constexpr std::string_view kept_no_reply_message = "the reply could not be kept in memory";
constexpr std::string_view log_target = "qlmr_lib::commands::chat";
// An answer with nothing to read: empty, white space, invisible characters, or a call of a tool
// that was not offered.
constexpr std::string_view no_text_notice = "the model returned no text";

// A failed answer is kept for the lawyer to read, not as an answer: a reply that streamed for
// minutes before failing must not stay in the chat log whole for good.
constexpr std::size_t kept_failed_answer_bytes = std::size_t{64} << 10;
constexpr std::string_view failed_answer_cut_notice =
    "the answer failed after more than 64 KiB of text; only its first 64 KiB are kept";

constexpr std::string_view marker = domain::citations::citations_open_marker;

constexpr std::string_view leave_out_where = "in the scope panel to ask about the rest";

[[nodiscard]] std::string left_out_notice(std::size_t turns) {
    if (turns == 1) return "the earliest turn of this conversation was left out to fit the model's window";
    return fmt::format("the {} earliest turns of this conversation were left out to fit the model's window", turns);
}

// The length of the longest end of `text` that the marker starts with, short of the whole
// marker: those bytes may yet become one.
[[nodiscard]] std::size_t partial_marker_length(std::string_view text) {
    for (std::size_t length = std::min(text.size(), marker.size() - 1); length > 0; --length) {
        if (text.ends_with(marker.substr(0, length))) return length;
    }
    return 0;
}

// Everything one turn task owns.
struct Turn {
    tavix::llm::SharedModelClient client;
    tavix::llm::ModelRequest request;
    std::shared_ptr<ChatRelay> relay;
    ids::Uuid matter_id;
    ids::Uuid message_id;
    RequiredSelection selection;
    app_shell::NotificationSender notifications;
    quorvalin::ActorRef<actors::command::CommandMessage> command_actor;
    const datetime::Clock* clock = nullptr;
    // Where the question's note says, for the next launch, whether its answer arrived unsaved.
    std::filesystem::path data_dir;
    ids::Uuid question_id;
    // For a provider's "too long": the window it states and how far its count was over our
    // estimate of the request are kept, the documents to leave out named.
    std::shared_ptr<infra::provider::ModelWindows> windows;
    // The model list was still being read when the question was recorded: the answer waits for
    // it a few seconds at most, and is judged against what it says before anything is sent.
    std::shared_ptr<infra::provider::SecretStore> keys;
    bool list_pending = false;
    std::uint64_t sent_tokens = 0;  // the request, by our estimate
    std::vector<SizedPart> documents;
    // The documents the request carries, asked after as it goes: one detached since the turn
    // chose it is never sent.
    std::vector<ids::Uuid> document_ids;
    std::shared_ptr<sqldb::Pool> read_pool;
    // How many earlier turns the request left out to fit the model's window.
    std::size_t left_out_turns = 0;
    // Counts the answer among what quitting would cut short, until it is recorded.
    std::shared_ptr<LiveRuns> live_runs;
    std::optional<LiveRuns::Ticket> live;
};

[[nodiscard]] std::expected<void, actors::CommandError> append_turn(
    const quorvalin::ActorRef<actors::command::CommandMessage>& command_actor, const ids::Uuid& matter_id,
    domain::chat::TurnAppended turn) {
    return ask_command_actor<void>(
        command_actor, [&](actors::command::Reply<void> reply) -> actors::command::CommandMessage {
            return actors::command::message::AppendChatTurn{
                .matter_id = matter_id, .event = domain::chat::ChatEvent{std::move(turn)}, .reply = std::move(reply)};
        });
}

[[nodiscard]] domain::chat::TurnAppended turn_of(const ChatMessage& message) {
    return domain::chat::TurnAppended{.message_id = message.id,
                                      .role = message.role,
                                      .content = message.content,
                                      .status = message.status,
                                      .provider = message.provider,
                                      .model = message.model,
                                      .error = message.error,
                                      .created_at = message.created_at,
                                      .notice = message.notice};
}

// What a failed answer keeps: the text the window was shown, at most the bound, cut where a
// character begins; and whether it was cut.
[[nodiscard]] std::pair<std::string, bool> kept_failed_answer(std::string shown) {
    if (shown.size() <= kept_failed_answer_bytes) return {std::move(shown), false};
    std::size_t end = kept_failed_answer_bytes;
    while (end > 0 && (static_cast<unsigned char>(shown[end]) & 0xC0) == 0x80) --end;
    shown.resize(end);
    return {std::move(shown), true};
}

// Records the answer, then tells the window. An answer the chat log does not hold is
// announced as failed: the lawyer must not take for kept what a reload would lose.
void finish_turn(Turn& turn, std::optional<std::string> failure) {
    auto [content, cut] = failure ? kept_failed_answer(turn.relay->shown_text())
                                  : std::pair<std::string, bool>{turn.relay->text(), false};
    auto message = std::make_shared<ChatMessage>(
        ChatMessage{.id = turn.message_id,
                    .matter_id = turn.matter_id,
                    .role = domain::ChatRole::Assistant,
                    .content = std::move(content),
                    .status = failure ? domain::ChatStatus::Failed : domain::ChatStatus::Completed,
                    .provider = turn.selection.provider,
                    .model = turn.selection.model,
                    .error = failure,
                    .citations = {},
                    .created_at = turn.clock->now()});
    // An answer cut at the output limit, refused or ended for a reason not known here stays an
    // answer, marked so that the lawyer never takes it for a whole one.
    if (!failure) {
        message->notice = turn.relay->stop_notice();
        const std::string_view answer = std::string_view(message->content).substr(0, message->content.find(marker));
        if (!message->notice && !domain::has_visible_text(answer)) message->notice = std::string(no_text_notice);
        if (turn.left_out_turns > 0) {
            const std::string left_out = left_out_notice(turn.left_out_turns);
            message->notice = message->notice ? *message->notice + "; " + left_out : left_out;
        }
    } else if (cut) {
        message->notice = std::string(failed_answer_cut_notice);
    }
    auto recorded = append_turn(turn.command_actor, turn.matter_id, turn_of(*message));
    if (!recorded && recorded.error().kind == actors::CommandErrorKind::NotFound) {
        // The matter was deleted while the answer came: nothing of it is kept, so there is no
        // unsaved answer for the next launch to tell of either.
        unsaved_answers::settle(turn.data_dir, turn.question_id);
        if (!failure) failure = recorded.error().message;
        message->status = domain::ChatStatus::Failed;
        message->error = failure;
        turn.notifications.send(ChatFailed{turn.matter_id, std::move(message), std::move(*failure)});
        return;
    }
    if (!recorded) {
        logging::log(logging::Level::Error, log_target,
                     "failed to append the assistant turn to the chat log; the reply already reached the user and "
                     "will not be retried",
                     {{"matter_id", turn.matter_id.to_string()},
                      {"message_id", turn.message_id.to_string()},
                      {"error", recorded.error().message}});
        // Said so whole, now and after the next launch: a reload would not show the answer.
        if (!failure) unsaved_answers::not_saved(turn.data_dir, turn.question_id, recorded.error());
        failure = std::string(failure ? "could not save the result: " : unsaved_answers::arrived_not_saved) +
                  std::string(storage_fault_words(recorded.error()));
        message->status = domain::ChatStatus::Failed;
        message->error = failure;
    }
    if (recorded) unsaved_answers::settle(turn.data_dir, turn.question_id);
    if (failure) {
        turn.notifications.send(ChatFailed{turn.matter_id, std::move(message), std::move(*failure)});
    } else {
        turn.notifications.send(ChatCompleted{turn.matter_id, std::move(message)});
    }
}

// Whatever goes wrong, the turn ends with one final event, so the window never shows an
// answer still coming.
// Why the answer cannot go, once the model list read while the question was recorded says so.
[[nodiscard]] std::optional<std::string> refusal_once_listed(const Turn& turn) {
    const ModelWindow window = model_window(*turn.windows, *turn.keys, turn.selection, domain::ModelRole::Conversation);
    if (auto refused = refused_key_text(window, turn.selection)) return refused;
    if (fits(turn.sent_tokens, window)) return std::nullopt;
    return too_long_refusal(domain::ModelRole::Conversation, turn.sent_tokens, window, turn.documents, leave_out_where);
}

void assistant_turn_task(Turn& turn) noexcept {
    std::optional<std::string> failure;
    try {
        const std::string label = turn.request.label;
        const runtime::CancellationToken stop = turn.live ? turn.live->stop_token() : runtime::CancellationToken{};
        const auto asked = turn.live ? turn.live->asked_to_stop() : nullptr;
        if (turn.list_pending) failure = refusal_once_listed(turn);
        if (failure) {
            // Judged against the model list once it came: nothing is sent.
        } else if (auto refused = unsendable_documents(*turn.read_pool, turn.document_ids)) {
            failure = std::move(*refused);
        } else if (auto ended = turn.client->start_stream(std::move(turn.request), {}, turn.relay, stop);
                   !ended && asked && asked->load()) {
            // Closing the matter stopped the answer: what streamed is kept, marked stopped.
            failure = std::string(stopped_by_lawyer_text);
        } else if (!ended) {
            failure = model_failure(log_target, label, turn.selection.provider, domain::ModelRole::Conversation,
                                    ended.error());
            if (auto too_long =
                    provider_too_long_words(*turn.windows, turn.selection, domain::ModelRole::Conversation,
                                            ended.error(), turn.sent_tokens, turn.documents, leave_out_where)) {
                failure = std::move(*too_long);
            }
        }
        turn.relay->flush();
    } catch (...) {
        failure = std::string(ended_abnormally_message);
    }
    try {
        finish_turn(turn, std::move(failure));
    } catch (...) {
        try {
            logging::log(logging::Level::Error, log_target, "the assistant turn could not be finished",
                         {{"matter_id", turn.matter_id.to_string()}, {"message_id", turn.message_id.to_string()}});
            auto message = std::make_shared<ChatMessage>(ChatMessage{.id = turn.message_id,
                                                                     .matter_id = turn.matter_id,
                                                                     .role = domain::ChatRole::Assistant,
                                                                     .content = {},
                                                                     .status = domain::ChatStatus::Failed,
                                                                     .provider = turn.selection.provider,
                                                                     .model = turn.selection.model,
                                                                     .error = std::string(ended_abnormally_message),
                                                                     .citations = {},
                                                                     .created_at = turn.clock->now()});
            turn.notifications.send(
                ChatFailed{turn.matter_id, std::move(message), std::string(ended_abnormally_message)});
        } catch (...) {
        }
    }
    turn.live.reset();
}

// The tokens of a text part; the memory holds nothing else.
[[nodiscard]] std::uint64_t part_tokens(const tavix::llm::MessagePart& part) {
    const auto* block = std::get_if<tavix::protocol::ContentBlock>(&part);
    const auto* text = block != nullptr ? std::get_if<tavix::protocol::TextContent>(block) : nullptr;
    return text != nullptr ? estimated_tokens(text->text) : 0;
}

[[nodiscard]] std::uint64_t conversation_tokens(const std::vector<tavix::llm::RequestMessage>& conversation) {
    std::uint64_t tokens = 0;
    for (const auto& message : conversation) {
        for (const auto& part : message.parts) tokens += part_tokens(part);
    }
    return tokens;
}

// The newest turns of `conversation` within `room` tokens, as whole turns, starting with the
// lawyer's: a reply is never sent without the question it answers. Returns how many earlier
// turns were left out.
[[nodiscard]] std::size_t keep_newest_turns(std::vector<tavix::llm::RequestMessage>& conversation, std::uint64_t room) {
    std::vector<std::pair<MessageRole, const tavix::llm::MessagePart*>> turns;
    for (const auto& message : conversation) {
        for (const auto& part : message.parts) turns.emplace_back(message.role, &part);
    }
    std::size_t first = turns.size();
    std::uint64_t used = 0;
    while (first > 0) {
        const std::uint64_t tokens = part_tokens(*turns[first - 1].second);
        if (used + tokens > room) break;
        used += tokens;
        --first;
    }
    while (first < turns.size() && turns[first].first != MessageRole::User) ++first;
    if (first == 0) return 0;
    std::vector<infra::chat::RolePart> kept;
    for (std::size_t i = first; i < turns.size(); ++i) kept.emplace_back(turns[i].first, *turns[i].second);
    conversation = infra::chat::build_role_messages(std::move(kept));
    return first;
}

// The system prompt, then the documents context as the first user part, then the
// conversation oldest first, neighbouring parts of one role merged into one message.
[[nodiscard]] std::vector<tavix::llm::RequestMessage> turn_messages(
    std::string system_prompt, std::optional<std::string> documents_context,
    const std::vector<tavix::llm::RequestMessage>& conversation) {
    std::vector<infra::chat::RolePart> parts;
    parts.emplace_back(MessageRole::System, tavix::llm::text_part(std::move(system_prompt)));
    if (documents_context) parts.emplace_back(MessageRole::User, tavix::llm::text_part(std::move(*documents_context)));
    for (const auto& message : conversation) {
        for (const auto& part : message.parts) {
            parts.emplace_back(message.role, part);
        }
    }
    return infra::chat::build_role_messages(std::move(parts));
}

}  // namespace

bool contains_citations_marker(std::string_view text) { return text.find(marker) != std::string_view::npos; }

std::expected<void, tavix::llm::ToolError> ChatRelay::on_event(tavix::llm::StreamEvent event) {
    if (const auto* finished = std::get_if<tavix::llm::event::Finished>(&event)) {
        std::lock_guard lock(mutex_);
        finished_ = *finished;
        return {};
    }
    const auto* piece = std::get_if<tavix::llm::event::Text>(&event);
    const auto* text = piece != nullptr ? std::get_if<tavix::protocol::TextContent>(&piece->block) : nullptr;
    if (text == nullptr) return {};
    // Nothing may escape into the client's reading loop: a failure ends the call instead.
    try {
        std::string token;
        {
            std::lock_guard lock(mutex_);
            buffer_ += text->text;
            if (withholding_) return {};
            // A marker cannot start before `forwarded_`: a possible start is always held back.
            if (buffer_.find(marker, forwarded_) != std::string::npos) {
                withholding_ = true;
                return {};
            }
            const std::size_t end = buffer_.size() - partial_marker_length(buffer_);
            if (end > forwarded_) {
                token = buffer_.substr(forwarded_, end - forwarded_);
                forwarded_ = end;
            }
        }
        if (!token.empty()) forward(std::move(token));
        return {};
    } catch (...) {
        return std::unexpected(tavix::llm::ToolError{.kind = tavix::protocol::ToolErrorKind::Other,
                                                     .text = std::string(kept_no_reply_message)});
    }
}

void ChatRelay::flush() {
    std::string token;
    {
        std::lock_guard lock(mutex_);
        if (withholding_ || forwarded_ == buffer_.size()) return;
        token = buffer_.substr(forwarded_);
        forwarded_ = buffer_.size();
    }
    forward(std::move(token));
}

void ChatRelay::on_wait(const tavix::llm::RetryWait& wait) {
    if (!wait.asked) return;
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait.delay);
    notifications_.send(app_shell::notification::ProviderWaiting{
        matter_id_, message_id_, static_cast<std::uint64_t>(seconds.count()),
        fmt::format("{} asked to wait {} s\u2026", provider_display_name(provider_id_), seconds.count())});
}

// A window that is not listening is no failure of the turn.
void ChatRelay::forward(std::string token) const {
    notifications_.send(ChatToken{matter_id_, message_id_, std::move(token)});
}

std::string ChatRelay::text() const {
    std::lock_guard lock(mutex_);
    return buffer_;
}

std::string ChatRelay::shown_text() const {
    std::lock_guard lock(mutex_);
    return buffer_.substr(0, forwarded_);
}

std::optional<std::string> ChatRelay::stop_notice() const {
    std::lock_guard lock(mutex_);
    return tavix::llm::stop_notice(finished_.reason, finished_.stated);
}

Answer send_chat_message(const AppState& state, const app_shell::AppHandle& app, const ids::Uuid& matter_id,
                         const std::string& content, std::optional<bool> send_anyway) {
    return send_chat_message_with(state, app.tasks(), matter_id, content, selected_model_clients(state),
                                  send_anyway.value_or(false));
}

Answer send_chat_message_with(const AppState& state, runtime::BlockingPool& pool, const ids::Uuid& matter_id,
                              const std::string& content, const ChatClient& client_for, bool send_anyway) {
    if (domain::is_blank(content)) return std::unexpected(std::string(empty_message));
    // A turn to a deleted matter would call the model and open its thread again.
    QLMR_TRY_VOID(require_existing_matter(state, matter_id));
    QLMR_TRY_VOID(require_open_matter(state, matter_id));
    QLMR_TRY(selection, require_role_selection(state, domain::ModelRole::Conversation));
    QLMR_TRY(client, client_for(selection));

    // The request is judged against what is known of the model before the message is recorded:
    // a request that must fail is neither kept nor sent. A model list still being read judges
    // it once more, before it is sent.
    QLMR_TRY(scope, infra::chat::load_chat_scope(*state.event_log, matter_id));
    // Only the documents that changed since an earlier turn are read, decoded and rendered again.
    std::vector<infra::chat::ContextPart> parts;
    QLMR_TRY_MESSAGE(context, infra::chat::cached_documents_context(*state.document_blocks, *state.read_pool, matter_id,
                                                                    scope, &parts));
    std::string system_prompt = domain::citations::chat_system_prompt(
        infra::chat::matter_jurisdiction_context(*state.read_pool, matter_id), context.has_value());
    auto memory = state.chat_memory.load_chat_memory(matter_id.to_string());
    if (!memory) return std::unexpected(tavix::protocol::message(memory.error()));

    std::vector<SizedPart> documents;
    std::vector<ids::Uuid> document_ids;
    std::uint64_t fixed_tokens = estimated_tokens(system_prompt) + estimated_tokens(content);
    for (const auto& part : parts) {
        document_ids.push_back(part.document_id);
        documents.push_back(SizedPart{part.title, part.tokens});
        fixed_tokens += part.tokens;
    }
    const std::uint64_t earlier_tokens = conversation_tokens(memory->messages);
    // A list still being read does not hold the question: the answer waits for it instead.
    const ModelWindow window = model_window(state, selection, domain::ModelRole::Conversation, false);
    if (auto refused = refused_key_text(window, selection)) return std::unexpected(std::move(*refused));
    if (!fits(fixed_tokens, window)) {
        return std::unexpected(
            too_long_refusal(domain::ModelRole::Conversation, fixed_tokens, window, documents, leave_out_where));
    }
    // A conversation longer than the window leaves out its earliest turns.
    std::size_t left_out_turns = 0;
    if (!fits(fixed_tokens + earlier_tokens, window)) {
        left_out_turns = keep_newest_turns(memory->messages, room_after(fixed_tokens, window));
    }
    const std::uint64_t sent_tokens = fixed_tokens + conversation_tokens(memory->messages);
    if (auto question = unknown_window_question(sent_tokens, window, selection.model); question && !send_anyway) {
        return std::unexpected(std::move(*question));
    }

    // Live before the lawyer's turn is recorded: a close sent with it either stops the answer or
    // refuses the turn.
    const ids::Uuid message_id = ids::Uuid::new_v4();
    auto live = state.live_runs->begin(LiveRuns::Kind::Chat, message_id, 1, matter_id);
    if (!live) return std::unexpected(std::string(live.error()));
    const ids::Uuid user_message_id = ids::Uuid::new_v4();
    if (auto recorded = append_turn(state.command_actor, matter_id,
                                    domain::chat::TurnAppended{.message_id = user_message_id,
                                                               .role = domain::ChatRole::User,
                                                               .content = content,
                                                               .status = domain::ChatStatus::Completed,
                                                               .provider = std::nullopt,
                                                               .model = std::nullopt,
                                                               .error = std::nullopt,
                                                               .created_at = state.clock->now()});
        !recorded) {
        return std::unexpected(not_saved_text("message", recorded.error()));
    }
    unsaved_answers::expect(state.connectors_dir, user_message_id);
    memory->messages.push_back(
        tavix::llm::RequestMessage{.role = MessageRole::User, .parts = {tavix::llm::text_part(content)}});

    auto turn = std::make_shared<Turn>(
        Turn{.client = std::move(client),
             .request = tavix::llm::ModelRequest{.label = std::move(memory->session_id),
                                                 .messages = turn_messages(std::move(system_prompt), std::move(context),
                                                                           memory->messages)},
             .relay = std::make_shared<ChatRelay>(state.notifications, matter_id, message_id, selection.provider),
             .matter_id = matter_id,
             .message_id = message_id,
             .selection = std::move(selection),
             .notifications = state.notifications,
             .command_actor = state.command_actor,
             .clock = state.clock,
             .data_dir = state.connectors_dir,
             .question_id = user_message_id,
             .windows = state.model_windows,
             .keys = state.secret_store,
             .list_pending = window.list_pending,
             .sent_tokens = sent_tokens,
             .documents = std::move(documents),
             .document_ids = std::move(document_ids),
             .read_pool = state.read_pool,
             .left_out_turns = left_out_turns,
             .live_runs = state.live_runs,
             .live = std::move(*live)});
    pool.spawn([turn] { assistant_turn_task(*turn); });

    jsonio::Writer writer;
    writer.uuid(message_id);
    return json_answer(writer);
}

}  // namespace qlmr::commands
