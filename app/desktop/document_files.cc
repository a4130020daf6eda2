/*
 * Serves an attached document's whole file to the window's page. The route parses the id and
 * fetches the backend's state at once, then queues a job; the database lookup, the opening and the
 * reading all happen when that job runs. The job opens the document, reads the range from 0 to the
 * size noted at opening, and answers with the bytes and their content type. Each step that fails
 * answers with a refusal holding an HTTP status and a text. The queue is shared by all requests of
 * one route, which is what keeps the reads one at a time.
 */
#include "desktop/document_files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "commands/document_file.h"
#include "desktop/page_queue.h"
#include "extraction/extract.h"
#include "ids/uuid.h"
#include "infra/repository/documents.h"

namespace qlmr::desktop {

namespace {

[[nodiscard]] std::string content_type(domain::DocumentKind kind) {
    // Every kind other than Pdf is served as a Word document, so a new kind would need its own
    // case here.
    return kind == domain::DocumentKind::Pdf
               ? "application/pdf"
               : "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
}

constexpr std::uint64_t mebibyte = std::uint64_t{1024} * 1024;
// The same cap as read_document_bytes and extraction.
constexpr std::uint64_t max_served_bytes = extraction::max_extract_bytes;

}  // namespace

std::expected<OpenedDocument, webshell::FileRefusal> open_attached_document(const AppState& state,
                                                                            const ids::Uuid& id) {
    auto document = infra::repository::find_document(*state.read_pool, id);
    // Two layers are unwrapped: a failed query is a 500, while a query that worked but found no
    // row is a 404.
    if (!document) return std::unexpected(webshell::FileRefusal{500, infra::repository::message(document.error())});
    if (!*document)
        return std::unexpected(webshell::FileRefusal{404, fmt::format("document not found: {}", id.to_string())});
    auto opened = commands::open_document_file(state, **document);
    if (!opened) {
        // Only a changed file is a conflict; every other failure to open it is reported as not
        // found.
        const int status = opened.error().kind == commands::DocumentFileFailure::Kind::Changed ? 409 : 404;
        return std::unexpected(webshell::FileRefusal{status, commands::message(opened.error())});
    }
    // A file of exactly the cap still passes. The size in the message is rounded up: 10 MB and one
    // byte reads as 11 MB, where plain division would say 10.
    if (opened->size > max_served_bytes) {
        return std::unexpected(
            webshell::FileRefusal{413, fmt::format("the file is too large to read ({} MB); the limit is {} MB",
                                                   opened->size / mebibyte + (opened->size % mebibyte != 0 ? 1 : 0),
                                                   max_served_bytes / mebibyte)});
    }
    return OpenedDocument{std::move(*opened), (*document)->kind};
}

std::expected<std::string, webshell::FileRefusal> read_document_range(const OpenedDocument& document,
                                                                      std::uint64_t begin, std::uint64_t end) {
    const int fd = document.file.fd.get();
    const std::uint64_t size = document.file.size;
    // The caller must keep begin at or below end, as the unsigned difference would otherwise wrap
    // to a huge length. An empty range skips the loop and gives an empty string.
    std::string bytes(static_cast<std::size_t>(end - begin), '\0');
    std::size_t have = 0;
    while (have < bytes.size()) {
        // Asks for at most 1 MiB at a time and counts what really came, since a read may return
        // less. A 2.5 MiB file takes at least three reads, the last for 512 KiB. The offset is
        // passed explicitly, so the descriptor's own position is neither used nor moved.
        const ssize_t n = ::pread(fd, bytes.data() + have, std::min<std::size_t>(bytes.size() - have, 1U << 20U),
                                  static_cast<off_t>(begin + have));
        // A signal interrupted the read before any byte came; the same piece is asked for again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(webshell::FileRefusal{404, "the file is no longer in the folder"});
        // End of file before the range is filled means the file has shrunk, and begin + have is
        // where it now ends. Without this return the loop would never finish.
        if (n == 0) {
            return std::unexpected(webshell::FileRefusal{409, commands::file_changed_message(size, begin + have)});
        }
        have += static_cast<std::size_t>(n);
    }
    return bytes;
}

webshell::FileRoute document_file_route(std::function<std::shared_ptr<const AppState>()> state) {
    // One file read at a time, on a thread of its own: each answer holds the whole file until
    // the web view has taken it, so many requests at once must not each read their own copy
    // meanwhile, nor take the command pool's threads.
    auto queue = std::make_shared<PageQueue>(1, 1);
    return webshell::FileRoute{
        .prefix = std::string(document_files_prefix),
        .open =
            [state = std::move(state), queue](std::string_view rest, webshell::FileReply reply) {
                auto id = ids::Uuid::parse_hyphenated(rest);
                if (!id) {
                    return reply.answer(std::unexpected(webshell::FileRefusal{404, "the address names no document"}));
                }
                auto current = state();
                if (!current) {
                    return reply.answer(std::unexpected(webshell::FileRefusal{503, "the backend is still starting"}));
                }
                // Each closure holds its own copy of the reply, so the request can be answered
                // after this function has returned. The run closure also holds the state's shared
                // pointer, which keeps the backend's state alive until the job is gone.
                queue->push(PageJob{
                    .document = id->to_string(),
                    .wanted = [reply] { return reply.wanted(); },
                    .run =
                        [current = std::move(current), id = *id, reply] {
                            auto document = open_attached_document(*current, id);
                            if (!document) return reply.answer(std::unexpected(std::move(document.error())));
                            auto bytes = read_document_range(*document, 0, document->file.size);
                            if (!bytes) return reply.answer(std::unexpected(std::move(bytes.error())));
                            reply.answer(webshell::ServedFile(std::move(*bytes), content_type(document->kind)));
                        },
                    .drop =
                        [reply] {
                            reply.answer(std::unexpected(webshell::FileRefusal{503, "the file was not sent"}));
                        },
                });
            },
    };
}

}  // namespace qlmr::desktop
