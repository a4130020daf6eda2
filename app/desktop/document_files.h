// The route through which the window's page fetches an attached document's file:
// "/document-files/<document id>" on the application scheme (a Word file's view reads it
// whole), read on a thread of its own and sent by the shell.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "domain/common/value_sets.h"
#include "ids/uuid.h"
#include "infra/files/trusted_folder.h"
#include "lib/app_state.h"
#include "webshell/files.h"

namespace qlmr::desktop {

inline constexpr std::string_view document_files_prefix = "/document-files/";

// The document's file opened beneath its matter's folder, still the attached file by its
// size, within the cap; or the refusal the page shows.
struct OpenedDocument {
    infra::files::OpenedFile file;
    domain::DocumentKind kind;
};

[[nodiscard]] std::expected<OpenedDocument, webshell::FileRefusal> open_attached_document(const AppState& state,
                                                                                          const ids::Uuid& id);

// The bytes [begin, end) of the opened file; a file that is shorter now than when it was
// opened has changed, and says so.
[[nodiscard]] std::expected<std::string, webshell::FileRefusal> read_document_range(const OpenedDocument& document,
                                                                                    std::uint64_t begin,
                                                                                    std::uint64_t end);

// `state` gives the backend's state once it stands (null before).
[[nodiscard]] webshell::FileRoute document_file_route(std::function<std::shared_ptr<const AppState>()> state);

}  // namespace qlmr::desktop
