#include "commands/burst.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <thread>
#include <variant>
#include <vector>

namespace qlmr::commands {
namespace {

namespace notification = app_shell::notification;

std::vector<app_shell::UiNotification> marks(std::size_t count) {
    std::vector<app_shell::UiNotification> burst;
    for (std::size_t i = 0; i < count; ++i) {
        burst.emplace_back(
            notification::TableCellStarted{ids::Uuid::new_v4(), ids::Uuid::new_v4(), ids::Uuid::new_v4()});
    }
    return burst;
}

// A run marks thousands of cells at once; the window's bridge, which keeps the newest 256, must
// still be told of every one of them.
TEST(SendBurst, AReceiverThatKeepsUpIsToldOfEveryMark) {
    app_shell::NotificationSender sender(app_shell::notification_capacity);
    auto receiver = sender.subscribe();
    const auto burst = marks(5000);
    std::vector<ids::Uuid> seen;
    std::thread bridge([&] {
        while (auto n = receiver.receive())
            seen.push_back(std::get<notification::TableCellStarted>(*n).row_document_id);
    });
    send_burst(sender, burst);
    sender.close();
    bridge.join();
    EXPECT_EQ(receiver.skipped(), 0U);
    ASSERT_EQ(seen.size(), burst.size());
    for (std::size_t i = 0; i < burst.size(); ++i) {
        EXPECT_EQ(seen[i], std::get<notification::TableCellStarted>(burst[i]).row_document_id);
    }
}

// A receiver that takes nothing holds the run up once, then loses what it lags by.
TEST(SendBurst, AReceiverThatTakesNothingLosesTheOldestAndTheBurstEnds) {
    app_shell::NotificationSender sender(app_shell::notification_capacity);
    auto receiver = sender.subscribe();
    send_burst(sender, marks(1000));
    std::size_t kept = 0;
    while (receiver.try_receive()) ++kept;
    EXPECT_EQ(kept, app_shell::notification_capacity);
    EXPECT_EQ(receiver.skipped(), 1000U - app_shell::notification_capacity);
}

}  // namespace
}  // namespace qlmr::commands
