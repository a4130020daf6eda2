#include "domain/documents/transcript.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "domain/text.h"
#include "result/try.h"

namespace domain {
namespace {

constexpr std::string_view mark_head = "<<<PAGE ";
constexpr std::string_view mark_tail = ">>>";

// The page a trimmed line marks, if it is a mark.
[[nodiscard]] std::optional<std::uint64_t> marked_page(std::string_view line) {
    if (!line.starts_with(mark_head) || !line.ends_with(mark_tail)) return std::nullopt;
    const std::string_view digits = line.substr(mark_head.size(), line.size() - mark_head.size() - mark_tail.size());
    std::uint64_t page = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), page);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return page;
}

}  // namespace

std::string page_mark(std::uint32_t page) { return fmt::format("{}{}{}", mark_head, page, mark_tail); }

std::string page_marks_request(std::uint32_t page_count) {
    return fmt::format(
        "This file has {} {}. Begin the text of each page with a line holding only {}n{}, the page's number counted "
        "from 1 in place of n, also for a page that carries no text.",
        page_count, page_count == 1 ? "page" : "pages", mark_head, mark_tail);
}

std::expected<std::optional<std::vector<Paragraph>>, std::string> split_paged_transcript(std::string_view transcript,
                                                                                         std::uint32_t page_count) {
    const std::optional<std::vector<Paragraph>> blind;
    if (page_count == 1 && transcript.find(mark_head) == std::string_view::npos) {
        QLMR_TRY(whole, split_transcript_into_paragraphs(transcript, 1, 0));
        return std::optional(std::move(whole));
    }
    // The text of each page: from the line after its mark to the line of the next one.
    std::vector<std::string_view> pages;
    std::string_view before_marks;
    std::size_t page_start = 0;
    for (std::size_t at = 0; at <= transcript.size();) {
        const std::size_t end = std::min(transcript.find('\n', at), transcript.size());
        if (auto marked = marked_page(trim_white_space(transcript.substr(at, end - at)))) {
            if (*marked != pages.size() + 1 || *marked > page_count) return blind;
            (pages.empty() ? before_marks : pages.back()) = transcript.substr(page_start, at - page_start);
            pages.emplace_back();
            page_start = end + 1;
        }
        at = end + 1;
    }
    if (pages.empty() || pages.size() != page_count || !trim_white_space(before_marks).empty()) return blind;
    pages.back() = transcript.substr(std::min(page_start, transcript.size()));

    std::vector<Paragraph> paragraphs;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        QLMR_TRY(split, split_transcript_into_paragraphs(pages[i], static_cast<std::uint32_t>(i + 1),
                                                         static_cast<std::uint32_t>(paragraphs.size())));
        paragraphs.insert(paragraphs.end(), std::make_move_iterator(split.begin()),
                          std::make_move_iterator(split.end()));
    }
    return std::optional(std::move(paragraphs));
}

std::vector<Paragraph> join_transcribed_pages(std::vector<Paragraph> kept, std::vector<Paragraph> added) {
    kept.insert(kept.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    std::stable_sort(kept.begin(), kept.end(), [](const Paragraph& a, const Paragraph& b) { return a.page < b.page; });
    for (std::size_t i = 0; i < kept.size(); ++i) kept[i].index = static_cast<std::uint32_t>(i);
    return kept;
}

}  // namespace domain
