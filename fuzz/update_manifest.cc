// An update server's manifest (after a first line holding the running version) through both
// readers of it: the signed updater and the unsigned fallback check, and each offered
// signature through the minisign check. Both must agree that a signed offer is newer; what
// either offers is newer than the running version and on https; no signature verifies for
// data it was not made for; and every version text that parses is the canonical text of
// what it parsed to, ordered consistently with the others.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/update_decision.h"
#include "jsonio/value.h"
#include "release/https_get.h"
#include "release/semver.h"
#include "webshell/updater.h"

#include "check.h"

namespace {

// The public key of the updater tests' fixtures.
constexpr std::string_view pubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOUJFMjEwNzdDNDAzMUY1QQpSV1JhSHdQRWR4RGltOW1OdWtNWUs5ejYr"
    "T0FQa21SbDRFamRyZzZIQi80c0lraEVQeVo5ZEN6WAo=";

std::string render(const release::SemVer& v) {
    std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    for (std::size_t i = 0; i < v.pre_release.size(); ++i) out += (i == 0 ? "-" : ".") + v.pre_release[i];
    for (std::size_t i = 0; i < v.build.size(); ++i) out += (i == 0 ? "+" : ".") + v.build[i];
    return out;
}

std::optional<release::SemVer> parsed_version(std::string_view text) {
    auto v = release::parse_semver(text);
    if (v) {
        FUZZ_CHECK(render(*v) == text);
        FUZZ_CHECK(release::compare_semver(*v, *v) == std::strong_ordering::equal);
    }
    return v;
}

// Build metadata takes no part in the order.
void check_order(release::SemVer a, release::SemVer b) {
    const auto ab = release::compare_semver(a, b);
    const auto ba = release::compare_semver(b, a);
    a.build.clear();
    b.build.clear();
    FUZZ_CHECK((ab < 0 && ba > 0) || (ab > 0 && ba < 0) || (ab == 0 && ba == 0 && render(a) == render(b)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t line_end = input.find('\n');
    if (line_end == std::string_view::npos) return 0;
    const std::string_view running_text = input.substr(0, line_end);
    const auto running = parsed_version(release::without_v(running_text));

    auto manifest = jsonio::parse(input.substr(line_end + 1));
    if (!manifest) return 0;
    const std::string* version_text = jsonio::last_string_member(*manifest, "version");
    const auto offered = version_text != nullptr ? parsed_version(release::without_v(*version_text)) : std::nullopt;
    if (running && offered) check_order(*running, *offered);

    webshell::updater::Config config;
    config.current_version = std::string(running_text);
    const auto signed_offer = webshell::updater::decide_update(*manifest, config);
    const auto fallback = qlmr::commands::decide_update(*manifest, running_text, false);

    if (signed_offer && *signed_offer) {
        const auto& update = **signed_offer;
        FUZZ_CHECK(running && offered && release::offers_update(*offered, *running));
        FUZZ_CHECK(release::is_plain_https_url(update.url) && fallback && *fallback != "null");
        FUZZ_CHECK(!webshell::updater::verify_minisign(pubkey, update.signature, input).has_value());
    }
    if (fallback && *fallback != "null") {
        const auto answer = jsonio::parse(*fallback);
        FUZZ_CHECK(answer && answer->is_object());
        const std::string* url = jsonio::last_string_member(*answer, "downloadUrl");
        FUZZ_CHECK(url != nullptr && release::is_plain_https_url(*url));
        FUZZ_CHECK(running && offered && release::offers_update(*offered, *running));
    }
    return 0;
}
