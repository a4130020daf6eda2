/*
 * Builds the policy header for one HTML document while putting nonces into it. The base policy is
 * parsed into directives, the placeholders in the document are replaced, the nonces and script
 * digests are added to the matching lists, and the result is written back as one line. Scripts and
 * styles are handled separately, so a nonce for one kind does not admit the other.
 */
#include "serving_policy.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace webshell::detail {

namespace {

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_space(text[i])) ++i;
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

// Splits at semicolons, the first word of each piece being the name: "default-src 'self'; img-src
// data:" gives two directives with one source each. Empty pieces, as after a closing semicolon,
// are dropped.
std::vector<Directive> parse(std::string_view policy) {
    std::vector<Directive> out;
    while (!policy.empty()) {
        const std::size_t end = std::min(policy.find(';'), policy.size());
        std::vector<std::string> words = split_words(policy.substr(0, end));
        if (!words.empty()) {
            Directive d{std::move(words.front()), {}};
            d.sources.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
            out.push_back(std::move(d));
        }
        // The last directive has no semicolon, so the step past it is capped at what is left.
        policy.remove_prefix(std::min(end + 1, policy.size()));
    }
    return out;
}

std::string write(const std::vector<Directive>& directives) {
    std::string out;
    for (const Directive& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const std::string& source : d.sources) {
            out += ' ';
            out += source;
        }
    }
    return out;
}

[[noreturn]] void random_failed() {
    std::fputs("failed to get random bytes\n", stderr);
    std::abort();
}

// Sixteen random bytes become 32 hex digits, which need no escaping in an HTML attribute or in the
// policy.
std::string fresh_nonce(const RandomSource& random) {
    std::array<std::uint8_t, 16> bytes{};
    // A missing source counts as a failed one; going on would hand out a nonce of zeros that
    // anyone could predict.
    if (!random || !random(bytes)) random_failed();
    constexpr std::string_view digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4U]);
        out.push_back(digits[b & 0x0FU]);
    }
    return out;
}

// Each occurrence gets its own nonce, so no two inline elements share one.
std::vector<std::string> fill_placeholders(std::string& document, std::string_view placeholder,
                                           const RandomSource& random) {
    std::vector<std::string> nonces;
    std::size_t at = document.find(placeholder);
    while (at != std::string::npos) {
        nonces.push_back(fresh_nonce(random));
        document.replace(at, placeholder.size(), nonces.back());
        // The search resumes behind the inserted nonce, since the replacement may differ in length
        // from the placeholder.
        at = document.find(placeholder, at + nonces.back().size());
    }
    return nonces;
}

// Adds the nonces and digests to the named directive, creating it if absent. With
// `protect_unsafe_inline` set, a list that holds 'unsafe-inline' gets neither.
void admit(std::vector<Directive>& directives, std::string_view name, const std::vector<std::string>& nonces,
           std::span<const std::string_view> digests, bool protect_unsafe_inline) {
    // With nothing to admit, the policy stays as configured; creating an empty directive would
    // block that kind of content.
    if (nonces.empty() && digests.empty()) return;
    // Takes the first match, as browsers ignore later duplicates of a directive.
    auto it = std::ranges::find_if(directives, [&](const Directive& d) { return same_name(d.name, name); });
    if (it == directives.end()) {
        directives.push_back({std::string(name), {}});
        // push_back may move the vector's storage, so the iterator is taken anew.
        it = directives.end() - 1;
    }
    auto& sources = it->sources;
    // A directive created here no longer falls back to default-src, so without 'self' the
    // application's own files would be refused.
    if (std::ranges::find(sources, "'self'") == sources.end()) sources.emplace_back("'self'");
    // A nonce in a list makes browsers ignore its 'unsafe-inline', which would block the inline
    // style attributes the policy allows; the nonced elements are admitted without it anyway.
    if (protect_unsafe_inline && std::ranges::find(sources, "'unsafe-inline'") != sources.end()) return;
    for (const std::string& nonce : nonces) sources.push_back("'nonce-" + nonce + "'");
    for (const std::string_view digest : digests) sources.emplace_back(digest);
}

}  // namespace

std::string nonce_policy(std::string& document, std::string_view policy,
                         std::span<const std::string_view> script_digests, const RandomSource& random) {
    std::vector<Directive> directives = parse(policy);
    // The placeholders are filled while the arguments are evaluated, so the document changes even
    // when admit then leaves the list alone.
    admit(directives, "script-src", fill_placeholders(document, script_nonce_placeholder, random), script_digests,
          false);
    admit(directives, "style-src", fill_placeholders(document, style_nonce_placeholder, random), {}, true);
    return write(directives);
}

}  // namespace webshell::detail
