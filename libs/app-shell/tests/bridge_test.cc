/*
 * Checks the exact name and JSON text of each notification's event, then the behaviour of the
 * forwarding loop. A fake shell records emits under a lock, so a test can run the loop on its own
 * thread or on another and wait for a given number of emits. The loop tests cover a channel whose
 * senders are gone, a receiver that fell behind, and emits that fail. Each of them must drop or
 * close its sender, or the loop would not return.
 */
#include "app_shell/bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace app_shell {
namespace {

namespace n = notification;
using infra::repository::ChatMessage;

// A malformed literal makes value() throw, and for the constants below that happens during static
// initialisation, before a test can run.
ids::Uuid id(std::string_view text) { return ids::Uuid::parse_hyphenated(text).value(); }

// Three different ids, so that two swapped fields show up in the compared text.
const ids::Uuid matter = id("11111111-1111-4111-8111-111111111111");
const ids::Uuid other = id("22222222-2222-4222-8222-222222222222");
const ids::Uuid third = id("33333333-3333-4333-8333-333333333333");
// The same ids as text for building expected payloads; each must stay equal to its counterpart
// above.
constexpr std::string_view matter_s = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view other_s = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view third_s = "33333333-3333-4333-8333-333333333333";

// Serves both the completed and the failed chat case, so its status reads "failed" in both; the
// bridge copies the record without judging it. The fixed instant appears as
// "2025-03-01T09:30:00Z".
std::shared_ptr<const ChatMessage> failed_message() {
    auto m = std::make_shared<ChatMessage>();
    m->id = other;
    m->matter_id = matter;
    m->role = domain::ChatRole::Assistant;
    m->content = "";
    m->status = domain::ChatStatus::Failed;
    m->created_at = datetime::Instant::from_civil(2025, 3, 1, 9, 30, 0);
    return m;
}

// Makes an owned string, because a string literal and a string_view cannot be joined with +.
std::string s(std::string_view v) { return std::string(v); }

TEST(UiEventFor, EveryTagHasItsNameAndPayload) {
    struct Case {
        UiNotification notification;
        std::string_view name;
        std::string payload;
    };
    // Citations were never set, yet the message still carries an empty array, whereas a table cell
    // leaves out what it lacks.
    const std::string message_json = "{\"id\":\"" + s(other_s) + "\",\"matterId\":\"" + s(matter_s) +
                                     "\",\"role\":\"assistant\",\"content\":\"\",\"status\":\"failed\","
                                     "\"citations\":[],\"createdAt\":\"2025-03-01T09:30:00Z\"}";
    const std::vector<Case> cases = {
        {n::DataReceived{}, "data-received", "\"matter\""},
        {n::DataReady{}, "data-ready", "\"matter\""},
        // The token goes out unchanged apart from JSON escaping; non-ASCII stays raw UTF-8.
        {n::ChatToken{matter, other, "Se\u00f1or \"x\"\n\x01"}, "chat-token",
         "{\"matterId\":\"" + s(matter_s) + "\",\"messageId\":\"" + s(other_s) +
             "\",\"token\":\"Se\u00f1or \\\"x\\\"\\n\\u0001\"}"},
        {n::ChatCompleted{matter, failed_message()}, "chat-completed",
         "{\"matterId\":\"" + s(matter_s) + "\",\"message\":" + message_json + "}"},
        // An empty error is still written.
        {n::ChatFailed{matter, failed_message(), ""}, "chat-failed",
         "{\"matterId\":\"" + s(matter_s) + "\",\"message\":" + message_json + ",\"error\":\"\"}"},
        {n::TableCellStarted{matter, other, third}, "table-cell-started",
         "{\"tableId\":\"" + s(matter_s) + "\",\"rowDocumentId\":\"" + s(other_s) + "\",\"columnId\":\"" + s(third_s) +
             "\"}"},
        // No value, citation or error: the cell carries only its three fixed keys.
        {n::TableCellDone{matter, domain::tabular::TabularCell{other, third, domain::RunState::Generating, {}, {}, {}}},
         "table-cell-done",
         "{\"tableId\":\"" + s(matter_s) + "\",\"cell\":{\"rowDocumentId\":\"" + s(other_s) + "\",\"columnId\":\"" +
             s(third_s) + "\",\"state\":\"generating\"}}"},
        {n::TableCellFailed{matter, other, third, "model unavailable"}, "table-cell-failed",
         "{\"tableId\":\"" + s(matter_s) + "\",\"rowDocumentId\":\"" + s(other_s) + "\",\"columnId\":\"" + s(third_s) +
             "\",\"error\":\"model unavailable\"}"},
        {n::DraftSectionStarted{matter, other}, "draft-section-started",
         "{\"draftId\":\"" + s(matter_s) + "\",\"sectionId\":\"" + s(other_s) + "\"}"},
        // Text and no error: no "error" key at all.
        {n::DraftSectionDone{matter, domain::drafting::SectionContent{other, domain::RunState::Done, "Clause 1.", {}}},
         "draft-section-done",
         "{\"draftId\":\"" + s(matter_s) + "\",\"content\":{\"sectionId\":\"" + s(other_s) +
             "\",\"state\":\"done\",\"text\":\"Clause 1.\"}}"},
        {n::DraftSectionFailed{matter, other, ""}, "draft-section-failed",
         "{\"draftId\":\"" + s(matter_s) + "\",\"sectionId\":\"" + s(other_s) + "\",\"error\":\"\"}"},
        // A run's wait names no message; a chat answer's does.
        {n::ProviderWaiting{matter, std::nullopt, 20, "Google Gemini is busy \u2014 waiting 20 s, then going on"},
         "provider-waiting",
         "{\"id\":\"" + s(matter_s) +
             "\",\"seconds\":20,\"text\":\"Google Gemini is busy \u2014 waiting 20 s, then going "
             "on\"}"},
        {n::ProviderWaiting{matter, other, 3, "Anthropic asked to wait 3 s\u2026"}, "provider-waiting",
         "{\"id\":\"" + s(matter_s) + "\",\"messageId\":\"" + s(other_s) +
             "\",\"seconds\":3,\"text\":\"Anthropic asked to wait 3 s\u2026\"}"},
    };
    // Thirteen cases cover twelve types, as the provider wait appears with and without a message
    // id. Counting distinct tags instead of cases makes a type added to the variant without a case
    // here fail.
    std::set<std::size_t> tags;
    for (const auto& c : cases) tags.insert(c.notification.index());
    ASSERT_EQ(tags.size(), std::variant_size_v<UiNotification>);
    for (const auto& c : cases) {
        // Puts the tag into a failure message, since the loop alone would not show which case
        // broke.
        SCOPED_TRACE(c.notification.index());
        const UiEvent event = ui_event_for(c.notification);
        EXPECT_EQ(event.name, c.name);
        // Compares text, not parsed JSON, so key order, escaping and spacing all count.
        EXPECT_EQ(event.payload, c.payload);
    }
}

// Records every emit, successful or not; fails those whose name is in `failing`.
class FakeApp final : public AppHandle {
public:
    explicit FakeApp(std::set<std::string> failing = {}) : failing_(std::move(failing)) {}

    const ShellConfig& config() const override { return config_; }
    std::expected<std::filesystem::path, std::string> app_data_dir() const override {
        return std::unexpected("no data directory in tests");
    }
    std::expected<void, std::string> emit(std::string_view event, std::string_view payload) const override {
        // The loop may emit from its own thread while the test thread reads the list.
        std::lock_guard lock(mutex_);
        // Recorded before the failure is decided, so waiting tests can count failed emits too.
        emitted_.emplace_back(std::string(event), std::string(payload));
        changed_.notify_all();
        if (failing_.contains(std::string(event))) return std::unexpected("the page is gone");
        return {};
    }
    std::expected<void, std::string> open_path(const std::filesystem::path&) const override { return {}; }
    runtime::BlockingPool& tasks() const override { return pool_; }

    // Waits (bounded) until at least `count` emits happened; returns what was emitted so far.
    std::vector<std::pair<std::string, std::string>> wait_for(std::size_t count) const {
        std::unique_lock lock(mutex_);
        // The outcome of the wait is ignored: after ten seconds the shorter list is returned, so
        // callers must check its size before indexing.
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return emitted_.size() >= count; });
        // Returns a copy made under the lock, which later emits cannot change.
        return emitted_;
    }

private:
    ShellConfig config_;
    std::set<std::string> failing_;
    mutable runtime::BlockingPool pool_{1};
    // Mutable, like the members around it, because the shell interface's methods are const yet
    // have to record and lock.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::vector<std::pair<std::string, std::string>> emitted_;
};

// The token text is the number itself, so an emitted payload shows which send it came from.
n::ChatToken token(int i) { return n::ChatToken{matter, other, std::to_string(i)}; }

std::string token_payload(int i) {
    return "{\"matterId\":\"" + s(matter_s) + "\",\"messageId\":\"" + s(other_s) + "\",\"token\":\"" +
           std::to_string(i) + "\"}";
}

TEST(EmitDataEvent, EmitsTheMatterString) {
    FakeApp app;
    ASSERT_TRUE(emit_data_event(app, "data-received").has_value());
    const auto emitted = app.wait_for(1);
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0], std::pair(s("data-received"), s("\"matter\"")));

    // The shell's error must reach the caller unchanged; it is the forwarding loop, not this
    // function, that drops it.
    FakeApp failing({"data-ready"});
    EXPECT_EQ(emit_data_event(failing, "data-ready").error(), "the page is gone");
}

TEST(ForwardUiNotifications, EmitsWhatIsHeldThenEndsWhenSendersAreGone) {
    FakeApp app;
    NotificationReceiver receiver = [&] {
        NotificationSender sender(notification_capacity);
        // Subscribed before the sends, so that both values are waiting for this receiver.
        auto r = sender.subscribe();
        sender.send(n::DataReady{});
        sender.send(token(1));
        return r;
    }();                                                 // the only sender is gone before the bridge starts
    forward_ui_notifications(app, std::move(receiver));  // returns, or the test hangs
    // The loop ran on this thread and has returned, so both emits are already recorded and this
    // does not wait.
    const auto emitted = app.wait_for(2);
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[0], std::pair(s("data-ready"), s("\"matter\"")));
    EXPECT_EQ(emitted[1], std::pair(s("chat-token"), token_payload(1)));
}

TEST(ForwardUiNotifications, LaggingBridgeGetsTheNewest256InOrderAndKeepsRunning) {
    FakeApp app;
    // Held in an optional so the test can destroy the sender at a chosen moment, before joining
    // the thread.
    std::optional<NotificationSender> sender(std::in_place, notification_capacity);
    auto receiver = sender->subscribe();
    // All 300 are sent before the bridge starts, which makes the overflow certain: 300 - 256 = 44
    // tokens, numbers 0 to 43, are lost.
    for (int i = 0; i < 300; ++i) sender->send(token(i));

    // The lambda is mutable so that the receiver it owns can be moved on into the loop.
    std::thread bridge([&app, r = std::move(receiver)]() mutable { forward_ui_notifications(app, std::move(r)); });
    auto emitted = app.wait_for(256);
    ASSERT_EQ(emitted.size(), 256u);
    // Index 0 must hold token 44 and index 255 token 299, with no gap between them.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(emitted[static_cast<std::size_t>(i)].second, token_payload(i + 44));

    // Sent once the backlog is through, to show that lagging did not end the loop.
    sender->send(token(300));
    emitted = app.wait_for(257);
    ASSERT_EQ(emitted.size(), 257u);
    EXPECT_EQ(emitted.back().second, token_payload(300));

    // Dropping the only sender lets the loop end; without this the join would wait forever.
    sender.reset();
    bridge.join();
}

TEST(ForwardUiNotifications, FailedEmitsAreSkippedAndTheLoopGoesOn) {
    // One failing name goes through the general path and the other through the data event path, so
    // both ways of ignoring an error are exercised.
    FakeApp app({"chat-token", "data-received"});
    NotificationSender sender(notification_capacity);
    auto receiver = sender.subscribe();
    sender.send(token(1));
    sender.send(n::DataReceived{});
    sender.send(n::DraftSectionStarted{matter, other});
    sender.send(token(2));
    // The sender is still in scope here, so closing it is what lets the loop return once the four
    // held values are taken.
    sender.close();
    forward_ui_notifications(app, std::move(receiver));
    const auto emitted = app.wait_for(4);
    // Three of the four emits fail, yet all are recorded in the order sent, which shows that none
    // was retried or stopped the loop.
    ASSERT_EQ(emitted.size(), 4u);
    EXPECT_EQ(emitted[0].second, token_payload(1));
    EXPECT_EQ(emitted[1].first, "data-received");
    EXPECT_EQ(emitted[2].first, "draft-section-started");
    EXPECT_EQ(emitted[3].second, token_payload(2));
}

}  // namespace
}  // namespace app_shell
