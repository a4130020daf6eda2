// Running headers and footers of a PDF: the line that opens (or closes) most pages, such as
// a firm's name or "Page 3 of 10", detected once for the document and removed from every
// page before its paragraphs are numbered. Called by paragraphs_from_pages (paragraphs.h).
// Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace domain::documents {

enum class RunningLineMode { Header, Footer };

// In page order: the first paragraph of every page with at least one (header), or the last
// paragraph of every page with at least two (footer). Views into `pages`.
[[nodiscard]] std::vector<std::string_view> running_line_candidates(const std::vector<std::vector<std::string>>& pages,
                                                                    RunningLineMode mode);

// Words joined by single spaces, every run of numeric characters inside a word made one "#";
// case is kept. "Page 3 of 10" becomes "Page # of #".
[[nodiscard]] std::string normalize_running_line(std::string_view text);

// True only when both are present and share their normal form.
[[nodiscard]] bool matches_running_line(std::optional<std::string_view> paragraph,
                                        std::optional<std::string_view> running_line);

// The candidate that repeats most often (at least twice and on at least half of
// `page_count`), verbatim; a clause-numbered candidate, or in header mode one without a
// letter, is never chosen. Pages without a candidate still count in `page_count`.
[[nodiscard]] std::optional<std::string> detect_running_lines(const std::vector<std::vector<std::string>>& pages,
                                                              std::size_t page_count, RunningLineMode mode);

struct RunningLines {
    std::optional<std::string> header;
    std::optional<std::string> footer;
};

// Removes each page's matching last paragraph (pages with at least two) and then its
// matching first paragraph.
void remove_running_lines(std::vector<std::vector<std::string>>& pages, const RunningLines& lines);

// Detects the header, then the footer, and removes both; with fewer than 2 pages, nothing.
[[nodiscard]] RunningLines strip_running_lines(std::vector<std::vector<std::string>>& pages, std::size_t page_count);

}  // namespace domain::documents
