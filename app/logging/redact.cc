#include "logging/redact.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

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

}  // namespace

void Redactor::add_secret(std::string_view secret) {
    if (secret.size() < min_secret_length) return;
    std::unique_lock lock(mutex_);
    for (std::size_t at = 0; at + min_secret_length <= secret.size(); ++at) {
        pieces_.emplace(secret.substr(at, min_secret_length));
        starts_piece_[static_cast<unsigned char>(secret[at])] = true;
    }
}

void Redactor::add_env_secrets() {
    for (const char* name : provider_key_variables) {
        if (const char* value = std::getenv(name)) add_secret(value);
    }
}

std::size_t Redactor::secret_run_end(std::string_view text, std::size_t at) const {
    std::size_t end = at;
    for (std::size_t i = at; i + min_secret_length <= text.size() && i <= end; ++i) {
        if (!starts_piece_[static_cast<unsigned char>(text[i])]) {
            if (i == at) return at;
            continue;
        }
        if (pieces_.contains(std::string(text.substr(i, min_secret_length)))) {
            end = i + min_secret_length;
        } else if (i == at) {
            return at;
        }
    }
    return end;
}

void Redactor::redact(std::string& text) const {
    std::shared_lock lock(mutex_);
    const std::string_view view = text;
    std::string out;
    bool changed = false;
    std::size_t copied = 0;
    std::size_t at = 0;
    while (at < view.size()) {
        const char c = view[at];
        if (const std::size_t end = secret_run_end(view, at); end > at) {
            out.append(view.substr(copied, at - copied)).append(redacted_text);
            at = copied = end;
            changed = true;
            continue;
        }
        const char folded = lower(c);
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
    if (!changed) return;
    out.append(view.substr(copied));
    text = std::move(out);
}

}  // namespace qlmr::logging
