// The refusals of the draft aggregate and the text checks behind them. Every limit counts the
// Unicode code points of the whole text, white space included; "empty" means blank after
// trimming Unicode white space; limits are inclusive. Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace domain::drafting {

inline constexpr std::size_t max_draft_title_chars = 200;
inline constexpr std::size_t max_section_title_chars = 200;
inline constexpr std::size_t max_section_brief_chars = 20000;
inline constexpr std::size_t max_draft_brief_chars = 100000;

enum class DraftError {
    EmptyTitle,
    TitleTooLong,
    EmptySectionTitle,
    SectionTitleTooLong,
    EmptyBrief,
    BriefTooLong,
    DocumentBriefTooLong,
    EmptyText,
    NotFound,
    SectionNotFound,
    SectionBeingDrafted,
};

// The fixed English text the user is shown.
[[nodiscard]] std::string_view message(DraftError error);
// The case name, for logs and tests.
[[nodiscard]] std::string_view debug_name(DraftError error);

// Code points, not bytes: an accented or CJK letter counts one.
[[nodiscard]] std::size_t count_chars(std::string_view text);

[[nodiscard]] std::optional<DraftError> check_draft_title(std::string_view title);
[[nodiscard]] std::optional<DraftError> check_section_title(std::string_view title);
[[nodiscard]] std::optional<DraftError> check_section_brief(std::string_view brief);
// The draft's own brief may be blank (that clears it); only its length is limited.
[[nodiscard]] std::optional<DraftError> check_draft_brief(std::string_view brief);
// A section's text has no length limit; a blank text is refused.
[[nodiscard]] std::optional<DraftError> check_section_text(std::string_view text);

}  // namespace domain::drafting
