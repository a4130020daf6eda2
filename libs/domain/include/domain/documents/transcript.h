// A model's transcript of a scan as the document's pages: the requests' system messages (one
// page's, and the whole file's with the mark that opens each page's text), the reading of a
// transcript at those marks, the reading of one page's reply, and the joining of the pages a
// later read adds to those read before. A mark line never becomes a paragraph, whatever its shape. Pure functions, safe
// from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "domain/common/records.h"

namespace domain {

// The system message of a page's request, sent unchanged.
inline constexpr std::string_view transcription_prompt =
    "Transcribe the text of this page exactly as it appears.\n"
    "\n"
    "Copy the words that are there. Do not summarise, describe, explain, translate, correct spelling, expand "
    "abbreviations, or add anything the page does not contain. Preserve the reading order and keep each paragraph on "
    "its own line.\n"
    "\n"
    "If part of the page is illegible, write [illegible] in its place rather than guessing at the words. If the page "
    "carries no text at all, reply with nothing.\n"
    "\n"
    "Reply with the transcription only — no preamble, no commentary.";

// The line the model is asked to write before the text of page `page`: "<<<PAGE 3>>>".
[[nodiscard]] std::string page_mark(std::uint32_t page);

// The paragraph of a whole scan's request that asks for those marks.
[[nodiscard]] std::string page_marks_request(std::uint32_t page_count);

// The system message of the whole file's request: the page's prompt, a blank line, and the
// request for the marks, so that `read_paged_transcript` can give each paragraph its page.
[[nodiscard]] std::string whole_scan_prompt(std::uint32_t page_count);

// A whole scan's transcript read at its marks. A line is a mark when, trimmed, it begins with
// "<<<" and then, after any spaces, "PAGE" in any case; it runs to its first ">>>" (or the
// line's end), and text after that on the line is a paragraph of its own. Only
// "<<<PAGE n>>>" with n from 1 is a well-formed mark; any other is malformed.
struct PagedTranscript {
    std::vector<Paragraph> paragraphs;  // indexes from 0
    // The pages without a mark, when the marks there are stand in order and place every line:
    // the text of such a page, if it has any, went under the page before.
    std::vector<std::uint32_t> unmarked_pages;
    // The marks cannot place the text (a malformed mark, one out of range, repeated or out of
    // order, text before the first, or none at all on a scan of more than one page): every
    // paragraph has page 0.
    bool pages_unknown = false;

    // The marks are those of pages 1 to the page count, each once and in order, with no text
    // before the first; a one-page scan's transcript without any mark tallies too.
    [[nodiscard]] bool tallies() const { return !pages_unknown && unmarked_pages.empty(); }
};

// Fails only when an index would pass 4294967295.
[[nodiscard]] std::expected<PagedTranscript, std::string> read_paged_transcript(std::string_view transcript,
                                                                                std::uint32_t page_count);

// One page's reply as `split_transcript_into_paragraphs` splits it, every mark line left out
// (the text after a mark's ">>>" kept): a page's request asks for no mark, but a model may
// write one all the same.
[[nodiscard]] std::expected<std::vector<Paragraph>, std::string> read_page_transcript(std::string_view reply,
                                                                                      std::uint32_t page,
                                                                                      std::uint32_t first_index);

// The paragraphs of both reads in page order, a page's own order kept (`kept` before `added`
// on a page both hold), indexes renumbered from 0.
[[nodiscard]] std::vector<Paragraph> join_transcribed_pages(std::vector<Paragraph> kept, std::vector<Paragraph> added);

}  // namespace domain
