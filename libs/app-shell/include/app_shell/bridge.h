// The UI event bridge: turns each backend notification into its named UI event with a
// compact JSON payload and emits it through the shell, one at a time, in channel order.
//
// Callers: the setup step starts `forward_ui_notifications` once, as a task of its own.
#pragma once

#include <string>
#include <string_view>

#include "app_shell/app_handle.h"
#include "app_shell/notification.h"

namespace app_shell {

struct UiEvent {
    std::string_view name;  // one of the eleven constants
    std::string payload;    // compact JSON
};

[[nodiscard]] UiEvent ui_event_for(const UiNotification& notification);

// Emits one of the two data events with the payload "matter" (a JSON string).
std::expected<void, std::string> emit_data_event(const AppHandle& app, std::string_view event);

// Runs until every sender is gone and nothing is left to take; lost notifications of a lagging
// receiver and failed emits are skipped silently.
void forward_ui_notifications(const AppHandle& app, NotificationReceiver receiver);

}  // namespace app_shell
