/*
 * Checks the texts of a draft against their rules and gives each failure a sentence for the user
 * and a name for diagnostics. A check returns the first rule broken, or nullopt when the text
 * passes, and never alters or trims the text. Titles and section briefs share check_text; the
 * draft brief and the section text have one rule each.
 */
#include "domain/drafting/validate.h"

#include "domain/text.h"

namespace domain::drafting {

std::string_view message(DraftError error) {
    // The limits are written out; they must stay equal to the constants in the header.
    switch (error) {
        case DraftError::EmptyTitle: return "a draft title must not be empty";
        case DraftError::TitleTooLong: return "a draft title must be at most 200 characters";
        case DraftError::EmptySectionTitle: return "a section title must not be empty";
        case DraftError::SectionTitleTooLong: return "a section title must be at most 200 characters";
        case DraftError::EmptyBrief: return "a section brief must not be empty";
        case DraftError::BriefTooLong: return "a section brief must be at most 20000 characters";
        case DraftError::DocumentBriefTooLong:
            return "a draft brief must be at most 100000 characters — attach long source material as a document "
                   "instead";
        case DraftError::EmptyText: return "a section's text must not be empty — remove the section instead";
        case DraftError::NotFound: return "this draft does not exist";
        case DraftError::SectionNotFound: return "this section does not exist on the draft";
        case DraftError::SectionBeingDrafted: return "this section is being drafted — wait for the run or stop it";
    }
    // The switch has no default, so compilers that warn about unhandled enumerators can point at a
    // new one; this line is reached only by a value outside the listed ones.
    return "unknown draft error";
}

std::string_view debug_name(DraftError error) {
    switch (error) {
        case DraftError::EmptyTitle: return "EmptyTitle";
        case DraftError::TitleTooLong: return "TitleTooLong";
        case DraftError::EmptySectionTitle: return "EmptySectionTitle";
        case DraftError::SectionTitleTooLong: return "SectionTitleTooLong";
        case DraftError::EmptyBrief: return "EmptyBrief";
        case DraftError::BriefTooLong: return "BriefTooLong";
        case DraftError::DocumentBriefTooLong: return "DocumentBriefTooLong";
        case DraftError::EmptyText: return "EmptyText";
        case DraftError::NotFound: return "NotFound";
        case DraftError::SectionNotFound: return "SectionNotFound";
        case DraftError::SectionBeingDrafted: return "SectionBeingDrafted";
    }
    return "Unknown";
}

// Lengths are in code points, not bytes: a two-byte "é" counts once, so a limit does not shrink
// for accented or non-Latin text.
std::size_t count_chars(std::string_view text) { return code_point_count(text); }

namespace {

// Blank is tested before length, so 300 spaces against a limit of 200 are reported as empty, not
// too long. The limit is inclusive: 200 characters pass and 201 fail, with leading and trailing
// spaces counted.
std::optional<DraftError> check_text(std::string_view text, std::size_t limit, DraftError empty, DraftError too_long) {
    if (is_blank(text)) return empty;
    if (count_chars(text) > limit) return too_long;
    return std::nullopt;
}

}  // namespace

std::optional<DraftError> check_draft_title(std::string_view title) {
    return check_text(title, max_draft_title_chars, DraftError::EmptyTitle, DraftError::TitleTooLong);
}

std::optional<DraftError> check_section_title(std::string_view title) {
    return check_text(title, max_section_title_chars, DraftError::EmptySectionTitle, DraftError::SectionTitleTooLong);
}

std::optional<DraftError> check_section_brief(std::string_view brief) {
    return check_text(brief, max_section_brief_chars, DraftError::EmptyBrief, DraftError::BriefTooLong);
}

// A blank draft brief passes, since the brief is optional: section_request_text leaves a blank one
// out of the request.
std::optional<DraftError> check_draft_brief(std::string_view brief) {
    if (count_chars(brief) > max_draft_brief_chars) return DraftError::DocumentBriefTooLong;
    return std::nullopt;
}

std::optional<DraftError> check_section_text(std::string_view text) {
    // A text of invisible characters would go to Word as a numbered line with nothing after it.
    if (!has_visible_text(text)) return DraftError::EmptyText;
    return std::nullopt;
}

}  // namespace domain::drafting
