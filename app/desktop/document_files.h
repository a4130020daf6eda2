// The route through which the window's page fetches an attached document's file:
// "/document-files/<document id>" on the application scheme, opened on the task pool and
// streamed by the shell.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "lib/app_state.h"
#include "runtime/executor.h"
#include "webshell/files.h"

namespace qlmr::desktop {

inline constexpr std::string_view document_files_prefix = "/document-files/";

// `state` gives the backend's state once it stands (null before); `pool` runs the opening.
[[nodiscard]] webshell::FileRoute document_file_route(std::function<std::shared_ptr<const AppState>()> state,
                                                      runtime::BlockingPool& pool);

}  // namespace qlmr::desktop
