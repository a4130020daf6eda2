// Semantic versions (SemVer 2.0.0 syntax) and their order, for the update check and the
// desktop shell's updater, which compare a release's version with the running one. A leading
// "v" is not part of the syntax; callers strip it with `without_v`. Pure functions; safe from
// any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace release {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
    std::vector<std::string> build;        // dot-separated identifiers after "+"
};

// Empty when `text` is not exactly one semantic version; a number beyond 64 bits is refused.
[[nodiscard]] std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: major, minor and patch numerically; then a version without pre-release above
// the same with one, pre-releases by identifier precedence. Build metadata takes no part, so
// "0.1.0+999" is the same release as "0.1.0".
[[nodiscard]] std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

// Whether `offered` is a release to offer a build of `running`: of higher precedence, and a
// pre-release only to a build that is one itself.
[[nodiscard]] bool offers_update(const SemVer& offered, const SemVer& running);

// `text` without its leading "v" characters: release tags often carry one.
[[nodiscard]] std::string_view without_v(std::string_view text);

}  // namespace release
