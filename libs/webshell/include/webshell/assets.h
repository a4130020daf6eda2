// The embedded web files and how a request of the application scheme is answered: path
// normalisation with the fallbacks to "index.html", Brotli decoding per request (nothing is
// cached), content types, and on HTML the Content-Security-Policy header with fresh nonces and
// the script digests.
//
// Pure apart from the random source; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace webshell {

struct EmbeddedFile {
    std::string_view key;                  // "/index.html", "/assets/index-….js", …
    std::span<const std::uint8_t> brotli;  // one Brotli stream of the file's bytes
};

// The build's output: every file and the SHA-256 digests of its scripts ("'sha256-…'").
struct EmbeddedTable {
    std::span<const EmbeddedFile> files;  // sorted by key: `find` is a binary search
    std::span<const std::string_view> script_digests;
    [[nodiscard]] const EmbeddedFile* find(std::string_view key) const;
};

struct Response {
    std::string content_type;
    std::string body;
    std::optional<std::string> content_security_policy;  // HTML only
};

// Fills the buffer with random bytes; false when the source failed.
using RandomSource = std::function<bool(std::span<std::uint8_t>)>;

// The placeholders the page's build writes where a fresh nonce goes.
inline constexpr std::string_view script_nonce_placeholder = "__QLMR_SCRIPT_NONCE__";
inline constexpr std::string_view style_nonce_placeholder = "__QLMR_STYLE_NONCE__";

// Told of each key that was not found, with the candidate tried next.
using MissLog = std::function<void(std::string_view missing, std::string_view next)>;

// `path` is the request address's path (origin removed; percent-encoded as sent). Fails with
// "asset not found: {path}" when nothing matches even after the fallbacks.
[[nodiscard]] std::expected<Response, std::string> serve(const EmbeddedTable& table, std::string_view policy,
                                                         std::string_view path, const RandomSource& random,
                                                         const MissLog& missed = {});

}  // namespace webshell
