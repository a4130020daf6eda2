/*
 * Turns raw docx paragraphs into indexed ones that carry their list label. Numbering instances are
 * resolved against their abstract definitions into one level map per list id; build_paragraphs
 * then finds each paragraph's numbering, directly or through its style chain, advances that list's
 * counters and renders the label from them. The counters live for one build_paragraphs call, so
 * the paragraphs must be passed in reading order. A label that cannot be rendered is left out,
 * while one that is too long fails the whole call.
 */
#include "domain/documents/docx/numbering.h"

#include <limits>
#include <utility>

#include <unicode/uchar.h>

#include "domain/text.h"
#include "result/try.h"

namespace domain::documents::docx {
namespace {

constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();
// Bounds the walk up the based_on links, so a style based on itself, directly or through others,
// ends the search instead of looping.
constexpr int kMaxStyleSteps = 16;
// A letter label repeats its letter once per 26 values; a huge start value would otherwise
// make a label of millions of letters.
constexpr std::uint32_t kMaxLetterRepeats = 32;

// Repeats one letter: 26 gives "z", 27 "aa", 28 "bb" and 53 "aaa". Zero has no letter, and values
// above 832 (32 times 26) give nullopt.
std::optional<std::string> letters(std::uint32_t value, char first) {
    if (value == 0) {
        return std::nullopt;
    }
    const std::uint32_t repeats = (value - 1) / 26 + 1;
    if (repeats > kMaxLetterRepeats) {
        return std::nullopt;
    }
    return std::string(repeats, static_cast<char>(first + static_cast<char>((value - 1) % 26)));
}

std::optional<std::string> format_value(std::uint32_t value, NumberFormat format) {
    switch (format) {
        case NumberFormat::Decimal: return std::to_string(value);
        case NumberFormat::DecimalZero: {
            std::string digits = std::to_string(value);
            return digits.size() < 2 ? "0" + digits : digits;
        }
        case NumberFormat::LowerLetter: return letters(value, 'a');
        case NumberFormat::UpperLetter: return letters(value, 'A');
        case NumberFormat::UpperRoman: return to_roman(value);
        case NumberFormat::LowerRoman: {
            auto roman = to_roman(value);
            if (roman) {
                for (char& c : *roman) {
                    c = static_cast<char>(c - 'A' + 'a');
                }
            }
            return roman;
        }
        // An empty string is a result, not a failure: the placeholder vanishes and the rest of the
        // label stays, whereas nullopt drops the whole label.
        case NumberFormat::None: return std::string{};
        case NumberFormat::Other: break;
    }
    return std::nullopt;
}

// More than kMaxLabelChars characters; a text of more than four bytes a character has them
// whatever it holds.
bool longer_than_label(std::string_view text) {
    if (text.size() <= kMaxLabelChars) {
        return false;
    }
    if (text.size() > 4 * kMaxLabelChars) {
        return true;
    }
    std::size_t chars = 0;
    for (char c : text) {
        // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which is one per
        // character.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++chars;
        }
    }
    return chars > kMaxLabelChars;
}

// A space that holds a figure's digits together ("1 500 000" with a narrow no-break space).
bool is_figure_space(char32_t c) { return c == U'\u00a0' || c == U'\u2007' || c == U'\u2009' || c == U'\u202f'; }

bool is_digit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }

// Runs of white space become one plain space, except one figure space alone between two
// digits, which is kept: the citation check reads it as part of the figure.
std::string collapse_white_space(std::string_view text) {
    const std::u32string chars = to_code_points(text);
    std::u32string out;
    out.reserve(chars.size());
    std::size_t run = 0;  // white space characters just read
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        if (is_white_space(c)) {
            ++run;
            continue;
        }
        // A run is written only once a later character follows it and something precedes it, so
        // the result has no white space at either end.
        if (run > 0 && !out.empty()) {
            const char32_t space = chars[i - 1];
            // A lone narrow no-break space in "1 500" is kept; two in a row, or a letter on either
            // side, give a plain space.
            const bool figure = run == 1 && is_figure_space(space) && is_digit(out.back()) && is_digit(c);
            out.push_back(figure ? space : U' ');
        }
        run = 0;
        out.push_back(c);
    }
    return to_utf8(out);
}

}  // namespace

NumberFormat parse_number_format(std::string_view num_fmt) {
    static constexpr std::pair<std::string_view, NumberFormat> kFormats[] = {
        {"decimal", NumberFormat::Decimal},
        {"decimalZero", NumberFormat::DecimalZero},
        {"lowerLetter", NumberFormat::LowerLetter},
        {"upperLetter", NumberFormat::UpperLetter},
        {"lowerRoman", NumberFormat::LowerRoman},
        {"upperRoman", NumberFormat::UpperRoman},
        {"none", NumberFormat::None},
    };
    for (const auto& [name, format] : kFormats) {
        if (name == num_fmt) {
            return format;
        }
    }
    return NumberFormat::Other;
}

// Each instance gets its own copy of the abstract levels, so the overrides of one list do not show
// in another that shares the definition. A repeated num_id keeps the last instance resolved.
ResolvedLists resolve_instances(const AbstractDefinitions& abstracts, std::span<const NumberingInstance> instances) {
    ResolvedLists lists;
    std::size_t copied = 0;
    for (const NumberingInstance& instance : instances) {
        LevelMap levels;
        if (auto it = abstracts.find(instance.abstract_id); it != abstracts.end()) {
            for (const auto& [number, level] : it->second) {
                copied += sizeof(NumberingLevel) + level.lvl_text.size();
            }
            // The size is added up before the copy is made; once the total passes the cap, this
            // instance and those after it get no entry.
            if (copied > kMaxResolvedBytes) {
                break;
            }
            levels = it->second;
        }
        for (const auto& [level, override_] : instance.overrides) {
            if (override_.level) {
                levels[level] = *override_.level;
            }
            // Applied after the level replacement, so this start also wins over the one in the
            // replacement level. A start for a level that does not exist is dropped.
            if (override_.start) {
                if (auto it = levels.find(level); it != levels.end()) {
                    it->second.start = *override_.start;
                }
            }
        }
        lists[instance.num_id] = std::move(levels);
    }
    return lists;
}

std::optional<NumberingRef> find_style_numbering(const Styles& styles, std::string_view style_id) {
    std::string_view current = style_id;
    for (int step = 0; step < kMaxStyleSteps; ++step) {
        auto it = styles.find(current);
        if (it == styles.end()) {
            return std::nullopt;
        }
        if (it->second.numbering) {
            return it->second.numbering;
        }
        if (!it->second.based_on) {
            return std::nullopt;
        }
        current = *it->second.based_on;
    }
    return std::nullopt;
}

// The first use of a level takes start as it is; later ones add one and stay at the maximum
// instead of wrapping to 0. The caller must keep level below kLevelCount, as build_paragraphs
// does.
void ListCounters::advance(std::uint32_t num_id, std::uint8_t level, std::uint32_t start) {
    Slots& slots = m_counters[num_id];
    std::optional<std::uint32_t>& slot = slots[level];
    if (slot) {
        if (*slot < kMaxU32) {
            ++*slot;
        }
    } else {
        slot = start;
    }
    // Deeper levels start over: after 2.3, advancing level 0 gives 3, and the next level 1
    // paragraph takes its start value again.
    for (std::size_t deeper = std::size_t{level} + 1; deeper < kLevelCount; ++deeper) {
        slots[deeper].reset();
    }
}

const ListCounters::Slots& ListCounters::slots(std::uint32_t num_id) const {
    static const Slots kUnset{};
    auto it = m_counters.find(num_id);
    return it == m_counters.end() ? kUnset : it->second;
}

std::optional<std::string> to_roman(std::uint32_t value) {
    // Zero has no Roman form, and 4000 would need a fourth M.
    if (value == 0 || value >= 4000) {
        return std::nullopt;
    }
    // Descending, with the subtractive pairs in their places, so that taking the largest amount
    // that fits gives the usual form: 1994 becomes M, CM, XC, IV.
    static constexpr std::pair<std::uint32_t, std::string_view> kPairs[] = {
        {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
        {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"},
    };
    std::string out;
    for (const auto& [amount, numeral] : kPairs) {
        while (value >= amount) {
            out += numeral;
            value -= amount;
        }
    }
    return out;
}

// With slots 4 and 2, "%1.%2" at level 1 gives "4.2". A nullopt result means the paragraph simply
// has no label; the error is kept for one over the limit.
std::expected<std::optional<std::string>, LabelTooLong> render_level_text(const LevelMap& levels, std::uint8_t level,
                                                                          const ListCounters::Slots& slots) {
    auto own = levels.find(level);
    const bool legal = own != levels.end() && own->second.is_lgl;
    const std::string_view text = own != levels.end() ? std::string_view{own->second.lvl_text} : std::string_view{};
    // Checked before any rendering, so that a level text of millions of placeholders costs
    // nothing per paragraph.
    if (longer_than_label(text)) {
        return std::unexpected(LabelTooLong{});
    }
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '%' || i + 1 == text.size() || text[i + 1] < '1' || text[i + 1] > '9') {
            out.push_back(c);
            continue;
        }
        const auto k = static_cast<std::uint8_t>(text[i + 1] - '1');
        ++i;
        auto referenced = levels.find(k);
        // Placeholders count from 1 and levels from 0, so %1 reads level 0. A level can name
        // itself and those above it, not deeper ones, whose counters advance resets.
        if (k > level || referenced == levels.end()) {
            return std::nullopt;
        }
        // A parent level that has not been counted yet shows its start value, without being
        // advanced.
        const std::uint32_t value = slots[k].value_or(referenced->second.start);
        // A legal level writes its numbers in decimal: under an upper Roman parent at 2, "II.1"
        // becomes "2.1".
        auto written = format_value(value, legal ? NumberFormat::Decimal : referenced->second.format);
        if (!written) {
            return std::nullopt;
        }
        out += *written;
        // The level text passed the check above, but a number can be longer than its two-character
        // placeholder.
        if (longer_than_label(out)) {
            return std::unexpected(LabelTooLong{});
        }
    }
    const std::string_view trimmed = trim_white_space(out);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string{trimmed};
}

std::expected<std::vector<Paragraph>, LabelTooLong> build_paragraphs(std::span<const RawParagraph> raw,
                                                                     const ResolvedLists& lists, const Styles& styles) {
    std::vector<Paragraph> out;
    ListCounters counters;
    std::uint32_t next_index = 0;
    for (const RawParagraph& paragraph : raw) {
        std::optional<NumberingRef> numbering = paragraph.numbering;
        // Direct numbering wins even when it names list 0, which switches numbering off.
        if (!numbering && paragraph.style_id) {
            numbering = find_style_numbering(styles, *paragraph.style_id);
        }
        std::optional<std::string> label;
        // A level at or past kLevelCount has no counter slot, so such a paragraph gets no label
        // and moves no counter.
        if (numbering && numbering->num_id != 0 && numbering->level < kLevelCount) {
            if (auto list = lists.find(numbering->num_id); list != lists.end()) {
                const LevelMap& levels = list->second;
                auto level = levels.find(numbering->level);
                // Advanced before rendering, so the label shows this paragraph's own number. An
                // undefined level is counted too, from 1, though it gets no label.
                counters.advance(numbering->num_id, numbering->level, level != levels.end() ? level->second.start : 1);
                if (level != levels.end() && !level->second.has_restart &&
                    level->second.format != NumberFormat::Other) {
                    QLMR_TRY(rendered, render_level_text(levels, numbering->level, counters.slots(numbering->num_id)));
                    label = std::move(rendered);
                }
            }
        }
        std::string text = collapse_white_space(paragraph.text);
        if (text.empty()) {
            continue;  // its counters stay advanced
        }
        out.push_back(
            Paragraph{.page = 0, .index = next_index, .clause_number = std::move(label), .text = std::move(text)});
        if (next_index < kMaxU32) {
            ++next_index;
        }
    }
    return out;
}

}  // namespace domain::documents::docx
