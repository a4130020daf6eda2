// A run's burst of notifications (a start mark for each of its items) sent at the pace the UI
// event bridge takes them: the channel keeps only its newest values, so a burst longer than its
// capacity sent at once would lose the window the start of most items. Header-only; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "app_shell/notification.h"

namespace qlmr::commands {

inline void send_burst(const app_shell::NotificationSender& notifications,
                       std::vector<app_shell::UiNotification> burst) {
    constexpr std::size_t half = app_shell::notification_capacity / 2;
    // A receiver that takes nothing for this long is not waited for again: it loses what it lags
    // by, as any late receiver does, and the run goes on.
    constexpr std::chrono::seconds patience{1};
    bool paced = true;
    for (std::size_t i = 0; i < burst.size(); ++i) {
        if (paced && i % half == 0 && i > 0) paced = notifications.wait_for_receivers(half, patience);
        (void)notifications.send(std::move(burst[i]));
    }
}

}  // namespace qlmr::commands
