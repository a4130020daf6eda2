#include "domain/documents/matching.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include "domain/text.h"

namespace domain::documents {
namespace {

constexpr std::size_t needle_limit = 30;
constexpr char32_t ellipsis = 0x2026;

const UNormalizer2* nfkd() {
    static const UNormalizer2* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UNormalizer2* found = unorm2_getNFKDInstance(&status);
        return U_SUCCESS(status) ? found : nullptr;
    }();
    return instance;
}

void append_utf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
}

// ICU hands back well-formed UTF-16 here, so a lone surrogate cannot occur.
void append_from_utf16(std::u32string& out, const char16_t* units, std::size_t count) {
    for (std::size_t at = 0; at < count; ++at) {
        const char32_t unit = units[at];
        if (unit >= 0xD800 && unit <= 0xDBFF && at + 1 < count) {
            const char32_t low = units[++at];
            out.push_back(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else {
            out.push_back(unit);
        }
    }
}

// Calls an ICU function that writes UTF-16 into a caller's buffer, growing the buffer once
// if ICU asks for more, and appends the result as code points. Appends nothing when ICU
// reports no mapping or fails, so the caller can keep the character as it is.
template <class Call>
void call_into(std::u32string& out, Call&& call) {
    char16_t small[32];
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length = call(small, std::int32_t{32}, status);
    if (length < 0) return;  // no mapping: caller keeps the character
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        std::u16string big(static_cast<std::size_t>(length), u'\0');
        status = U_ZERO_ERROR;
        call(big.data(), length, status);
        if (U_SUCCESS(status)) append_from_utf16(out, big.data(), big.size());
        return;
    }
    if (U_SUCCESS(status)) append_from_utf16(out, small, static_cast<std::size_t>(length));
}

void decompose(char32_t c, std::u32string& out) {
    if (c < 0x80) {
        out.push_back(c);
        return;
    }
    if (c >= 0xAC00 && c <= 0xD7A3) {
        const char32_t s = c - 0xAC00;
        out.push_back(0x1100 + s / 588);
        out.push_back(0x1161 + (s % 588) / 28);
        if (s % 28 != 0) out.push_back(0x11A7 + s % 28);
        return;
    }
    const std::size_t before = out.size();
    if (const UNormalizer2* normalizer = nfkd()) {
        call_into(out, [&](char16_t* dest, std::int32_t capacity, UErrorCode& status) {
            return unorm2_getDecomposition(normalizer, static_cast<UChar32>(c), dest, capacity,
                                           &status);
        });
    }
    if (out.size() == before) out.push_back(c);
}

bool is_kept(char32_t c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }
    const auto code = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
    const auto category = u_charType(code);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
           category == U_OTHER_NUMBER;
}

// Full lower-case mapping of one character alone: the root locale has no language rules,
// and a lone character offers no context (so a lone capital sigma becomes U+03C3).
void append_lower(char32_t c, std::u32string& out) {
    if (c < 0x80) {
        out.push_back(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        return;
    }
    std::u16string src;
    append_utf16(src, c);
    const std::size_t before = out.size();
    call_into(out, [&](char16_t* dest, std::int32_t capacity, UErrorCode& status) {
        return u_strToLower(dest, capacity, src.data(), static_cast<std::int32_t>(src.size()),
                            "", &status);
    });
    if (out.size() == before) out.push_back(c);
}

// `source` may be null when only the characters are wanted.
void normalize_into(std::u32string_view text, std::u32string& chars,
                    std::vector<std::size_t>* source) {
    std::u32string decomposed;
    for (std::size_t i = 0; i < text.size(); ++i) {
        decomposed.clear();
        decompose(text[i], decomposed);
        for (const char32_t part : decomposed) {
            if (!is_kept(part)) continue;
            const std::size_t before = chars.size();
            append_lower(part, chars);
            if (source) source->insert(source->end(), chars.size() - before, i);
        }
    }
}

// Knuth-Morris-Pratt, so that a long needle over a long text stays linear; it finds the
// same first occurrence as comparing at every position.
class NeedleSearch {
public:
    explicit NeedleSearch(std::u32string_view needle) : needle_(needle), fallback_(needle.size()) {
        std::size_t matched = 0;
        for (std::size_t i = 1; i < needle_.size(); ++i) {
            while (matched > 0 && needle_[i] != needle_[matched]) matched = fallback_[matched - 1];
            if (needle_[i] == needle_[matched]) ++matched;
            fallback_[i] = matched;
        }
    }

    // Needle must not be empty.
    [[nodiscard]] std::optional<std::size_t> find(std::u32string_view haystack,
                                                  std::size_t from) const {
        const std::size_t n = needle_.size();
        std::size_t matched = 0;
        for (std::size_t i = from; i < haystack.size(); ++i) {
            while (matched > 0 && haystack[i] != needle_[matched]) {
                matched = fallback_[matched - 1];
            }
            if (haystack[i] == needle_[matched]) ++matched;
            if (matched == n) return i + 1 - n;
        }
        return std::nullopt;
    }

private:
    std::u32string_view needle_;
    std::vector<std::size_t> fallback_;
};

template <class Text>
PreparedRuns prepare(std::span<const Text> runs) {
    PreparedRuns prepared;
    prepared.runs.reserve(runs.size());
    for (const auto& run : runs) {
        PreparedRun& out = prepared.runs.emplace_back();
        out.start = prepared.joined.size();
        normalize_into(to_code_points(run), prepared.joined, &out.source);
    }
    return prepared;
}

}  // namespace

NormalizedText normalize_for_match(std::string_view text) {
    NormalizedText out;
    normalize_into(to_code_points(text), out.chars, &out.source);
    return out;
}

PreparedRuns prepare_runs(std::span<const std::string_view> runs) { return prepare(runs); }

PreparedRuns prepare_runs(std::span<const std::string> runs) { return prepare(runs); }

std::vector<std::u32string> split_quote_fragments(std::string_view quote) {
    const std::u32string text = to_code_points(quote);
    std::vector<std::u32string> fragments;
    const auto take = [&](std::size_t begin, std::size_t end) {
        std::u32string fragment;
        normalize_into(std::u32string_view(text).substr(begin, end - begin), fragment, nullptr);
        if (!fragment.empty()) fragments.push_back(std::move(fragment));
    };

    std::size_t piece = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == U'.') {
            std::size_t run_end = i;
            while (run_end < text.size() && text[run_end] == U'.') ++run_end;
            if (run_end - i >= 3) {
                take(piece, i);
                piece = run_end;
            }
            i = run_end;
        } else if (text[i] == ellipsis) {
            take(piece, i);
            piece = ++i;
        } else {
            ++i;
        }
    }
    take(piece, text.size());
    return fragments;
}

std::optional<std::size_t> find_fragment(std::u32string_view joined, std::u32string_view needle) {
    if (needle.empty() || needle.size() > joined.size()) return std::nullopt;
    return NeedleSearch(needle).find(joined, 0);
}

std::vector<RunSlice> map_span_to_runs(const PreparedRuns& prepared, std::size_t start,
                                       std::size_t end) {
    std::vector<RunSlice> slices;
    if (start >= end) return slices;
    // Run offsets never decrease, so the first run that can be touched is found by bisection
    // instead of walking every run for every match.
    const auto& runs = prepared.runs;
    auto k = static_cast<std::size_t>(
        std::partition_point(runs.begin(), runs.end(),
                             [&](const PreparedRun& run) {
                                 return run.start + run.source.size() <= start;
                             }) -
        runs.begin());
    // A slice names its run and characters in 32 bits: what lies beyond that gets no slice
    // rather than a wrapped-around one that would point at the wrong text.
    constexpr std::size_t slice_max = std::numeric_limits<std::uint32_t>::max();
    for (; k < runs.size() && k <= slice_max && runs[k].start < end; ++k) {
        const PreparedRun& run = runs[k];
        const std::size_t lo = std::max(start, run.start);
        const std::size_t hi = std::min(run.start + run.source.size(), end);
        if (lo >= hi) continue;
        const std::size_t first = run.source[lo - run.start];
        const std::size_t last = run.source[hi - 1 - run.start];
        if (last > slice_max || last - first >= slice_max) continue;
        slices.push_back({static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(first),
                          static_cast<std::uint32_t>(last - first + 1)});
    }
    return slices;
}

std::optional<SpanMatch> locate_quote_in_runs(std::span<const std::string> runs,
                                              std::string_view quote) {
    const PreparedRuns prepared = prepare_runs(runs);
    const std::u32string_view joined = prepared.joined;
    SpanMatch match;
    for (const std::u32string& fragment : split_quote_fragments(quote)) {
        const std::u32string_view needle =
            std::u32string_view(fragment).substr(0, needle_limit);
        const std::optional<std::size_t> at = find_fragment(joined, needle);
        if (!at) continue;
        // Only the first 30 characters are compared, yet the span covers the whole fragment.
        const std::size_t end = std::min(joined.size(), *at + fragment.size());
        std::ranges::move(map_span_to_runs(prepared, *at, end), std::back_inserter(match.slices));
    }
    if (match.slices.empty()) return std::nullopt;
    return match;
}

std::vector<SpanMatch> find_in_runs(std::span<const std::string> runs, std::string_view needle) {
    std::vector<SpanMatch> matches;
    const NormalizedText normalized = normalize_for_match(needle);
    if (normalized.chars.empty()) return matches;
    const PreparedRuns prepared = prepare_runs(runs);
    const std::size_t n = normalized.chars.size();
    const NeedleSearch search(normalized.chars);
    // Matches never overlap: each search resumes after the previous hit.
    for (std::size_t from = 0;;) {
        const std::optional<std::size_t> at = search.find(prepared.joined, from);
        if (!at) break;
        matches.push_back({map_span_to_runs(prepared, *at, *at + n)});
        from = *at + n;
    }
    return matches;
}

void to_json(nlohmann::ordered_json& out, const RunSlice& slice) {
    out = nlohmann::ordered_json{
        {"runIndex", slice.run_index},
        {"charStart", slice.char_start},
        {"charLen", slice.char_len},
    };
}

void to_json(nlohmann::ordered_json& out, const SpanMatch& match) {
    out = nlohmann::ordered_json::object();
    out["slices"] = match.slices;
}

}  // namespace domain::documents
