// An attached document's file, reached beneath its matter's trusted folder and only while it
// is still the file that was attached: its size must equal the size recorded at attach. A
// file replaced under the same name, or a folder swapped for another holding a file of that
// name, would otherwise lend its text to the document's identity.
//
// Every reader of a document's file goes through here: extraction, the document's bytes for
// the UI (the command and the web view's scheme), and OCR. Safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "infra/files/trusted_folder.h"
#include "infra/repository/rows.h"
#include "lib/app_state.h"

namespace qlmr::commands {

// Reading again cannot bring the file back: what helps is said.
inline constexpr std::string_view file_gone_message =
    "the file is no longer in the folder — if it was moved or renamed, attach it again under its new name and detach "
    "this one";

struct DocumentFileFailure {
    enum class Kind {
        Unreachable,  // no folder, the file cannot be opened or read, or the matter's lookup failed
        Changed,      // the file's size differs from the size recorded at attach
        TooLarge,     // unchanged, but over the caller's cap
    };
    Kind kind = Kind::Unreachable;
    std::string message;     // the text the user reads
    std::uint64_t size = 0;  // Changed, TooLarge: the size seen now
};

[[nodiscard]] inline const std::string& message(const DocumentFileFailure& failure) { return failure.message; }

// "the file has changed since it was attached (81920 bytes, now 75776); detach it and attach it again"
[[nodiscard]] std::string file_changed_message(std::uint64_t attached_size, std::uint64_t size_now);

// Opens the document's file beneath its matter's folder, refused as Changed when its size is
// not the recorded one. The first form looks the matter up in the read model.
[[nodiscard]] std::expected<infra::files::OpenedFile, DocumentFileFailure> open_document_file(
    const AppState& state, const infra::repository::Document& document);
[[nodiscard]] std::expected<infra::files::OpenedFile, DocumentFileFailure> open_document_file(
    const infra::repository::Matter& matter, const infra::repository::Document& document);

// Opens and reads the file whole. A file over `cap` is TooLarge and is not read; a file that
// grows or shrinks while it is read is Changed.
[[nodiscard]] std::expected<std::string, DocumentFileFailure> read_document_file(
    const AppState& state, const infra::repository::Document& document, std::uint64_t cap);
[[nodiscard]] std::expected<std::string, DocumentFileFailure> read_document_file(
    const infra::repository::Matter& matter, const infra::repository::Document& document, std::uint64_t cap);

}  // namespace qlmr::commands
