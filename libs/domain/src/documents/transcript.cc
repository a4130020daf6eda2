/*
 * Builds the prompt that asks for page marks in a transcript, and reads the answers back into
 * paragraphs with page numbers. Each line is trimmed and classed as text, a mark or a malformed
 * mark, and each line with text left becomes one paragraph. A whole transcript takes its pages
 * from the marks, while a single page's reply takes the page its caller gives. Joining puts newly
 * read pages among those already held and numbers the result afresh.
 */
#include "domain/documents/transcript.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "domain/text.h"

namespace domain {
namespace {

constexpr std::string_view mark_open = "<<<";
constexpr std::string_view mark_head = "<<<PAGE ";
constexpr std::string_view mark_tail = ">>>";

// A trimmed line of a transcript, read for a page mark.
struct Line {
    enum class Kind : std::uint8_t { Text, Mark, Malformed };
    Kind kind = Kind::Text;
    std::uint32_t page = 0;  // of a well-formed mark
    std::string_view text;   // the line itself, or what follows a mark's ">>>"
};

[[nodiscard]] bool starts_with_page_word(std::string_view text) {
    constexpr std::string_view word = "page";
    if (text.size() < word.size()) return false;
    return std::ranges::equal(text.substr(0, word.size()), word, [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

// Classes a trimmed line. "<<<PAGE 3>>> Intro" is a mark for page 3 with the text "Intro";
// "<<<Page 3>>>" is malformed, because the page word is recognised in either case but the exact
// head is not met; "<<< note" is plain text.
[[nodiscard]] Line read_line(std::string_view line) {
    if (!line.starts_with(mark_open)) return Line{Line::Kind::Text, 0, line};
    const std::string_view after = trim_white_space(line.substr(mark_open.size()));
    if (!starts_with_page_word(after)) return Line{Line::Kind::Text, 0, line};
    const std::size_t close = line.find(mark_tail, mark_open.size());
    // Without a closing ">>>" the whole line counts as the mark. It then fails the tail test below
    // and comes out malformed, with no text kept.
    const std::string_view mark = close == std::string_view::npos ? line : line.substr(0, close + mark_tail.size());
    const std::string_view rest =
        close == std::string_view::npos ? std::string_view() : trim_white_space(line.substr(mark.size()));
    if (mark.starts_with(mark_head) && mark.ends_with(mark_tail) && mark.size() > mark_head.size() + mark_tail.size()) {
        const std::string_view digits =
            mark.substr(mark_head.size(), mark.size() - mark_head.size() - mark_tail.size());
        std::uint32_t page = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), page);
        // The whole of the digits must be consumed, so "3a" fails, as do page 0 and a number too
        // large for 32 bits.
        if (error == std::errc() && end == digits.data() + digits.size() && page >= 1) {
            return Line{Line::Kind::Mark, page, rest};
        }
    }
    return Line{Line::Kind::Malformed, 0, rest};
}

// Each line of `text` split at line feeds, trimmed (a CRLF's carriage return with the rest).
template <class OnLine>
void for_each_line(std::string_view text, OnLine on_line) {
    // The callback also runs for an empty text and for the empty piece after a final line feed;
    // Numbering drops such lines.
    while (true) {
        const std::size_t end = text.find('\n');
        on_line(read_line(trim_white_space(text.substr(0, end))));
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

// Paragraphs numbered on from a first index, failing rather than wrapping past 32 bits.
class Numbering {
public:
    explicit Numbering(std::uint32_t first_index) : next_(first_index) {}

    void add(std::uint32_t page, std::string_view text) {
        if (text.empty()) return;
        // The largest 32-bit index can still be given out; the next paragraph after it sets the
        // flag, which then stays set.
        if (next_ > std::numeric_limits<std::uint32_t>::max()) overflowed_ = true;
        if (overflowed_) return;
        paragraphs_.push_back(Paragraph{page, static_cast<std::uint32_t>(next_++), std::nullopt, std::string(text)});
    }

    // Callable only on an rvalue, since it moves the paragraphs out. After an overflow the caller
    // gets the error and no partial list.
    [[nodiscard]] std::expected<std::vector<Paragraph>, std::string> take() && {
        if (overflowed_) return std::unexpected(std::string(too_many_paragraphs_message));
        return std::move(paragraphs_);
    }

private:
    // Wider than the index it hands out, so it can step past the 32-bit maximum and be compared
    // with it.
    std::uint64_t next_;
    bool overflowed_ = false;
    std::vector<Paragraph> paragraphs_;
};

}  // namespace

// Writes the form that read_line accepts: page 12 gives "<<<PAGE 12>>>".
std::string page_mark(std::uint32_t page) { return fmt::format("{}{}{}", mark_head, page, mark_tail); }

std::string page_marks_request(std::uint32_t page_count) {
    return fmt::format(
        "This file has {} {}. Begin the text of each page with a line holding only {}n{}, the page's number counted "
        "from 1 in place of n, also for a page that carries no text.",
        page_count, page_count == 1 ? "page" : "pages", mark_head, mark_tail);
}

std::string whole_scan_prompt(std::uint32_t page_count) {
    return fmt::format("{}\n\n{}", transcription_prompt, page_marks_request(page_count));
}

// Page placement is all or nothing: one bad mark makes the page of every paragraph unknown, though
// the text is kept. With good marks, pages that have none are listed: marks 1 and 3 in a file of 4
// pages leave 2 and 4 unmarked.
std::expected<PagedTranscript, std::string> read_paged_transcript(std::string_view transcript,
                                                                  std::uint32_t page_count) {
    Numbering numbering(0);
    std::vector<std::uint32_t> marks;
    bool any_mark = false;
    bool placed = true;  // every mark well-formed, in range and after the one before, no text before the first
    std::uint32_t page = 0;
    for_each_line(transcript, [&](const Line& line) {
        if (line.kind != Line::Kind::Text) any_mark = true;
        if (line.kind == Line::Kind::Malformed) placed = false;
        if (line.kind == Line::Kind::Mark) {
            // The running page starts at 0, so the first mark may be any page in range, while a
            // repeated or earlier page breaks the order.
            if (line.page > page_count || line.page <= page) placed = false;
            marks.push_back(line.page);
            page = line.page;
        }
        if (line.kind == Line::Kind::Text && marks.empty() && !line.text.empty()) placed = false;
        numbering.add(page, line.text);
    });
    auto paragraphs = std::move(numbering).take();
    if (!paragraphs) return std::unexpected(std::move(paragraphs.error()));

    PagedTranscript read{.paragraphs = std::move(*paragraphs), .unmarked_pages = {}, .pages_unknown = false};
    // A file of one page needs no mark, as there is only one page its text can be on. A malformed
    // mark sets any_mark too, and so leads to the unknown case instead.
    if (page_count == 1 && !any_mark) {
        for (Paragraph& paragraph : read.paragraphs) paragraph.page = 1;
        return read;
    }
    if (!placed || marks.empty()) {
        for (Paragraph& paragraph : read.paragraphs) paragraph.page = 0;
        read.pages_unknown = true;
        return read;
    }
    // Here the marks are in range and strictly rising, so one cursor over them is enough to find
    // the gaps.
    for (std::uint32_t p = 1, at = 0; p <= page_count; ++p) {
        if (at < marks.size() && marks[at] == p) {
            ++at;
        } else {
            read.unmarked_pages.push_back(p);
        }
    }
    return read;
}

std::expected<std::vector<Paragraph>, std::string> read_page_transcript(std::string_view reply, std::uint32_t page,
                                                                        std::uint32_t first_index) {
    // Marks in the reply do not change the page: a mark line adds only the text after its ">>>",
    // if there is some.
    Numbering numbering(first_index);
    for_each_line(reply, [&](const Line& line) { numbering.add(page, line.text); });
    return std::move(numbering).take();
}

std::vector<Paragraph> join_transcribed_pages(std::vector<Paragraph> kept, std::vector<Paragraph> added) {
    // With nothing added this is true without front() being called, because there is no element to
    // test.
    const bool one_page = std::ranges::all_of(added, [&](const Paragraph& p) { return p.page == added.front().page; });
    if (one_page && std::ranges::is_sorted(kept, {}, &Paragraph::page)) {
        // Each page of a long scan joins this way: placing it spares sorting the whole transcript.
        const auto at =
            added.empty() ? kept.end() : std::ranges::upper_bound(kept, added.front().page, {}, &Paragraph::page);
        // The new page goes after kept paragraphs of the same page: page 2 added to pages 1, 2, 4
        // lands just before 4.
        kept.insert(at, std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    } else {
        kept.insert(kept.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
        // Stability keeps the reading order within a page, with kept paragraphs ahead of added
        // ones.
        std::stable_sort(kept.begin(), kept.end(),
                         [](const Paragraph& a, const Paragraph& b) { return a.page < b.page; });
    }
    // Indexes brought in by either list are discarded; the joined list counts from 0 without gaps.
    for (std::size_t i = 0; i < kept.size(); ++i) kept[i].index = static_cast<std::uint32_t>(i);
    return kept;
}

}  // namespace domain
