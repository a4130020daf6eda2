/*
 * Turns a request path into a response from the embedded file table. The path is normalised, tried
 * under several keys, and the file found is decompressed and given a content type by extension or,
 * failing that, by its bytes. HTML is also repaired to valid UTF-8 and gets its own nonces and
 * policy; other files go out byte for byte. An error text comes back when no file is found or its
 * data does not decode.
 */
#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "brotli_decode.h"
#include "serving_policy.h"
#include "serving_text.h"
#include "utf8/utf8.h"
#include "webshell/assets.h"

namespace webshell {

namespace {

// Far above any built file; a corrupt or hostile entry cannot make one request eat the memory.
constexpr std::size_t max_decoded_size = std::size_t{64} << 20U;

// Gives the path without its outer slashes: "/docs/" becomes "docs", while "/" and an empty path
// become "index.html". The trailing slash goes before decoding and the leading one after it, so an
// encoded slash at the end is kept.
std::string normalise(std::string_view path) {
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = utf8::to_valid(detail::percent_decode(path));
    if (decoded.empty()) return "index.html";
    if (decoded.starts_with('/')) decoded.erase(0, 1);
    return decoded;
}

std::string_view extension_of(std::string_view key) {
    // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole key is the name.
    // Cutting the folders off first keeps a dot in a folder name from counting: "/v1.2/LICENSE"
    // has no extension.
    const std::string_view name = key.substr(key.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

bool same_ascii(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

struct TypeByExtension {
    std::string_view extension;
    std::string_view type;
};

constexpr std::array<TypeByExtension, 22> types_by_extension{{
    {"html", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"svg", "image/svg+xml"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"wasm", "application/wasm"},
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"pfb", "application/x-font-type1"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/vnd.microsoft.icon"},
    {"txt", "text/plain"},
    {"pdf", "application/pdf"},
    {"xml", "application/xml"},
}};

struct TypeByMagic {
    std::string_view magic;
    std::string_view type;
};

// The wasm entry states its length because its first byte is NUL, at which a plain literal would
// end.
constexpr std::array<TypeByMagic, 7> types_by_magic{{
    {"\x89PNG\r\n\x1a\n", "image/png"},
    {"\xFF\xD8\xFF", "image/jpeg"},
    {"GIF8", "image/gif"},
    {std::string_view("\0asm", 4), "application/wasm"},
    {"wOF2", "font/woff2"},
    {"wOFF", "font/woff"},
    {"%PDF-", "application/pdf"},
}};

// Files without a known extension (the font licences, for one) are typed by their bytes.
std::string_view type_by_content(std::string_view body) {
    for (const auto& [magic, type] : types_by_magic) {
        if (body.starts_with(magic)) return type;
    }
    // A control character other than tab, line feed, carriage return or form feed marks the body
    // as binary.
    const bool text = std::ranges::none_of(body, [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f';
    });
    return text && utf8::is_valid(body) ? "text/plain" : "application/octet-stream";
}

std::string_view content_type(std::string_view key, std::string_view body) {
    const std::string_view extension = extension_of(key);
    for (const auto& [ext, type] : types_by_extension) {
        if (same_ascii(extension, ext)) return type;
    }
    return type_by_content(body);
}

}  // namespace

// A binary search, so the table must be sorted by key in plain byte order; an unsorted table would
// make existing files seem missing.
const EmbeddedFile* EmbeddedTable::find(std::string_view key) const {
    const auto it = std::ranges::lower_bound(files, key, {}, &EmbeddedFile::key);
    return it != files.end() && it->key == key ? &*it : nullptr;
}

std::expected<Response, std::string> serve(const EmbeddedTable& table, std::string_view policy, std::string_view path,
                                           const RandomSource& random, const MissLog& missed) {
    const std::string wanted = normalise(path);
    // For "docs/intro" the keys are "/docs/intro", "/docs/intro.html", "/docs/intro/index.html"
    // and "/index.html". The last lets an address known only to the page's own routing load the
    // application.
    const std::array<std::string, 4> candidates{"/" + wanted, "/" + wanted + ".html", "/" + wanted + "/index.html",
                                                "/index.html"};
    const EmbeddedFile* file = nullptr;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if ((file = table.find(candidates[i])) != nullptr) break;
        // Reports the key that failed and the one tried next; the last candidate has no next, so
        // its miss shows only as the error below.
        if (missed && i + 1 < candidates.size()) missed(candidates[i], candidates[i + 1]);
    }
    if (file == nullptr) return std::unexpected("asset not found: " + wanted);

    auto decoded = detail::brotli_decode(file->brotli, max_decoded_size);
    if (!decoded) {
        return std::unexpected(decoded.error() == detail::BrotliError::TooLarge
                                   ? "asset is too large: " + std::string(file->key)
                                   : "asset is corrupt: " + std::string(file->key));
    }

    Response response;
    response.content_type = content_type(file->key, *decoded);
    if (file->key.ends_with(".html")) {
        // The repair comes before the nonces are filled in, so the policy is made for exactly the
        // text that is sent.
        response.body = utf8::to_valid(*decoded);
        response.content_security_policy = detail::nonce_policy(response.body, policy, table.script_digests, random);
    } else {
        response.body = std::move(*decoded);
    }
    return response;
}

}  // namespace webshell
