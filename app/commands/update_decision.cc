/*
 * Turns an already parsed update manifest into the JSON text the window reads, without touching
 * the network. The version comparison comes first, and only a newer release has its package
 * address looked for. Three outcomes leave here: an offer, the literal text "null" when there is
 * nothing to offer, and an error when the address is refused.
 */
#include "commands/update_decision.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "jsonio/value.h"
#include "jsonio/writer.h"
#include "release/https_get.h"
#include "release/semver.h"
#include "result/try.h"

namespace qlmr::commands {

namespace {

using jsonio::Value;

#if defined(__x86_64__)
// Chosen by the architecture the program is built for, and looked up as a member name under the
// manifest's "platforms", so the spelling has to match the manifest exactly.
constexpr std::string_view platform_key = "linux-x86_64";
#elif defined(__aarch64__)
constexpr std::string_view platform_key = "linux-aarch64";
#else
#error "no update platform key for this architecture"
#endif

constexpr std::string_view unsafe_download_message =
    "the update server gave a download address that is not a plain https address, so no update is offered";

// The package address: the best "downloads" entry, else the platform's own "url". An address
// that is not plain https is passed over; when every one is, the manifest is refused.
std::expected<std::optional<std::string>, std::string> download_address(const Value& manifest) {
    const Value* platforms = jsonio::last_member(manifest, "platforms");
    const Value* entry = platforms != nullptr ? jsonio::last_member(*platforms, platform_key) : nullptr;
    const std::string* url = entry != nullptr ? jsonio::last_string_member(*entry, "url") : nullptr;
    // Without a "url" for this platform nothing is offered, even if "downloads" lists packages.
    if (url == nullptr) return std::nullopt;

    const Value* downloads = jsonio::last_member(manifest, "downloads");
    if (downloads != nullptr && downloads->is_object()) {
        // The order is the preference: with both a .deb and an .AppImage listed, the .AppImage
        // wins wherever it stands in the object.
        for (std::string_view ending : {".AppImage", ".deb", ".rpm"}) {
            for (const jsonio::Member& m : downloads->members()) {
                if (!m.key.ends_with(ending)) continue;
                // Read by key rather than from m, so a repeated key follows the same lookup rule
                // as the other members.
                const std::string* address = jsonio::last_string_member(*downloads, m.key);
                if (address != nullptr && release::is_plain_https_url(*address)) return *address;
                break;  // only the first key with this ending counts
            }
        }
    }
    if (!release::is_plain_https_url(*url)) return std::unexpected(std::string(unsafe_download_message));
    return *url;
}

}  // namespace

std::expected<std::string, std::string> decide_update(const Value& manifest, std::string_view running_version,
                                                      bool signed_build) {
    const std::string* version_text = jsonio::last_string_member(manifest, "version");
    if (version_text == nullptr) return "null";
    const std::string_view version = release::without_v(*version_text);
    const auto offered = release::parse_semver(version);
    const auto running = release::parse_semver(release::without_v(running_version));
    // A version that does not parse, on either side, counts as no update rather than as an error.
    if (!offered || !running || !release::offers_update(*offered, *running)) return "null";

    QLMR_TRY(found, download_address(manifest));
    if (!found) return "null";
    const std::string& address = *found;

    jsonio::Writer w;
    w.begin_object();
    w.key("version");
    w.string(version);
    w.key("downloadUrl");
    w.string(address);
    w.key("notes");
    if (const std::string* notes = jsonio::last_string_member(manifest, "notes")) {
        w.string(*notes);
    } else {
        w.null();
    }
    w.key("signatureUnavailable");
    // Constant, because no signature is checked on this path; signedBuild is the part that varies.
    w.boolean(true);
    w.key("signedBuild");
    w.boolean(signed_build);
    w.end_object();
    return w.take();
}

}  // namespace qlmr::commands
