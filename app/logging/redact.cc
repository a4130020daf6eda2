#include "logging/redact.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

namespace qlmr::logging {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_quote(char c) { return c == '"' || c == '\''; }

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// `name` is lower case.
bool starts_with_ignoring_case(std::string_view text, std::size_t at, std::string_view name) {
    if (text.size() - at < name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (lower(text[at + i]) != name[i]) return false;
    }
    return true;
}

struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;  // begin == end: nothing to replace
};

// After a credential name ending at `at`: an optional closing quotation mark (a JSON key),
// ":" or "=", then the value up to the end of the line or a quotation mark.
Span header_value(std::string_view text, std::size_t at) {
    std::size_t i = at;
    if (i < text.size() && is_quote(text[i])) ++i;
    while (i < text.size() && is_blank(text[i])) ++i;
    if (i >= text.size() || (text[i] != ':' && text[i] != '=')) return {};
    ++i;
    while (i < text.size() && is_blank(text[i])) ++i;
    if (i < text.size() && is_quote(text[i])) ++i;
    const std::size_t begin = i;
    while (i < text.size() && !is_line_end(text[i]) && !is_quote(text[i])) ++i;
    // Trailing blanks stay: they belong to the layout, not to the value.
    std::size_t end = i;
    while (end > begin && is_blank(text[end - 1])) --end;
    return {begin, end};
}

// After "bearer" ending at `at`: blanks, then the token up to whitespace or a quotation mark.
Span bearer_token(std::string_view text, std::size_t at) {
    std::size_t i = at;
    if (i >= text.size() || !is_blank(text[i])) return {};
    while (i < text.size() && is_blank(text[i])) ++i;
    const std::size_t begin = i;
    while (i < text.size() && !is_blank(text[i]) && !is_line_end(text[i]) && !is_quote(text[i])) ++i;
    return {begin, i};
}

// The span to replace for a credential name starting at `at`, if any. Longer names that
// contain these ("proxy-authorization", "x-goog-api-key") are found through them.
Span credential_at(std::string_view text, std::size_t at) {
    const char first = lower(text[at]);
    if (first == 'a') {
        for (const std::string_view name : {"authorization", "api-key", "api_key", "apikey"}) {
            if (starts_with_ignoring_case(text, at, name)) return header_value(text, at + name.size());
        }
    } else if (first == 'b') {
        constexpr std::string_view name = "bearer";
        const bool word_start = at == 0 || !is_alnum(text[at - 1]);
        if (word_start && starts_with_ignoring_case(text, at, name)) return bearer_token(text, at + name.size());
    }
    return {};
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The whole groups of three bytes of `bytes` in base64 (standard alphabet): the part of its
// encoding that the bytes after it cannot change.
std::string base64_groups(std::string_view bytes) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t at = 0; at + 3 <= bytes.size(); at += 3) {
        const auto b = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[at + i])); };
        const unsigned group = (b(0) << 16U) | (b(1) << 8U) | b(2);
        for (const unsigned shift : {18U, 12U, 6U, 0U}) out.push_back(alphabet[(group >> shift) & 0x3FU]);
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    const char l = lower(c);
    if (l >= 'a' && l <= 'f') return l - 'a' + 10;
    return -1;
}

// One character of a record as a run reads it: a percent-encoded byte as that byte.
struct Unit {
    char byte = 0;
    std::size_t length = 1;
};

Unit unit_at(std::string_view text, std::size_t at) {
    if (text[at] == '%' && at + 2 < text.size()) {
        const int high = hex_value(text[at + 1]);
        const int low = hex_value(text[at + 2]);
        if (high >= 0 && low >= 0) return {static_cast<char>(high * 16 + low), 3};
    }
    return {text[at], 1};
}

// The length of the separator at `at` that may cut a secret apart: a line end, a blank, a
// punctuation mark or an escaped line end or tab, each as it is or percent-encoded; 0 for none.
std::size_t separator_at(std::string_view text, std::size_t at) {
    if (text[at] == '\\' && at + 1 < text.size() &&
        (text[at + 1] == 'n' || text[at + 1] == 'r' || text[at + 1] == 't')) {
        return 2;
    }
    const Unit unit = unit_at(text, at);
    const auto byte = static_cast<unsigned char>(unit.byte);
    const bool separates =
        is_line_end(unit.byte) || is_blank(unit.byte) || (byte >= 0x21 && byte <= 0x7E && !is_alnum(unit.byte));
    return separates ? unit.length : 0;
}

}  // namespace

void Redactor::add_secret(std::string_view secret) {
    if (secret.size() < min_secret_length) return;
    std::vector<std::string> forms{std::string(secret)};
    // A secret inside base64 text starts at one of three places in a group of three bytes: the
    // groups that hold its bytes alone are the same wherever it stands.
    for (std::size_t skip = 0; skip < 3 && skip < secret.size(); ++skip) {
        std::string encoded = base64_groups(secret.substr(skip));
        if (encoded.size() < min_secret_length) continue;
        std::string url_safe = encoded;
        std::ranges::replace(url_safe, '+', '-');
        std::ranges::replace(url_safe, '/', '_');
        if (url_safe != encoded) forms.push_back(url_safe);
        forms.push_back(std::move(encoded));
    }
    std::unique_lock lock(mutex_);
    for (std::string& form : forms) {
        if (std::ranges::find(forms_, form) != forms_.end()) continue;
        const auto index = static_cast<std::uint32_t>(forms_.size());
        for (std::size_t at = 0; at < form.size(); ++at) {
            places_[static_cast<unsigned char>(lower(form[at]))].emplace_back(index, static_cast<std::uint32_t>(at));
        }
        forms_.push_back(std::move(form));
    }
}

void Redactor::add_env_secrets() {
    for (const char* name : provider_key_variables) {
        if (const char* value = std::getenv(name)) add_secret(value);
    }
}

std::size_t Redactor::secret_run_end(std::string_view text, std::size_t at) const {
    const Unit first = unit_at(text, at);
    std::size_t best = at;
    for (const auto& [index, offset] : places_[static_cast<unsigned char>(lower(first.byte))]) {
        const std::string& form = forms_[index];
        std::size_t i = at;
        std::size_t j = offset;
        std::size_t end = at;
        std::size_t gap = 0;
        // A run is the secret as it is or upper-cased whole: words that a secret holds in
        // capitals are not runs of it.
        bool as_is = true;
        bool upper_cased = true;
        while (i < text.size() && j < form.size()) {
            const Unit unit = unit_at(text, i);
            const bool same = unit.byte == form[j];
            const bool raised = unit.byte == upper(form[j]);
            if ((same && as_is) || (raised && upper_cased)) {
                as_is = as_is && same;
                upper_cased = upper_cased && raised;
                i += unit.length;
                ++j;
                end = i;
                gap = 0;
            } else if (const std::size_t skipped = separator_at(text, i); skipped > 0 && gap < max_gap) {
                i += skipped;
                ++gap;
            } else {
                break;
            }
        }
        if (j - offset >= min_secret_length) best = std::max(best, end);
    }
    return best;
}

void Redactor::redact(std::string& text) const {
    std::shared_lock lock(mutex_);
    const std::string_view view = text;
    std::string out;
    bool changed = false;
    std::size_t copied = 0;
    // The secret run being read: later runs that overlap or touch it make it longer.
    bool in_run = false;
    std::size_t run_begin = 0;
    std::size_t run_end = 0;
    const auto end_run = [&] {
        out.append(view.substr(copied, run_begin - copied)).append(redacted_text);
        copied = run_end;
        changed = true;
        in_run = false;
    };
    std::size_t at = 0;
    while (at < view.size()) {
        if (const std::size_t end = secret_run_end(view, at); end > at) {
            if (in_run && at <= run_end) {
                run_end = std::max(run_end, end);
            } else {
                if (in_run) end_run();
                in_run = true;
                run_begin = at;
                run_end = end;
            }
            ++at;
            continue;
        }
        if (in_run && at < run_end) {
            ++at;
            continue;
        }
        if (in_run) end_run();
        const char folded = lower(view[at]);
        if (folded == 'a' || folded == 'b') {
            const Span span = credential_at(view, at);
            if (span.end > span.begin) {
                out.append(view.substr(copied, span.begin - copied)).append(redacted_text);
                at = copied = span.end;
                changed = true;
                continue;
            }
        }
        ++at;
    }
    if (in_run) end_run();
    if (!changed) return;
    out.append(view.substr(copied));
    text = std::move(out);
}

}  // namespace qlmr::logging
