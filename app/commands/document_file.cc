/*
 * Opens or reads an attached document's file below its matter's trusted folder and holds it to the
 * size recorded for the document. The overloads that take the state look the matter up first, then
 * hand over to those that take the matter. Reading goes through opening, so the folder and size
 * checks come before the first byte is read.
 */
#include "commands/document_file.h"

#include <utility>

#include <fmt/format.h>

#include "domain/matters/matter.h"
#include "infra/repository/matters.h"
#include "result/try.h"

namespace qlmr::commands {
namespace {

[[nodiscard]] DocumentFileFailure unreachable(std::string message) {
    return DocumentFileFailure{.kind = DocumentFileFailure::Kind::Unreachable, .message = std::move(message)};
}

[[nodiscard]] DocumentFileFailure changed(std::uint64_t attached_size, std::uint64_t size_now) {
    return DocumentFileFailure{.kind = DocumentFileFailure::Kind::Changed,
                               .message = file_changed_message(attached_size, size_now),
                               .size = size_now};
}

// A failed lookup and a matter that does not exist both end as Unreachable; only the message tells
// them apart.
[[nodiscard]] std::expected<infra::repository::Matter, DocumentFileFailure> find_matter_of(
    const AppState& state, const infra::repository::Document& document) {
    auto matter = infra::repository::find_matter(*state.read_pool, document.matter_id);
    if (!matter) return std::unexpected(unreachable(infra::repository::message(matter.error())));
    if (!*matter) return std::unexpected(unreachable(domain::matters::matter_not_found_message(document.matter_id)));
    return std::move(**matter);
}

}  // namespace

std::string file_changed_message(std::uint64_t attached_size, std::uint64_t size_now) {
    return fmt::format("the file has changed since it was attached ({} bytes, now {}); detach it and attach it again",
                       attached_size, size_now);
}

std::expected<infra::files::OpenedFile, DocumentFileFailure> open_document_file(
    const infra::repository::Matter& matter, const infra::repository::Document& document) {
    if (!matter.trusted_root) return std::unexpected(unreachable(std::string(file_gone_message)));
    // The folder is checked anew on each open, and the file is opened through the checked folder,
    // not straight from the stored path.
    auto folder = infra::files::check_trusted_folder(*matter.trusted_root);
    if (!folder) return std::unexpected(unreachable(std::string(file_gone_message)));
    auto opened = infra::files::open_folder_file(*folder, document.source_path);
    if (!opened) return std::unexpected(unreachable(std::string(file_gone_message)));
    // With 1000 bytes recorded and 1200 found, this fails as Changed and carries 1200 as the size.
    if (opened->size != document.size_bytes) return std::unexpected(changed(document.size_bytes, opened->size));
    return std::move(*opened);
}

std::expected<infra::files::OpenedFile, DocumentFileFailure> open_document_file(
    const AppState& state, const infra::repository::Document& document) {
    QLMR_TRY(matter, find_matter_of(state, document));
    return open_document_file(matter, document);
}

std::expected<std::string, DocumentFileFailure> read_document_file(const infra::repository::Matter& matter,
                                                                   const infra::repository::Document& document,
                                                                   std::uint64_t cap) {
    QLMR_TRY(opened, open_document_file(matter, document));
    // The size equals the recorded one by now, so a file that has changed is reported as Changed
    // even when it is also over the cap. A file of exactly `cap` bytes passes.
    if (opened.size > cap) {
        return std::unexpected(DocumentFileFailure{.kind = DocumentFileFailure::Kind::TooLarge,
                                                   .message = std::string(file_gone_message),
                                                   .size = opened.size});
    }
    // Read no further than the recorded size: one byte more means the file grew meanwhile.
    auto bytes = infra::files::read_opened_file(opened, document.size_bytes);
    if (!bytes) {
        // The limit handed to the reader was the recorded size, not `cap`, so its TooLarge means
        // growth since the open and becomes Changed here.
        if (bytes.error().kind == infra::files::ReadError::Kind::TooLarge) {
            return std::unexpected(changed(document.size_bytes, bytes.error().size));
        }
        return std::unexpected(unreachable(std::string(file_gone_message)));
    }
    // Catches a file that shrank after it was opened: 1000 bytes recorded and 990 read is Changed,
    // so no shortened text is returned.
    if (bytes->size() != document.size_bytes) return std::unexpected(changed(document.size_bytes, bytes->size()));
    return std::move(*bytes);
}

std::expected<std::string, DocumentFileFailure> read_document_file(const AppState& state,
                                                                   const infra::repository::Document& document,
                                                                   std::uint64_t cap) {
    QLMR_TRY(matter, find_matter_of(state, document));
    return read_document_file(matter, document, cap);
}

}  // namespace qlmr::commands
