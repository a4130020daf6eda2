/*
 * Tests verify_minisign with signatures made here through libsodium and with fixture files read
 * from disk. KeyPair creates a fresh key and signs with it, sign_file builds a complete signature
 * file, and the tests then spoil one part before encoding it. Refusals are compared with the exact
 * error text, which shows which check turned the input down. KeyPair's constructor also
 * initialises libsodium, so it comes before the signing and hashing.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>

#include "webshell/updater.h"

namespace webshell::updater {
namespace {

// These texts are compared whole with what the verifier returns, so a reworded message there needs
// the same change here.
constexpr std::string_view key_unreadable = "the built-in update key is not readable";
constexpr std::string_view signature_unreadable = "the update's signature is not readable";
constexpr std::string_view unknown_algorithm = "the update's signature uses an unknown algorithm";
constexpr std::string_view other_key = "the update's signature does not match the built-in key";
constexpr std::string_view data_mismatch = "the update's package does not match its signature";
constexpr std::string_view comment_mismatch = "the update's signed comment does not match its signature";

// Uses the standard alphabet with padding. For 3 bytes the length macro gives 5, four characters
// and a NUL, and the final resize leaves 4.
std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// Passes the length along, because raw key and signature bytes may contain zeros.
template <std::size_t N>
std::string as_text(const std::array<unsigned char, N>& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), N);
}

// A minisign key pair made the way the minisign tool makes one.
struct KeyPair {
    std::string id;  // 8 bytes
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};

    // The id is drawn at random and not derived from the key, so a test can give one pair's id to
    // another pair's signature.
    KeyPair() {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk.data(), sk.data());
        std::array<unsigned char, 8> raw{};
        randombytes_buf(raw.data(), raw.size());
        id = as_text(raw);
    }

    // Two letters, 8 id bytes and 32 key bytes make 42 bytes, or 56 characters of base64.
    [[nodiscard]] std::string key_line() const { return base64("Ed" + id + as_text(pk)); }
    // The comment line takes 56 bytes and the key line with its newline 57; these 113 bytes become
    // 152 characters in base64. The number in the comment is fixed and is not the pair's id.
    [[nodiscard]] std::string key_file() const {
        return "untrusted comment: minisign public key 0123456789ABCDEF\n" + key_line() + "\n";
    }

    [[nodiscard]] std::string sign(std::string_view message) const {
        std::array<unsigned char, crypto_sign_BYTES> sig{};
        crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size(), sk.data());
        return as_text(sig);
    }
};

// The four lines of a signature file, kept apart so that a test can spoil one of them.
struct SignatureFile {
    std::string untrusted = "untrusted comment: signature from minisign secret key";
    std::string algorithm;  // "Ed" or "ED"
    std::string id;
    std::string sig;
    std::string trusted;  // after "trusted comment: "
    // Signs the bytes of sig followed by the trusted comment, without the "trusted comment: "
    // prefix.
    std::string global;

    // The second line encodes 2 + 8 + 64 = 74 bytes. Nothing is signed again here, so a field
    // changed after sign_file goes out with the old signatures.
    [[nodiscard]] std::string text() const {
        return untrusted + "\n" + base64(algorithm + id + sig) + "\ntrusted comment: " + trusted + "\n" +
               base64(global) + "\n";
    }
    [[nodiscard]] std::string encoded() const { return base64(text()); }
};

// Prehashed files sign the 64-byte BLAKE2b digest of the data, the others the data itself; the
// algorithm letters tell the verifier which.
SignatureFile sign_file(const KeyPair& key, std::string_view data, bool prehashed) {
    SignatureFile f;
    f.algorithm = prehashed ? "ED" : "Ed";
    f.id = key.id;
    if (prehashed) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), nullptr, 0);
        f.sig = key.sign(as_text(digest));
    } else {
        f.sig = key.sign(data);
    }
    f.trusted = "timestamp:1765843200\tfile:quillmere.AppImage\thashed";
    // Needs sig and trusted in their final form, so it comes last.
    f.global = key.sign(f.sig + f.trusted);
    return f;
}

const std::string package = "the package's bytes\n\x00\x01\xff end" + std::string(1000, 'q');

TEST(MinisignTest, GoodSignaturesVerifyWithEitherKeyForm) {
    const KeyPair key;
    for (bool prehashed : {false, true}) {
        const std::string sig = sign_file(key, package, prehashed).encoded();
        // The key may be a whole key file in base64 or just its key line, and whitespace around it
        // is ignored.
        for (const std::string& pubkey :
             {base64(key.key_file()), key.key_line(), "\n " + base64(key.key_file()) + "\n"}) {
            EXPECT_TRUE(verify_minisign(pubkey, sig, package).has_value()) << prehashed << " " << pubkey;
        }
    }
    // The shipped form: the key file in base64 is 152 characters.
    EXPECT_EQ(base64(key.key_file()).size(), 152U);

    // Files written on another system may end their lines with CRLF.
    std::string crlf = sign_file(key, package, true).text();
    // The insertion moves the newline to at + 1, so the search goes on from at + 2; starting any
    // earlier would find the same newline again and never end.
    for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
    std::string crlf_key = key.key_file();
    // Only the comment line gets a carriage return, so this key file mixes both line endings.
    crlf_key.insert(crlf_key.find('\n'), "\r");
    EXPECT_TRUE(verify_minisign(base64(crlf_key), base64(crlf), package).has_value());

    // An empty package is signed like any other.
    EXPECT_TRUE(verify_minisign(key.key_line(), sign_file(key, "", true).encoded(), "").has_value());
}

// Files assembled with OpenSSL and coreutils (see the README beside them), so that a
// misreading of the format shared by this test's signer and the verifier cannot hide.
TEST(MinisignTest, IndependentlyMadeFilesVerify) {
    const std::filesystem::path dir = std::filesystem::path(QLMR_WEBSHELL_FIXTURES) / "updater";
    const auto read = [&dir](std::string_view name) {
        // Binary mode keeps the signed bytes unchanged. A file that cannot be opened is reported
        // here by name.
        std::ifstream in(dir / name, std::ios::binary);
        EXPECT_TRUE(in.good()) << name;
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string pubkey = read("minisign.pub.b64");
    const std::string data = read("package.bin");
    for (std::string_view sig : {"package.bin.prehashed.sig.b64", "package.bin.legacy.sig.b64"}) {
        // The right data must pass and the same data with one more byte must fail, so a verifier
        // that accepts anything is caught.
        EXPECT_TRUE(verify_minisign(pubkey, read(sig), data).has_value()) << sig;
        EXPECT_EQ(verify_minisign(pubkey, read(sig), data + " ").error(), data_mismatch) << sig;
    }
}

TEST(MinisignTest, TamperedPartsAreRefused) {
    const KeyPair key;
    const KeyPair other;
    for (bool prehashed : {false, true}) {
        const SignatureFile good = sign_file(key, package, prehashed);
        const std::string pubkey = base64(key.key_file());

        std::string flipped = package;
        // Flips a single bit and keeps the length, while the next case changes the length.
        flipped[7] = static_cast<char>(flipped[7] ^ 1);
        EXPECT_EQ(verify_minisign(pubkey, good.encoded(), flipped).error(), data_mismatch);
        EXPECT_EQ(verify_minisign(pubkey, good.encoded(), package + "x").error(), data_mismatch);

        SignatureFile comment = good;
        // The package and its signature still agree, so only the global signature can refuse this
        // file.
        comment.trusted = "timestamp:1765843200\tfile:other.AppImage\thashed";
        EXPECT_EQ(verify_minisign(pubkey, comment.encoded(), package).error(), comment_mismatch);

        // The untrusted comment is not signed: changing it changes nothing.
        SignatureFile untrusted = good;
        untrusted.untrusted = "untrusted comment: anything at all";
        EXPECT_TRUE(verify_minisign(pubkey, untrusted.encoded(), package).has_value());

        // Signed by another key: its id gives it away before any signature is checked.
        EXPECT_EQ(verify_minisign(pubkey, sign_file(other, package, prehashed).encoded(), package).error(), other_key);

        // Another key claiming our id still fails on the signature itself.
        SignatureFile forged = sign_file(other, package, prehashed);
        // Only the id is replaced; the signature bytes still come from the other key, so the check
        // of the id passes and the next one fails.
        forged.id = key.id;
        EXPECT_EQ(verify_minisign(pubkey, forged.encoded(), package).error(), data_mismatch);

        // A legacy signature presented as pre-hashed, or the other way round, must not pass.
        SignatureFile swapped = good;
        // With the letters swapped, the verifier holds a signature of the digest against the whole
        // package, or one of the package against the digest, and neither matches.
        swapped.algorithm = prehashed ? "Ed" : "ED";
        EXPECT_EQ(verify_minisign(pubkey, swapped.encoded(), package).error(), data_mismatch);
    }
}

TEST(MinisignTest, UnreadableInputsAreRefused) {
    const KeyPair key;
    const SignatureFile good = sign_file(key, package, true);
    const std::string pubkey = key.key_line();

    // Spoils a copy, so good stays intact for the other cases.
    const auto with = [&good](auto change) {
        SignatureFile f = good;
        change(f);
        return f.encoded();
    };
    struct Case {
        std::string_view name;
        std::string signature;
        std::string_view error;
    };
    // The three-line case starts its search just before the final newline. For "a\nb\nc\nd\n", 8
    // characters long, it starts at 6, finds the newline at 5 and keeps the first 6 characters,
    // "a\nb\nc\n".
    const std::initializer_list<Case> cases = {
        {"empty", "", signature_unreadable},
        {"not base64", "this is !! not base64", signature_unreadable},
        {"unpadded base64", good.encoded().substr(0, good.encoded().size() - 2), signature_unreadable},
        {"bare text file", good.text(), signature_unreadable},
        {"bare signature line", base64("ED" + good.id + good.sig), signature_unreadable},
        {"three lines", base64(good.text().substr(0, good.text().rfind('\n', good.text().size() - 2) + 1)),
         signature_unreadable},
        {"a fifth line", base64(good.text() + "extra\n"), signature_unreadable},
        {"no untrusted comment", with([](SignatureFile& f) { f.untrusted = "comment: x"; }), signature_unreadable},
        {"short signature", with([](SignatureFile& f) { f.sig.pop_back(); }), signature_unreadable},
        {"short global signature", with([](SignatureFile& f) { f.global.pop_back(); }), signature_unreadable},
        {"unknown algorithm", with([](SignatureFile& f) { f.algorithm = "Xd"; }), unknown_algorithm},
    };
    for (const Case& c : cases) {
        auto result = verify_minisign(pubkey, c.signature, package);
        // Reading error() from a result that holds a value is undefined, so an accepted input ends
        // the test here.
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
    }

    // The signature is a good one throughout, which leaves the key as the only reason to refuse.
    const std::string sig = good.encoded();
    // A key file as plain text is refused too, since that form is accepted only in base64. The
    // entry with just "Ed" and the id has 10 of the 42 bytes, and the "Xd" entry has the full
    // length but the wrong letters.
    for (const std::string& bad_key :
         {std::string(), std::string("garbage!!"), base64("Ed" + key.id), base64("Xd" + key.id + std::string(32, 'k')),
          key.key_file(), base64("untrusted comment: minisign public key\nnot base64\n"),
          base64("no comment\n" + key.key_line() + "\n")}) {
        EXPECT_EQ(verify_minisign(bad_key, sig, package).error(), key_unreadable) << bad_key;
    }
}

}  // namespace
}  // namespace webshell::updater
