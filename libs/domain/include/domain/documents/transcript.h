// A model's transcript of a scan as the document's pages: the mark that opens each page's text
// when the whole file goes in one request, the split at those marks, and the joining of the
// pages a later read adds to those read before. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/common/records.h"

namespace domain {

// The line the model is asked to write before the text of page `page`: "<<<PAGE 3>>>".
[[nodiscard]] std::string page_mark(std::uint32_t page);

// The paragraph of a whole scan's request that asks for those marks.
[[nodiscard]] std::string page_marks_request(std::uint32_t page_count);

// The paragraphs of a whole scan's transcript with their pages, indexes from 0: the lines after
// the mark of page n, up to the next mark, are split as `split_transcript_into_paragraphs`
// splits a page. The pages are told apart only when the marks are those of pages 1 to
// `page_count`, each once and in order, with no text before the first; a one-page scan's
// transcript without any mark is page 1 whole. Otherwise none: the transcript does not say
// where its pages begin. Fails only when an index would pass 4294967295.
[[nodiscard]] std::expected<std::optional<std::vector<Paragraph>>, std::string> split_paged_transcript(
    std::string_view transcript, std::uint32_t page_count);

// The paragraphs of both reads in page order, a page's own order kept (`kept` before `added`
// on a page both hold), indexes renumbered from 0.
[[nodiscard]] std::vector<Paragraph> join_transcribed_pages(std::vector<Paragraph> kept, std::vector<Paragraph> added);

}  // namespace domain
