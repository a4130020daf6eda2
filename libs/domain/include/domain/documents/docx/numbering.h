// List numbering of word-processor (DOCX) paragraphs: the list definitions and styles that
// the package reader collected, resolved into the label printed in front of each paragraph
// ("1.", "(a)", "iv)", "2.3"), and the raw paragraphs turned into `Paragraph` records.
// Called by the DOCX reader in infra; no I/O. Pure functions and plain values, safe from
// any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/common/records.h"

namespace domain::documents::docx {

// Labels exist for list levels 0 to 8.
inline constexpr std::uint32_t kLevelCount = 9;

// No real list number comes near this many characters; a level text or a label longer than
// this one is a document built to make labels of millions of characters.
inline constexpr std::size_t kMaxLabelChars = 256;

struct LabelTooLong {
    friend bool operator==(const LabelTooLong&, const LabelTooLong&) = default;
};

enum class NumberFormat { Decimal, DecimalZero, LowerLetter, UpperLetter, LowerRoman, UpperRoman, None, Other };

// Exact, case-sensitive "numFmt" values; anything else (a bullet, say) is `Other`.
[[nodiscard]] NumberFormat parse_number_format(std::string_view num_fmt);

struct NumberingLevel {
    std::string lvl_text;
    std::uint32_t start = 1;
    bool is_lgl = false;
    bool has_restart = false;
    NumberFormat format = NumberFormat::Other;
    friend bool operator==(const NumberingLevel&, const NumberingLevel&) = default;
};

using LevelMap = std::map<std::uint8_t, NumberingLevel>;
using AbstractDefinitions = std::map<std::uint32_t, LevelMap>;

struct LevelOverride {
    std::optional<NumberingLevel> level;  // replaces the abstract definition's level
    std::optional<std::uint32_t> start;   // applied after the replacement
};

// One "num" element: a list instance over an abstract definition.
struct NumberingInstance {
    std::uint32_t num_id = 0;
    std::uint32_t abstract_id = 0;
    std::map<std::uint8_t, LevelOverride> overrides;
};

// Per num_id, the levels with every override applied.
using ResolvedLists = std::map<std::uint32_t, LevelMap>;

// Every instance gets a copy of its definition's levels; past this many bytes of copies the
// remaining instances are left unresolved (their paragraphs get no label), so that a few
// megabytes of "num" elements naming one long definition cannot take gigabytes.
inline constexpr std::size_t kMaxResolvedBytes = std::size_t{64} * 1024 * 1024;

// Instances in document order; a later one with the same num_id replaces an earlier one.
[[nodiscard]] ResolvedLists resolve_instances(const AbstractDefinitions& abstracts,
                                              std::span<const NumberingInstance> instances);

struct NumberingRef {
    std::uint32_t num_id = 0;
    std::uint8_t level = 0;
    friend bool operator==(const NumberingRef&, const NumberingRef&) = default;
};

struct StyleEntry {
    std::optional<std::string> based_on;
    std::optional<NumberingRef> numbering;
};

using Styles = std::map<std::string, StyleEntry, std::less<>>;

// Follows the based-on chain from `style_id`, looking at no more than 16 styles.
[[nodiscard]] std::optional<NumberingRef> find_style_numbering(const Styles& styles, std::string_view style_id);

// Running counters, kept per list instance: two instances of one abstract definition count
// separately.
class ListCounters {
public:
    using Slots = std::array<std::optional<std::uint32_t>, kLevelCount>;

    // The level's slot goes up by one (or starts at `start` when unset); deeper levels
    // become unset. `level` must be below kLevelCount.
    void advance(std::uint32_t num_id, std::uint8_t level, std::uint32_t start);
    [[nodiscard]] const Slots& slots(std::uint32_t num_id) const;

private:
    std::map<std::uint32_t, Slots> m_counters;
};

// Upper-case roman numeral for 1 to 3999, none otherwise.
[[nodiscard]] std::optional<std::string> to_roman(std::uint32_t value);

// The label of a paragraph at `level` (below kLevelCount) of a list, from that level's
// level text and the counter slots; none when the level text cannot be rendered, and
// LabelTooLong when the level text or the label has more than kMaxLabelChars characters.
[[nodiscard]] std::expected<std::optional<std::string>, LabelTooLong> render_level_text(
    const LevelMap& levels, std::uint8_t level, const ListCounters::Slots& slots);

// A body paragraph as read: its text as the runs gave it, its style and direct numbering.
struct RawParagraph {
    std::string text;
    std::optional<std::string> style_id;
    std::optional<NumberingRef> numbering;
};

// Numbers every raw paragraph in order and keeps those with text; `page` is 0 throughout.
// A label that would be too long ends the numbering: such a document is not read.
[[nodiscard]] std::expected<std::vector<Paragraph>, LabelTooLong> build_paragraphs(std::span<const RawParagraph> raw,
                                                                                   const ResolvedLists& lists,
                                                                                   const Styles& styles);

}  // namespace domain::documents::docx
