// Minisign signatures checked with libsodium: the key file and the signature file as the
// update manifest and the built-in configuration carry them, each base64-encoded once more.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/updater.h"

namespace webshell::updater {

namespace {

constexpr std::string_view key_unreadable = "the built-in update key is not readable";
constexpr std::string_view signature_unreadable = "the update's signature is not readable";
constexpr std::string_view unknown_algorithm = "the update's signature uses an unknown algorithm";
constexpr std::string_view other_key = "the update's signature does not match the built-in key";
constexpr std::string_view data_mismatch = "the update's package does not match its signature";
constexpr std::string_view comment_mismatch = "the update's signed comment does not match its signature";
constexpr std::string_view no_crypto = "the signature check could not start";

// Both binary blobs open with a two-byte algorithm tag and this id; the raw key (32 bytes) or
// signature (64 bytes) follows.
constexpr std::size_t key_id_size = 8;
constexpr std::size_t key_blob_size = 2 + key_id_size + crypto_sign_PUBLICKEYBYTES;  // 42
constexpr std::size_t sig_blob_size = 2 + key_id_size + crypto_sign_BYTES;           // 74
constexpr std::string_view untrusted_prefix = "untrusted comment:";
// The closing space belongs to the prefix, so it is cut off with it and is not part of the signed
// comment text.
constexpr std::string_view trusted_prefix = "trusted comment: ";

using KeyId = std::array<unsigned char, key_id_size>;

struct PublicKey {
    // Matched against the signature's id only to report a wrong key clearly; the id itself proves
    // nothing.
    KeyId id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
    // True for the "ED" tag, where the signature covers a hash of the data; false for "Ed", where
    // it covers the data itself.
    bool prehashed = false;
    KeyId id{};
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    std::string trusted_comment;  // after its prefix
    // Covers the bytes of `sig` followed by `trusted_comment`, which ties the comment to this one
    // signature.
    std::array<unsigned char, crypto_sign_BYTES> global_sig{};
};

// Strict padded base64; `ignore` lists characters skipped anywhere (line breaks of a wrapped text).
std::optional<std::string> from_base64(std::string_view text, const char* ignore) {
    // Room for three bytes per four characters, plus one spare group: 56 characters get 45 bytes,
    // of which a key blob fills 42.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium reports success even when it stops early at a foreign
    // character, so the text counts as decoded only if `end` reached its last byte.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), ignore,
                          &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view space = " \t\r\n";
    const std::size_t first = s.find_first_not_of(space);
    // Blank text must leave here: substr would throw on a start of npos.
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// The lines of a small text file, a trailing carriage return removed from each.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        // A final line break adds no empty line: "a\nb\n" gives two lines, while "a\n\n" gives "a"
        // and an empty one. The views point into the caller's text and must not outlive it.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
    return lines;
}

// The exact size is checked first, so the copies at fixed offsets stay inside the blob: tag at 0,
// id at 2, key at 10. Only the "Ed" tag is accepted for a key.
std::optional<PublicKey> key_from_blob(std::string_view blob) {
    if (blob.size() != key_blob_size || !blob.starts_with("Ed")) return std::nullopt;
    PublicKey key;
    std::memcpy(key.id.data(), blob.data() + 2, key_id_size);
    std::memcpy(key.key.data(), blob.data() + 2 + key_id_size, key.key.size());
    return key;
}

// Either the whole key file in base64 or its bare key line.
std::optional<PublicKey> parse_public_key(std::string_view pubkey_base64) {
    const auto decoded = from_base64(trim(pubkey_base64), "\r\n");
    if (!decoded) return std::nullopt;
    // A whole key file decodes to text starting with its comment line, so it fails the tag test
    // here and is read by lines below.
    if (auto bare = key_from_blob(*decoded)) return bare;

    const std::vector<std::string_view> lines = lines_of(*decoded);
    // Only the first two lines matter: the comment, then the key line, which is base64 inside the
    // outer base64.
    if (lines.size() < 2 || !lines[0].starts_with(untrusted_prefix)) return std::nullopt;
    const auto blob = from_base64(trim(lines[1]), nullptr);
    if (!blob) return std::nullopt;
    return key_from_blob(*blob);
}

// Refuses anything but the four lines (a final line break allowed): a signature file is
// machine-written, and a loose reading would let extra text pass unsigned.
std::expected<Signature, std::string_view> parse_signature(std::string_view signature_base64) {
    const auto decoded = from_base64(trim(signature_base64), "\r\n");
    if (!decoded) return std::unexpected(signature_unreadable);
    // These lines are views into `decoded`, so whatever the result keeps must be copied out before
    // returning.
    std::vector<std::string_view> lines = lines_of(*decoded);
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix)) {
        return std::unexpected(signature_unreadable);
    }

    // With no ignored characters, a space or line break inside either signature line makes the
    // whole file unreadable.
    const auto blob = from_base64(lines[1], nullptr);
    const auto global = from_base64(lines[3], nullptr);
    if (!blob || blob->size() != sig_blob_size || !global || global->size() != crypto_sign_BYTES) {
        return std::unexpected(signature_unreadable);
    }
    Signature sig;
    // Reading two bytes is in range because the blob's size was checked above. The tag's case
    // alone selects the mode.
    const std::string_view algorithm(blob->data(), 2);
    if (algorithm == "ED") {
        sig.prehashed = true;
    } else if (algorithm != "Ed") {
        return std::unexpected(unknown_algorithm);
    }
    std::memcpy(sig.id.data(), blob->data() + 2, key_id_size);
    std::memcpy(sig.sig.data(), blob->data() + 2 + key_id_size, sig.sig.size());
    sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    std::memcpy(sig.global_sig.data(), global->data(), sig.global_sig.size());
    return sig;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

// Succeeds only when three checks pass in turn: the key ids agree, the signature fits the data,
// and the second signature fits the first one plus the trusted comment. The key is parsed before
// the signature, so an unreadable key is reported even when the signature is unreadable too. An
// empty result means success; otherwise the error is a sentence naming the step that failed.
std::expected<void, std::string> verify_minisign(std::string_view pubkey_base64, std::string_view signature_base64,
                                                 std::string_view data) {
    // sodium_init is safe to call from several threads and more than once.
    if (sodium_init() < 0) return std::unexpected(std::string(no_crypto));

    const auto key = parse_public_key(pubkey_base64);
    if (!key) return std::unexpected(std::string(key_unreadable));
    const auto sig = parse_signature(signature_base64);
    if (!sig) return std::unexpected(std::string(sig.error()));
    if (sodium_memcmp(key->id.data(), sig->id.data(), key_id_size) != 0) return std::unexpected(std::string(other_key));

    // Starts as a failure, so only a verification that returns 0 lets the data through.
    int verified = -1;
    if (sig->prehashed) {
        // The signed message is the unkeyed 64-byte BLAKE2b digest. Its length must stay at the
        // maximum, since a shorter digest is a different hash and no signature would match.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), bytes(data), data.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(sig->sig.data(), digest.data(), digest.size(), key->key.data());
    } else {
        verified = crypto_sign_verify_detached(sig->sig.data(), bytes(data), data.size(), key->key.data());
    }
    if (verified != 0) return std::unexpected(std::string(data_mismatch));

    // Rebuilds the message of the second signature: the 64 raw signature bytes, then the comment
    // without its prefix or line ending. Any other order or an added separator would make every
    // update fail here.
    std::string global_message(reinterpret_cast<const char*>(sig->sig.data()), sig->sig.size());
    global_message += sig->trusted_comment;
    if (crypto_sign_verify_detached(sig->global_sig.data(), bytes(global_message), global_message.size(),
                                    key->key.data()) != 0) {
        return std::unexpected(std::string(comment_mismatch));
    }
    return {};
}

}  // namespace webshell::updater
