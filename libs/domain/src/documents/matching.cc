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

constexpr char32_t ellipsis = 0x2026;
constexpr char32_t no_break_space = 0x00A0;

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
            return unorm2_getDecomposition(normalizer, static_cast<UChar32>(c), dest, capacity, &status);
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
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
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
        return u_strToLower(dest, capacity, src.data(), static_cast<std::int32_t>(src.size()), "", &status);
    });
    if (out.size() == before) out.push_back(c);
}

bool is_digit(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

// Signs that change what a number means: "50%" is not "5.0%", "$85" is not "€85".
bool is_number_sign(char32_t c) {
    if (c == U'%' || c == U'$') return true;
    return c >= 0x80 && u_charType(static_cast<UChar32>(c)) == U_CURRENCY_SYMBOL;
}

// The "." or "," at `at` stands between a digit and exactly three more before a non-digit.
bool groups_digits(std::u32string_view text, std::size_t at) {
    if (at == 0 || text.size() - at < 4 || !is_digit(text[at - 1])) return false;
    for (std::size_t k = at + 1; k <= at + 3; ++k) {
        if (!is_digit(text[k])) return false;
    }
    return at + 4 == text.size() || !is_digit(text[at + 4]);
}

// `source` may be null when only the characters are wanted.
void normalize_into(std::u32string_view text, std::u32string& chars, std::vector<std::size_t>* source,
                    DigitGroups groups = DigitGroups::Kept) {
    // Decompose the whole text first: whether a "." or "," stands between two digits is
    // judged on the decomposed neighbours, so full-width digits and separators count too.
    std::u32string decomposed;
    std::vector<std::size_t> origin;
    decomposed.reserve(text.size());
    origin.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::size_t before = decomposed.size();
        decompose(text[i], decomposed);
        origin.insert(origin.end(), decomposed.size() - before, i);
    }
    const auto emit = [&](std::size_t at, auto&& append) {
        const std::size_t before = chars.size();
        append();
        if (source) source->insert(source->end(), chars.size() - before, origin[at]);
    };
    for (std::size_t j = 0; j < decomposed.size(); ++j) {
        const char32_t part = decomposed[j];
        if (is_kept(part)) {
            emit(j, [&] { append_lower(part, chars); });
        } else if (is_number_sign(part)) {
            emit(j, [&] { chars.push_back(part); });
        } else if ((part == U'.' || part == U',') && j > 0 && j + 1 < decomposed.size() &&
                   is_digit(decomposed[j - 1]) && is_digit(decomposed[j + 1])) {
            // A decimal point or thousands separator: "1,000" is not "1.000", "4.2" not "42".
            if (groups == DigitGroups::Dropped && groups_digits(decomposed, j)) continue;
            emit(j, [&] { chars.push_back(part); });
        }
    }
}

// Knuth-Morris-Pratt, so that a long needle over a long text stays linear; it finds the
// same occurrence as comparing at every position. A backward search reads the needle and
// the text from the end.
class NeedleSearch {
public:
    enum class Direction { Forward, Backward };

    NeedleSearch(std::u32string_view needle, Direction direction = Direction::Forward)
        : needle_(needle), backward_(direction == Direction::Backward), fallback_(needle.size()) {
        std::size_t matched = 0;
        for (std::size_t i = 1; i < needle_.size(); ++i) {
            while (matched > 0 && at(i) != at(matched)) matched = fallback_[matched - 1];
            if (at(i) == at(matched)) ++matched;
            fallback_[i] = matched;
        }
    }

    // Forward: the first occurrence starting at or after `bound`. Backward: the last one
    // ending at or before `bound`. Needle must not be empty.
    [[nodiscard]] std::optional<std::size_t> find(std::u32string_view haystack, std::size_t bound) const {
        const std::size_t n = needle_.size();
        std::size_t matched = 0;
        const auto step = [&](char32_t c) {
            while (matched > 0 && c != at(matched)) matched = fallback_[matched - 1];
            if (c == at(matched)) ++matched;
            return matched == n;
        };
        if (backward_) {
            for (std::size_t i = std::min(bound, haystack.size()); i > 0; --i) {
                if (step(haystack[i - 1])) return i - 1;
            }
            return std::nullopt;
        }
        for (std::size_t i = bound; i < haystack.size(); ++i) {
            if (step(haystack[i])) return i + 1 - n;
        }
        return std::nullopt;
    }

    // Forward only: every start, overlapping ones included.
    [[nodiscard]] std::vector<std::size_t> find_all(std::u32string_view haystack) const {
        std::vector<std::size_t> starts;
        const std::size_t n = needle_.size();
        std::size_t matched = 0;
        for (std::size_t i = 0; i < haystack.size(); ++i) {
            while (matched > 0 && haystack[i] != at(matched)) matched = fallback_[matched - 1];
            if (haystack[i] == at(matched)) ++matched;
            if (matched == n) {
                starts.push_back(i + 1 - n);
                matched = fallback_[n - 1];
            }
        }
        return starts;
    }

private:
    [[nodiscard]] char32_t at(std::size_t i) const { return backward_ ? needle_[needle_.size() - 1 - i] : needle_[i]; }

    std::u32string_view needle_;
    bool backward_;
    std::vector<std::size_t> fallback_;
};

template <class Text>
PreparedRuns prepare(std::span<const Text> runs, DigitGroups groups) {
    PreparedRuns prepared;
    prepared.runs.reserve(runs.size());
    for (const auto& run : runs) {
        PreparedRun& out = prepared.runs.emplace_back();
        out.start = prepared.joined.size();
        normalize_into(to_code_points(run), prepared.joined, &out.source, groups);
    }
    return prepared;
}

}  // namespace

NormalizedText normalize_for_match(std::string_view text, DigitGroups groups) {
    NormalizedText out;
    normalize_into(to_code_points(text), out.chars, &out.source, groups);
    return out;
}

PreparedRuns prepare_runs(std::span<const std::string_view> runs, DigitGroups groups) { return prepare(runs, groups); }

PreparedRuns prepare_runs(std::span<const std::string> runs, DigitGroups groups) { return prepare(runs, groups); }

std::vector<QuoteFragment> split_quote_fragments_with_words(std::string_view quote) {
    const std::u32string text = to_code_points(quote);
    std::vector<QuoteFragment> fragments;
    const auto take = [&](std::size_t begin, std::size_t end) {
        const std::u32string_view piece = std::u32string_view(text).substr(begin, end - begin);
        QuoteFragment fragment;
        normalize_into(piece, fragment.chars, nullptr);
        if (fragment.chars.empty()) return;
        std::u32string word;
        for (std::size_t at = 0; at <= piece.size(); ++at) {
            if (at < piece.size() && u_isUWhiteSpace(static_cast<UChar32>(piece[at])) == 0) continue;
            std::size_t start = at;
            while (start > 0 && u_isUWhiteSpace(static_cast<UChar32>(piece[start - 1])) == 0) --start;
            word.clear();
            normalize_into(piece.substr(start, at - start), word, nullptr);
            if (!word.empty()) ++fragment.words;
        }
        // Read back over white space and closing marks: "Rent." and "Rent.)" end a sentence.
        std::size_t last = piece.size();
        while (last > 0 &&
               (u_isUWhiteSpace(static_cast<UChar32>(piece[last - 1])) != 0 ||
                std::u32string_view(U"\"'\u2019\u201d)]").find(piece[last - 1]) != std::u32string_view::npos)) {
            --last;
        }
        fragment.ends_sentence =
            last > 0 && (piece[last - 1] == U'.' || piece[last - 1] == U'?' || piece[last - 1] == U'!');
        fragments.push_back(std::move(fragment));
    };

    // A chain of full stops, adjacent or each separated by one space (". . ." as legal
    // texts write it), is an elision when it holds three or more.
    const auto is_gap = [](char32_t c) { return c == U' ' || c == no_break_space; };
    std::size_t piece = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == U'.') {
            std::size_t last = i;
            std::size_t stops = 1;
            for (;;) {
                if (last + 1 < text.size() && text[last + 1] == U'.') {
                    last += 1;
                } else if (last + 2 < text.size() && is_gap(text[last + 1]) && text[last + 2] == U'.') {
                    last += 2;
                } else {
                    break;
                }
                ++stops;
            }
            if (stops >= 3) {
                // Four stops right after a word: the sentence's own, then the elision.
                const bool own_stop = stops >= 4 && i > 0 && u_isUWhiteSpace(static_cast<UChar32>(text[i - 1])) == 0;
                take(piece, own_stop ? i + 1 : i);
                piece = last + 1;
            }
            i = last + 1;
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

std::vector<std::u32string> split_quote_fragments(std::string_view quote) {
    std::vector<std::u32string> fragments;
    for (QuoteFragment& fragment : split_quote_fragments_with_words(quote))
        fragments.push_back(std::move(fragment.chars));
    return fragments;
}

std::optional<std::size_t> find_fragment(std::u32string_view joined, std::u32string_view needle) {
    return find_fragment(joined, needle, 0);
}

std::optional<std::size_t> find_fragment(std::u32string_view joined, std::u32string_view needle, std::size_t from) {
    if (needle.empty() || from > joined.size() || needle.size() > joined.size() - from) return std::nullopt;
    return NeedleSearch(needle).find(joined, from);
}

std::vector<std::size_t> fragment_positions(std::u32string_view joined, std::u32string_view needle) {
    if (needle.empty()) return {};
    return NeedleSearch(needle).find_all(joined);
}

std::optional<std::vector<FragmentHit>> locate_fragments(std::u32string_view joined,
                                                         std::span<const std::u32string> fragments) {
    if (fragments.empty()) return std::nullopt;
    std::vector<FragmentHit> hits;
    hits.reserve(fragments.size());
    // Leftmost placement, each fragment after the end of the one before: if the fragments
    // occur in order anywhere, this finds them, and it ends as early as any placement can.
    std::size_t from = 0;
    for (const std::u32string& fragment : fragments) {
        const std::optional<std::size_t> at = find_fragment(joined, fragment, from);
        if (!at) return std::nullopt;
        hits.push_back({*at, *at + fragment.size()});
        from = *at + fragment.size();
    }
    // Then pull every earlier fragment as close to the next one as it goes, so a passage
    // that opens with common words is shown where it is, not at their first occurrence.
    for (std::size_t k = hits.size() - 1; k-- > 0;) {
        const NeedleSearch search(fragments[k], NeedleSearch::Direction::Backward);
        if (const std::optional<std::size_t> at = search.find(joined, hits[k + 1].start)) {
            hits[k] = {*at, *at + fragments[k].size()};
        }
    }
    return hits;
}

std::vector<RunSlice> map_span_to_runs(const PreparedRuns& prepared, std::size_t start, std::size_t end) {
    std::vector<RunSlice> slices;
    if (start >= end) return slices;
    // Run offsets never decrease, so the first run that can be touched is found by bisection
    // instead of walking every run for every match.
    const auto& runs = prepared.runs;
    auto k = static_cast<std::size_t>(
        std::partition_point(runs.begin(), runs.end(),
                             [&](const PreparedRun& run) { return run.start + run.source.size() <= start; }) -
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

std::optional<SpanMatch> locate_quote_in_runs(std::span<const std::string> runs, std::string_view quote) {
    const std::vector<std::u32string> fragments = split_quote_fragments(quote);
    if (fragments.empty()) return std::nullopt;
    const PreparedRuns prepared = prepare_runs(runs);
    const auto hits = locate_fragments(prepared.joined, fragments);
    if (!hits) return std::nullopt;
    SpanMatch match;
    for (const FragmentHit& hit : *hits) {
        std::ranges::move(map_span_to_runs(prepared, hit.start, hit.end), std::back_inserter(match.slices));
    }
    if (match.slices.empty()) return std::nullopt;
    return match;
}

std::vector<SpanMatch> find_in_runs(std::span<const std::string> runs, std::string_view needle) {
    std::vector<SpanMatch> matches;
    const NormalizedText normalized = normalize_for_match(needle, DigitGroups::Dropped);
    // A needle of signs alone ("%", "$") would light up every sign of the text.
    if (std::ranges::none_of(normalized.chars, is_kept)) return matches;
    const PreparedRuns prepared = prepare_runs(runs, DigitGroups::Dropped);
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
