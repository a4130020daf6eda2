#include "desktop/document_files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "commands/document_file.h"
#include "extraction/extract.h"
#include "ids/uuid.h"
#include "infra/repository/documents.h"

namespace qlmr::desktop {

namespace {

[[nodiscard]] std::string content_type(domain::DocumentKind kind) {
    return kind == domain::DocumentKind::Pdf
               ? "application/pdf"
               : "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
}

constexpr std::uint64_t mebibyte = std::uint64_t{1024} * 1024;
// The same cap as read_document_bytes and extraction.
constexpr std::uint64_t max_served_bytes = extraction::max_extract_bytes;

}  // namespace

std::expected<OpenedDocument, webshell::FileRefusal> open_attached_document(const AppState& state, const ids::Uuid& id) {
    auto document = infra::repository::find_document(*state.read_pool, id);
    if (!document) return std::unexpected(webshell::FileRefusal{500, infra::repository::message(document.error())});
    if (!*document)
        return std::unexpected(webshell::FileRefusal{404, fmt::format("document not found: {}", id.to_string())});
    auto opened = commands::open_document_file(state, **document);
    if (!opened) {
        const int status = opened.error().kind == commands::DocumentFileFailure::Kind::Changed ? 409 : 404;
        return std::unexpected(webshell::FileRefusal{status, commands::message(opened.error())});
    }
    if (opened->size > max_served_bytes) {
        return std::unexpected(
            webshell::FileRefusal{413, fmt::format("the file is too large to read ({} MB); the limit is {} MB",
                                                   opened->size / mebibyte + (opened->size % mebibyte != 0 ? 1 : 0),
                                                   max_served_bytes / mebibyte)});
    }
    return OpenedDocument{std::move(*opened), (*document)->kind};
}

namespace {

// A stretch of the file, [begin, end) in bytes.
struct Range {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

constexpr std::uint64_t max_range_bytes = std::uint64_t{16} << 20U;

// "<document id>" names the whole file, "<document id>/<begin>-<end>" a stretch of it (the PDF
// view asks for the pieces it needs instead of the whole file).
struct Address {
    ids::Uuid id;
    std::optional<Range> range;
};

[[nodiscard]] std::optional<std::uint64_t> decimal(std::string_view text) {
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string_view::npos) return {};
    std::uint64_t n = 0;
    for (const char c : text) n = n * 10 + static_cast<std::uint64_t>(c - '0');
    return n;
}

[[nodiscard]] std::optional<Address> parse_address(std::string_view rest) {
    const std::size_t slash = rest.find('/');
    auto id = ids::Uuid::parse_hyphenated(rest.substr(0, slash));
    if (!id) return {};
    if (slash == std::string_view::npos) return Address{*id, {}};
    const std::string_view range = rest.substr(slash + 1);
    const std::size_t dash = range.find('-');
    if (dash == std::string_view::npos) return {};
    auto begin = decimal(range.substr(0, dash));
    auto end = decimal(range.substr(dash + 1));
    if (!begin || !end || *begin > *end) return {};
    return Address{*id, Range{*begin, *end}};
}

}  // namespace

std::expected<std::string, webshell::FileRefusal> read_document_range(const OpenedDocument& document,
                                                                     std::uint64_t begin, std::uint64_t end) {
    const int fd = document.file.fd.get();
    const std::uint64_t size = document.file.size;
    const Range range{begin, end};
    std::string bytes(static_cast<std::size_t>(range.end - range.begin), '\0');
    std::size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + have, std::min<std::size_t>(bytes.size() - have, 1U << 20U),
                                  static_cast<off_t>(range.begin + have));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(webshell::FileRefusal{404, "the file is no longer in the folder"});
        if (n == 0) {
            return std::unexpected(
                webshell::FileRefusal{409, commands::file_changed_message(size, range.begin + have)});
        }
        have += static_cast<std::size_t>(n);
    }
    return bytes;
}

webshell::FileRoute document_file_route(std::function<std::shared_ptr<const AppState>()> state,
                                        runtime::BlockingPool& pool) {
    return webshell::FileRoute{
        .prefix = std::string(document_files_prefix),
        .open =
            [state = std::move(state), &pool](std::string_view rest, webshell::FileReply reply) {
                auto address = parse_address(rest);
                if (!address) {
                    return reply.answer(std::unexpected(webshell::FileRefusal{404, "the address names no document"}));
                }
                auto current = state();
                if (!current) {
                    return reply.answer(std::unexpected(webshell::FileRefusal{503, "the backend is still starting"}));
                }
                pool.spawn([current = std::move(current), address = *address, reply] {
                    auto document = open_attached_document(*current, address.id);
                    if (!document) return reply.answer(std::unexpected(std::move(document.error())));
                    const infra::files::OpenedFile* opened = &document->file;
                    const domain::DocumentKind kind = document->kind;
                    const Range range = address.range.value_or(Range{0, opened->size});
                    const bool too_long = address.range && range.end - range.begin > max_range_bytes;
                    if (range.end > opened->size || too_long) {
                        return reply.answer(
                            std::unexpected(webshell::FileRefusal{416, "the range is outside the file"}));
                    }
                    auto bytes = read_document_range(*document, range.begin, range.end);
                    if (!bytes) return reply.answer(std::unexpected(std::move(bytes.error())));
                    reply.answer(webshell::ServedFile(std::move(*bytes), content_type(kind)));
                });
            },
    };
}

}  // namespace qlmr::desktop
