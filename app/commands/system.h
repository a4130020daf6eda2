// The system commands: the workspace's health, the recent activity and the log folder, and
// the settings ask they share with the settings commands. Each runs on the calling task,
// blocks while it reads, and never writes; any number may run at once.
#pragma once

#include <expected>
#include <string>

#include "app_shell/app_handle.h"
#include "commands/context.h"
#include "domain/settings/deployment.h"

namespace qlmr::commands {

// Never an error: a failure inside becomes part of the status.
[[nodiscard]] Answer get_system_status(const AppState& state, const app_shell::AppHandle& app);
// The newest 200 entries of the matter, document, draft and chat streams; never an error.
[[nodiscard]] Answer list_activity(const AppState& state);
// Opens the data directory's "logs" folder in the desktop's file manager.
[[nodiscard]] Answer reveal_logs(const app_shell::AppHandle& app);

// The settings actor's current settings, or "actor is dead — cannot send message" /
// "actor dropped reply sender without responding".
[[nodiscard]] std::expected<domain::settings::DeploymentSettings, std::string> fetch_deployment_settings(
    const AppState& state);

}  // namespace qlmr::commands
