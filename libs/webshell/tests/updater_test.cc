/*
 * Runs the updater's three steps against local servers and a scratch directory. check reads a
 * release manifest and yields an Update, download fetches the package that the Update names and
 * verifies its signature with the key in Config, and install writes the package over the file
 * named by APPIMAGE. Each step is tested by itself, with hand-made input in place of the previous
 * step's result. Signer produces real keys and signatures, and hit counts on the loopback servers
 * show which requests were actually made.
 */
#include "webshell/updater.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "release_testing/loopback.h"
#include "test_support/scratch_dir.h"

namespace webshell::updater {
namespace {

using namespace std::chrono_literals;
using release::testing::Loopback;
namespace fs = std::filesystem;

// The certificate authority for the loopback server's TLS. config_for puts it in each Config; with
// the field cleared, the same server is refused.
const std::string cert_file = release::testing::tls_cert_file;

// Shared by the check and download tests, which expect the same text for an address refused before
// a request is made.
constexpr std::string_view not_https = "the update's download address is not a plain https address";
constexpr std::string_view cannot_update =
    "this installation cannot update itself — install the new release with your package manager";

std::string base64(std::string_view bytes) {
    // The length macro counts the terminating NUL that the encoder writes: 3 bytes need 4
    // characters plus 1.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // Drops that NUL, which would otherwise end up in the middle of the key and signature texts
    // joined from these parts.
    out.resize(out.size() - 1);
    return out;
}

// A minisign key that signs pre-hashed, as the release pipeline does; the format's corners are
// minisign_test's business.
struct Signer {
    // Eight raw bytes written into both the public key and the signature. The id decides which
    // refusal a wrong key gets: a different id is reported as not matching the built-in key, while
    // an equal id with another key fails later, on the package itself.
    std::string id = "\x01\x02\x03\x04\x05\x06\x07\x08";
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};

    // Draws a new key pair each time, so two signers made with the default id byte share their id
    // but not their key.
    explicit Signer(char id_byte = 1) {
        // sodium_init returns 1 when the library is already initialised, so only a negative result
        // is a failure.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk.data(), sk.data());
        id[0] = id_byte;
    }
    // Encoded twice: the inner base64 holds "Ed", the 8 id bytes and the 32 key bytes, 42 bytes
    // together, and the whole two-line text around it is encoded again.
    [[nodiscard]] std::string pubkey() const {
        return base64("untrusted comment: minisign public key\n" +
                      base64("Ed" + id + std::string(reinterpret_cast<const char*>(pk.data()), pk.size())) + "\n");
    }
    // Returns the raw 64-byte signature of the message as given. Hashing is left to signature(),
    // because the trusted comment is signed without it.
    [[nodiscard]] std::string sign(std::string_view message) const {
        std::array<unsigned char, crypto_sign_BYTES> sig{};
        crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size(), sk.data());
        return std::string(reinterpret_cast<const char*>(sig.data()), sig.size());
    }
    // Signs the 64-byte hash of the data rather than the data, which the tag "ED" states; the
    // public key carries "Ed". A second signature covers the first one followed by the trusted
    // comment, tying the two together.
    [[nodiscard]] std::string signature(std::string_view data) const {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), nullptr, 0);
        const std::string sig = sign(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
        // The same text must be both printed and signed, so keep it in one variable.
        const std::string trusted = "timestamp:1765843200\tfile:quillmere.AppImage";
        return base64("untrusted comment: signature from minisign secret key\n" + base64("ED" + id + sig) +
                      "\ntrusted comment: " + trusted + "\n" + base64(sign(sig + trusted)) + "\n");
    }
};

// The check tests succeed without a public key, because signatures are not verified until
// download. The target keeps its default, which these tests rely on being linux-x86_64.
Config config_for(std::vector<std::string> endpoints, std::string pubkey = {}, std::string version = "0.1.0") {
    return Config{.endpoints = std::move(endpoints),
                  .pubkey = std::move(pubkey),
                  .current_version = std::move(version),
                  .ca_file = cert_file};
}

// Pastes its arguments into the JSON without escaping, so they must not contain quotes or
// backslashes. The default signature passes check, which hands it on unread, while download
// refuses the same text as not readable.
std::string manifest(std::string_view version, std::string_view url = "https://dl.example/q.AppImage",
                     std::string_view signature = "c2ln") {
    return R"({"version":")" + std::string(version) + R"(","platforms":{"linux-x86_64":{"url":")" + std::string(url) +
           R"(","signature":")" + std::string(signature) + R"("}}})";
}

TEST(UpdaterCheckTest, NewerReleaseIsReadFromTheManifest) {
    Loopback server;
    server.route("/api/updates", 200,
                 R"({"version":"v0.2.0","notes":"Faster search.","pub_date":"2026-12-01T10:00:00Z",)"
                 R"("platforms":{"linux-aarch64":{"url":"https://dl.example/arm","signature":"YXJt"},)"
                 R"("linux-x86_64":{"url":"https://dl.example/q.AppImage","signature":"c2ln"}}})");

    // The result has two layers: the outer one tells whether the check worked, the inner one
    // whether there is a newer release. Having no update is therefore a success with an empty
    // inner value.
    auto found = check(config_for({server.url("/api/updates")}));
    ASSERT_TRUE(found.has_value()) << found.error();
    ASSERT_TRUE(found->has_value());
    const Update& update = **found;
    // The manifest says "v0.2.0"; the leading "v" is removed from the reported version.
    EXPECT_EQ(update.version, "0.2.0");
    EXPECT_EQ(update.current_version, "0.1.0");
    EXPECT_EQ(update.date, "2026-12-01T10:00:00Z");
    EXPECT_EQ(update.body, "Faster search.");
    EXPECT_EQ(update.url, "https://dl.example/q.AppImage");
    EXPECT_EQ(update.signature, "c2ln");

    // The target picks the platform entry, so the same manifest gives another address here.
    Config arm = config_for({server.url("/api/updates")});
    arm.target = "linux-aarch64";
    auto for_arm = check(arm);
    ASSERT_TRUE(for_arm.has_value() && for_arm->has_value());
    EXPECT_EQ((*for_arm)->url, "https://dl.example/arm");

    // This manifest has no notes and no pub_date, which must come out as absent rather than as
    // empty texts.
    server.route("/bare", 200, manifest("0.2.0"));
    auto bare = check(config_for({server.url("/bare")}));
    ASSERT_TRUE(bare.has_value() && bare->has_value());
    EXPECT_EQ((*bare)->date, std::nullopt);
    EXPECT_EQ((*bare)->body, std::nullopt);
}

TEST(UpdaterCheckTest, VersionsCompareInSemanticOrder) {
    struct Case {
        std::string_view offered;
        std::string_view running;
        bool newer;
    };
    Loopback server;
    int n = 0;
    // Number parts compare as numbers, so 0.10.0 is newer than 0.9.0. Among pre-releases a word
    // ranks above a number, a longer list ranks above its own beginning, and the finished release
    // ranks above them all.
    for (auto [offered, running, newer] : std::initializer_list<Case>{
             {"0.2.0", "0.1.0", true},
             {"0.1.0", "0.1.0", false},
             {"0.0.9", "0.1.0", false},
             {"0.10.0", "0.9.0", true},
             {"vv0.2.0", "0.1.0", true},
             {"0.2.0", "v0.1.0", true},
             {"0.1.0+1", "0.1.0", false},  // build metadata takes no part
             {"0.1.0", "0.1.0+1", false},
             {"0.1.0-rc.1", "0.1.0", false},
             {"0.2.0-rc.1", "0.1.0", false},  // a pre-release only to a pre-release build
             {"0.2.0-rc.1", "0.1.0-rc.1", true},
             {"1.0.0", "1.0.0-rc.1", true},
             {"1.0.0-alpha.1", "1.0.0-alpha", true},
             {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},
             {"1.0.0-rc.1", "1.0.0-beta.11", true},
             {"1.0.0-beta.11", "1.0.0-beta.2", true},
             {"18446744073709551616.0.0", "0.1.0", false},  // beyond 64 bits: not a version
             {"0.2", "0.1.0", false},
             {"01.2.0", "0.1.0", false},
             {"1.0.0-01", "0.1.0", false},
             {"1.0.0-", "0.1.0", false},
             {"0.2.0", "0.1", false},  // an unreadable running version never finds an update
         }) {
        const std::string path = "/case/" + std::to_string(n++);
        server.route(path, 200, manifest(offered));
        auto found = check(config_for({server.url(path)}, {}, std::string(running)));
        // An unreadable version on either side must still be a successful check that finds
        // nothing, not an error.
        ASSERT_TRUE(found.has_value()) << offered << " " << found.error();
        EXPECT_EQ(found->has_value(), newer) << offered << " against " << running;
    }
}

TEST(UpdaterCheckTest, ManifestWithoutAUsableEntryListsNoUpdate) {
    Loopback server;
    int n = 0;
    // Each body is valid JSON with one thing wrong: another platform, no signature, no url, an
    // entry that is not an object, a version that is not a string, or a list at the top. A body
    // that is not JSON at all is an error instead, as the endpoint test shows.
    for (
        std::string_view body : {
            R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://dl.example/q.msi","signature":"c2ln"}}})",
            R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://dl.example/q.AppImage"}}})",
            R"({"version":"0.2.0","platforms":{"linux-x86_64":{"signature":"c2ln"}}})",
            R"({"version":"0.2.0","platforms":{"linux-x86_64":"https://dl.example/q.AppImage"}})",
            R"({"version":2,"platforms":{"linux-x86_64":{"url":"https://dl.example/q","signature":"c2ln"}}})",
            R"(["0.2.0"])",
        }) {
        const std::string path = "/case/" + std::to_string(n++);
        server.route(path, 200, std::string(body));
        auto found = check(config_for({server.url(path)}));
        ASSERT_TRUE(found.has_value()) << body << ": " << found.error();
        EXPECT_FALSE(found->has_value()) << body;
    }

    // A newer release offered over plain http is refused, not passed off as "no update".
    for (std::string_view url : {"http://dl.example/q.AppImage", "file:///tmp/q.AppImage", "https://",
                                 "https://updates.example@evil.example/q.AppImage"}) {
        // The last two addresses do use https but are refused as well: one has no host, and in the
        // other the text before "@" is a user name, so the real host is evil.example.
        server.route("/insecure", 200, manifest("0.2.0", url));
        EXPECT_EQ(check(config_for({server.url("/insecure")})).error(), not_https) << url;
    }
}

TEST(UpdaterCheckTest, EndpointsAreAskedInOrderUntilOneAnswers) {
    EXPECT_EQ(check(config_for({})).error(), "this build has no update endpoint configured");

    Loopback server;
    // Serves without TLS. Its hit count shows at the end whether a plain http request was ever
    // sent.
    Loopback plain(false);
    server.route("/missing", 404, "{}");
    // The body is a usable manifest, so a failure here can come only from the status 503.
    server.route("/broken", 503, manifest("0.2.0"));
    server.route("/text", 200, "<html>maintenance</html>");
    server.route("/same", 200, manifest("0.1.0"));
    server.route("/newer", 200, manifest("0.2.0"));
    // Trailing spaces keep the JSON valid, which leaves the size limit as the one reason to refuse
    // it.
    server.route("/huge", 200, manifest("0.2.0") + std::string(std::size_t{1} << 20, ' '));
    server.redirect("/to-http", plain.url("/newer"));
    // The body is 10 bytes over 1 MiB, yet the expected error is the one for a 404: the status
    // takes precedence over the size.
    server.route("/big-404", 404, std::string((std::size_t{1} << 20) + 10, 'x'));
    plain.route("/newer", 200, manifest("0.2.0"));

    auto found = check(config_for({server.url("/missing"), server.url("/broken"), server.url("/newer")}));
    ASSERT_TRUE(found.has_value() && found->has_value());

    // The first readable answer decides; later endpoints are not asked.
    auto same = check(config_for({server.url("/same"), server.url("/newer")}));
    ASSERT_TRUE(same.has_value());
    EXPECT_FALSE(same->has_value());
    // The single hit comes from the first check, which passed over the 404 and the 503. The second
    // check stopped at "/same" and added none.
    EXPECT_EQ(server.hits("/newer"), 1);

    const std::string refused = "could not reach the update server: only https addresses are requested";
    struct Case {
        std::vector<std::string> endpoints;
        std::string error;
        bool prefix_only = false;
    };
    // When no endpoint gives a readable answer, the error of the last one is reported, as the
    // first two rows show by swapping their order. prefix_only is for a message that ends in the
    // parser's own words.
    for (const auto& [endpoints, error, prefix_only] : std::initializer_list<Case>{
             {{server.url("/broken"), server.url("/missing")}, "the update server has no release listed yet"},
             {{server.url("/missing"), server.url("/broken")}, "the update server answered 503"},
             {{server.url("/text")}, "the update server's answer was not readable: ", true},
             {{server.url("/huge")}, "the update server's answer was not readable: the answer is larger than 1 MiB"},
             {{server.url("/big-404")}, "the update server has no release listed yet"},
             {{plain.url("/newer")}, refused},
             {{server.url("/to-http")}, refused},
         }) {
        auto result = check(config_for(endpoints));
        ASSERT_FALSE(result.has_value()) << endpoints.front();
        if (prefix_only) {
            EXPECT_TRUE(result.error().starts_with(error)) << result.error();
        } else {
            EXPECT_EQ(result.error(), error) << endpoints.front();
        }
    }
    // Neither the direct address nor the redirect led to a request over plain http.
    EXPECT_EQ(plain.hits("/newer"), 0);

    // Without the test's certificate authority the loopback server is not trusted.
    Config untrusted = config_for({server.url("/newer")});
    untrusted.ca_file.clear();
    auto untrusted_result = check(untrusted);
    ASSERT_FALSE(untrusted_result.has_value());
    EXPECT_TRUE(untrusted_result.error().starts_with("could not reach the update server: "))
        << untrusted_result.error();
}

TEST(UpdaterDownloadTest, PackageIsReturnedOnlyWhenItsSignatureVerifies) {
    const Signer signer;
    // The literal is split after "\x7f" because the "E" that follows is a hex digit and would be
    // read as part of the escape.
    const std::string package =
        "\x7f"
        "ELF a new release " +
        std::string(200'000, 'p');
    Loopback server;
    Loopback plain(false);
    server.route("/q.AppImage", 200, package);
    server.redirect("/moved.AppImage", server.url("/q.AppImage"));
    server.route("/tampered.AppImage", 200, package + "!");
    server.route("/gone.AppImage", 404, "");
    server.redirect("/to-http.AppImage", plain.url("/q.AppImage"));
    plain.route("/q.AppImage", 200, package);

    const Config config = config_for({}, signer.pubkey());
    // Builds the Update by hand, so download is tested without a manifest. The key is not part of
    // it: it comes from config, and the update cannot choose the key it is verified with.
    const auto update = [&](const std::string& url, std::string signature) {
        Update u;
        u.version = "0.2.0";
        u.current_version = "0.1.0";
        u.url = url;
        u.signature = std::move(signature);
        return u;
    };
    const std::string good = signer.signature(package);

    auto bytes = download(config, update(server.url("/q.AppImage"), good));
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(*bytes, package);
    // A redirect is followed as long as it stays on https, and the signature is verified on the
    // bytes finally received.
    auto redirected = download(config, update(server.url("/moved.AppImage"), good));
    ASSERT_TRUE(redirected.has_value()) << redirected.error();
    EXPECT_EQ(*redirected, package);

    struct Case {
        std::string url;
        std::string signature;
        std::string_view error;
    };
    // A plain http address in the update itself and one reached by a redirect are both refused,
    // but with different texts: the second is reported as a failed download.
    const std::initializer_list<Case> cases = {
        {server.url("/tampered.AppImage"), good, "the update's package does not match its signature"},
        {server.url("/q.AppImage"), Signer(9).signature(package),
         "the update's signature does not match the built-in key"},
        {server.url("/q.AppImage"), "c2ln", "the update's signature is not readable"},
        {server.url("/gone.AppImage"), good, "the download server answered 404"},
        {plain.url("/q.AppImage"), good, not_https},
        {server.url("/to-http.AppImage"), good, "could not download the update: only https addresses are requested"},
    };
    for (const Case& c : cases) {
        auto result = download(config, update(c.url, c.signature));
        ASSERT_FALSE(result.has_value()) << c.url;
        EXPECT_EQ(result.error(), c.error) << c.url;
    }
    EXPECT_EQ(plain.hits("/q.AppImage"), 0);

    // A different built-in key with the same key id still refuses the package.
    EXPECT_EQ(download(config_for({}, Signer().pubkey()), update(server.url("/q.AppImage"), good)).error(),
              "the update's package does not match its signature");
    EXPECT_EQ(download(config_for({}), update(server.url("/q.AppImage"), good)).error(),
              "the built-in update key is not readable");
}

// Sets or clears one environment variable for a scope.
class ScopedEnv {
public:
    // A missing value unsets the variable, while an empty string sets it to empty; the install
    // tests need both cases.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied before the change, because setenv may invalidate the pointer
        // that getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Puts back the saved value, or unsets the variable if there was none. Nested scopes unwind in
    // reverse order, so an inner one restores what the outer one had set.
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // A copy would restore the variable a second time, possibly in the middle of another scope.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Not copied, so the name must outlive the object; the tests pass string literals.
    const char* name_;
    std::optional<std::string> old_;
};

class UpdaterInstallTest : public ::testing::Test {
protected:
    // A file that cannot be opened reads as an empty string, so compare with non-empty content to
    // prove that a file exists.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Replaces existing content. The temporary stream closes at the end of the statement, so the
    // next line already sees the file complete.
    static void write(const fs::path& path, std::string_view content) {
        std::ofstream(path, std::ios::binary) << content;
    }
    // Sorted because directory iteration has no fixed order. A leftover temporary file would show
    // up here as an extra name.
    [[nodiscard]] std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // Must stay declared before dir_, which is initialised from it.
    test_support::ScratchDir scratch_{"updater-install"};
    fs::path dir_ = scratch_.path();
    const Update update_;
};

TEST_F(UpdaterInstallTest, RunningImageIsReplaced) {
    const fs::path image = dir_ / "Quillmere.AppImage";
    write(image, "old release");
    // Starts without any execute bit, so the mode checked below must have been set by install and
    // not carried over from the old file.
    fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write);
    const ScopedEnv env("APPIMAGE", image.string());

    // The length is given because the text holds a NUL: 11 characters, the NUL and 10 more make
    // 22. Without it the string would end after "new release".
    const std::string package = std::string("new release\0with a NUL", 22);
    ASSERT_TRUE(install(update_, package).has_value());
    EXPECT_EQ(read(image), package);
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits together with setuid, setgid and
    // sticky.
    EXPECT_EQ(st.st_mode & 07777, 0755U);
    EXPECT_EQ(names(), std::vector<std::string>{"Quillmere.AppImage"});  // no temporary file left

    // Through a link, the linked file is replaced and the link stays.
    const fs::path link = dir_ / "current";
    fs::create_symlink(image, link);
    // Hides the outer value of APPIMAGE until the end of the test, when the two objects restore it
    // in turn.
    const ScopedEnv via_link("APPIMAGE", link.string());
    ASSERT_TRUE(install(update_, "newer release").has_value());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read(image), "newer release");
}

TEST_F(UpdaterInstallTest, WithoutAnImageNothingIsWritten) {
    const fs::path image = dir_ / "Quillmere.AppImage";
    write(image, "old release");
    {
        const ScopedEnv env("APPIMAGE", std::nullopt);
        EXPECT_EQ(install(update_, "new").error(), cannot_update);
    }
    {
        const ScopedEnv env("APPIMAGE", "");
        EXPECT_EQ(install(update_, "new").error(), cannot_update);
    }
    {
        const ScopedEnv env("APPIMAGE", (dir_ / "absent.AppImage").string());
        EXPECT_EQ(install(update_, "new").error(), "the running program's file could not be found");
    }
    {
        // Here the image itself is valid, so the empty package alone causes the refusal.
        const ScopedEnv env("APPIMAGE", image.string());
        EXPECT_EQ(install(update_, "").error(), "the update package is empty");
    }
    {
        // A directory exists but is not a file that can be replaced, and it gets the same message
        // as a missing path.
        const ScopedEnv env("APPIMAGE", dir_.string());
        EXPECT_EQ(install(update_, "new").error(), "the running program's file could not be found");
    }
    // Checked once after the five refusals: the old content is intact and no other file was left
    // beside it.
    EXPECT_EQ(read(image), "old release");
    EXPECT_EQ(names(), std::vector<std::string>{"Quillmere.AppImage"});
}

}  // namespace
}  // namespace webshell::updater
