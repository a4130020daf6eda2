/*
 * Cuts a version text from its far end: build metadata at the first "+", then the pre-release at
 * the first "-", and what is left must be three dotted numbers. Each piece is checked as it is
 * cut, and a bad one refuses the whole text. The ordering relies on those checks: numeric
 * identifiers are compared by length first, which is right only when they carry no leading zeros.
 */
#include "release/semver.h"

#include <algorithm>
#include <charconv>

namespace release {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// True for an empty string too, so both parsing helpers refuse empty text themselves.
bool all_digits(std::string_view s) { return std::ranges::all_of(s, is_digit); }

// A core number: digits, no leading zero except "0" itself, within 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s) {
    if (s.empty() || !all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // Digits alone can still fail here: 18446744073709551616 is one past the 64-bit range.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

// Non-empty dot-separated identifiers of [0-9A-Za-z-]; pre-release numbers take no leading zero.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view s, bool numeric_leading_zero_ok) {
    std::vector<std::string> out;
    while (true) {
        const std::size_t dot = s.find('.');
        const std::string_view id = s.substr(0, dot);
        if (id.empty() || !std::ranges::all_of(id, is_identifier_char)) return std::nullopt;
        // Refuses "01" but takes "0" and "01a", which is not a number.
        if (!numeric_leading_zero_ok && id.size() > 1 && id.front() == '0' && all_digits(id)) return std::nullopt;
        out.emplace_back(id);
        if (dot == std::string_view::npos) break;
        // After a trailing dot, as in "rc.", nothing is left, and the next round refuses the empty
        // identifier.
        s.remove_prefix(dot + 1);
    }
    return out;
}

// Numeric identifiers may exceed 64 bits, so they are compared as digit strings; a
// pre-release number has no leading zero.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    // Without leading zeros the longer number is the larger: "9" ranks below "10", though plain
    // text order would put it above.
    if (auto c = a.size() <=> b.size(); c != 0) return c;
    return a <=> b;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool na = all_digits(a);
    const bool nb = all_digits(b);
    if (na && nb) return compare_numeric(a, b);
    // A number ranks below a word, so "1.0.0-1" comes before "1.0.0-alpha".
    if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
    return a <=> b;  // ASCII order
}

// Identifier by identifier; when one list is a prefix of the other, the shorter ranks lower.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
    }
    return a.size() <=> b.size();
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    std::string_view rest = text;

    // The build part must go first because it may hold hyphens: in "1.0.0+a-b" the hyphen starts
    // no pre-release. A second "+" fails as an identifier character.
    const std::size_t plus = rest.find('+');
    if (plus != std::string_view::npos) {
        auto build = parse_identifiers(rest.substr(plus + 1), true);
        if (!build) return std::nullopt;
        v.build = std::move(*build);
        rest = rest.substr(0, plus);
    }
    // The first hyphen starts the pre-release; later ones belong to its identifiers.
    const std::size_t hyphen = rest.find('-');
    if (hyphen != std::string_view::npos) {
        auto pre = parse_identifiers(rest.substr(hyphen + 1), false);
        if (!pre) return std::nullopt;
        v.pre_release = std::move(*pre);
        rest = rest.substr(0, hyphen);
    }

    std::uint64_t* const parts[] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = rest.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;  // exactly two dots
        auto n = parse_number(rest.substr(0, dot));
        if (!n) return std::nullopt;
        *parts[i] = *n;
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
    return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (a.pre_release.empty() != b.pre_release.empty()) {
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    return compare_identifiers(a.pre_release, b.pre_release);
}

bool offers_update(const SemVer& offered, const SemVer& running) {
    // A build of 1.0.0 is not offered 1.1.0-rc.1, while a build of 1.1.0-rc.1 is offered 1.1.0.
    if (!offered.pre_release.empty() && running.pre_release.empty()) return false;
    return compare_semver(offered, running) == std::strong_ordering::greater;
}

std::string_view without_v(std::string_view text) {
    // Strips a whole run of lower-case "v"; a capital "V" stays and makes parsing fail. The result
    // points into the caller's characters.
    const std::size_t first = text.find_first_not_of('v');
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

}  // namespace release
