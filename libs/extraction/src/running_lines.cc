#include "running_lines.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "domain/text.h"
#include "line_starts.h"

namespace extraction {

namespace {

// Lines at each end of a page that may be running lines.
constexpr std::size_t zone_lines = 5;
constexpr std::size_t max_block_lines = 3;
// A heading at the top of this many pages one after the other runs through a section.
constexpr std::size_t section_pages = 3;

struct PageLine {
    std::size_t index = 0;      // in the page's lines
    std::string_view text;      // trimmed
    std::size_t block = 0;      // lines between gaps share one
    std::size_t paragraph = 0;  // lines between breaks of either kind share one
};

std::vector<PageLine> lines_of(const PageLines& page) {
    std::vector<PageLine> lines;
    std::size_t block = 0;
    std::size_t paragraph = 0;
    for (std::size_t i = 0; i < page.size(); ++i) {
        if (page[i].before != LineBreak::Line) ++paragraph;
        if (page[i].before == LineBreak::Gap) ++block;
        lines.push_back({i, page[i].text, block, paragraph});
    }
    return lines;
}

// A running line is set apart from the body: the few lines of its block (or, where the page
// shows no gap below a header, of its paragraph, the page's first or last) lie at that end
// of the page. The last line of a paragraph that ends two pages alike is not one, nor are
// notes under a table repeated on every page, a block of their own.
std::vector<bool> at_page_ends(const std::vector<PageLine>& lines) {
    std::vector<bool> out(lines.size(), false);
    const auto in_zone = [&](std::size_t l) { return l < zone_lines || l + zone_lines >= lines.size(); };
    const auto mark = [&](std::size_t PageLine::*group, bool outermost_only) {
        for (std::size_t first = 0; first < lines.size();) {
            std::size_t last = first;
            while (last + 1 < lines.size() && lines[last + 1].*group == lines[first].*group) ++last;
            const bool few = last - first < max_block_lines;
            const bool top = few && last < zone_lines && (!outermost_only || first == 0);
            const bool bottom =
                few && first + zone_lines >= lines.size() && (!outermost_only || last + 1 == lines.size());
            for (std::size_t l = first; l <= last; ++l) out[l] = out[l] || ((top || bottom) && in_zone(l));
            first = last + 1;
        }
    };
    mark(&PageLine::block, false);
    mark(&PageLine::paragraph, true);
    return out;
}

std::vector<std::string_view> words_of(std::string_view normal) {
    std::vector<std::string_view> words;
    for (std::size_t at = 0; at < normal.size();) {
        const std::size_t end = std::min(normal.find(' ', at), normal.size());
        words.push_back(normal.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// A page number is set as "29", "-29-" or "- 29 -": the letterless words at one end of a
// line's normal form that hold its one number there. How many words it spans, or 0.
std::size_t page_number_words(const std::vector<std::string_view>& words, bool from_front) {
    std::size_t numbers = 0;
    std::size_t taken = 0;
    for (; taken < words.size(); ++taken) {
        const std::string_view word = words[from_front ? taken : words.size() - 1 - taken];
        const auto in_word = static_cast<std::size_t>(std::ranges::count(word, '#'));
        if (numbers + in_word > 1 || std::ranges::any_of(domain::to_code_points(word), domain::is_alphabetic)) break;
        numbers += in_word;
    }
    return numbers == 1 ? taken : 0;
}

// The page number at one end of a line, against the page's place: the same for every page of
// a numbered run. None unless it is written in ASCII digits.
std::optional<std::string> page_number_key(std::string_view line, std::size_t page, bool from_front) {
    const std::u32string points = domain::to_code_points(line);
    std::size_t first = 0;
    std::size_t end = 0;
    if (from_front) {
        while (first < points.size() && !domain::is_numeric(points[first])) ++first;
        for (end = first; end < points.size() && domain::is_numeric(points[end]);) ++end;
    } else {
        end = points.size();
        while (end > 0 && !domain::is_numeric(points[end - 1])) --end;
        for (first = end; first > 0 && domain::is_numeric(points[first - 1]);) --first;
    }
    if (first == end || end - first > 6) return std::nullopt;
    long value = 0;
    for (std::size_t i = first; i < end; ++i) {
        if (points[i] < U'0' || points[i] > U'9') return std::nullopt;
        value = value * 10 + static_cast<long>(points[i] - U'0');
    }
    return fmt::format("#{}", value - static_cast<long>(page));
}

// The text two occurrences of a running line share. A page number beside the running title
// stands at the outer edge, left on one page and right on the next, so one at either end is
// left out; a line that is only a page number must step with the page.
std::optional<std::string> key_of(std::string_view line, std::size_t page) {
    // A numbered heading ("SCHEDULE 2", "1. Definitions", "1.1") opens every page of a
    // schedule or a numbered contract without being a running line, however often it recurs.
    if (opens_with_clause_number(line)) return std::nullopt;
    const std::string masked = normalize_running_line(line);
    std::vector<std::string_view> words = words_of(masked);
    const std::size_t front = page_number_words(words, true);
    if (front == words.size() && front > 0) return page_number_key(line, page, true);
    const std::size_t back = page_number_words(words, false);
    if (front + back < words.size()) {
        words.erase(words.end() - static_cast<std::ptrdiff_t>(back), words.end());
        words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(front));
    }
    // The parts of a header mirrored on facing pages ("L 119/2 ... 4.5.2016", "4.5.2016 ...
    // L 119/3") come in either order.
    std::ranges::sort(words);
    std::string key;
    for (const auto word : words) {
        if (!key.empty()) key += ' ';
        key += word;
    }
    return key;
}

bool has_letter(std::string_view text) {
    return std::ranges::any_of(domain::to_code_points(text), domain::is_alphabetic);
}

// The page number a running line carries at either end counts for the page as a bare page
// number would: a booklet that prints it alone on some pages and beside a line on others
// numbers all of them alike.
std::optional<std::string> carried_page_number(std::string_view line, std::size_t page) {
    if (opens_with_clause_number(line)) return std::nullopt;
    const std::string masked = normalize_running_line(line);
    const std::vector<std::string_view> words = words_of(masked);
    for (const bool from_front : {true, false}) {
        const std::size_t spans = page_number_words(words, from_front);
        if (spans > 0 && spans < words.size()) return page_number_key(line, page, from_front);
    }
    return std::nullopt;
}

struct Occurrence {
    std::size_t page = 0;
    std::size_t line = 0;
    std::string key;
    bool heads = false;  // the first of its key on a page's top lines, with a letter
};

// Whether the line at `at` stands as a paragraph of its own, as a section's title does: no
// body line runs into it from above (a running line above it leaves) nor goes on from it
// below, and it introduces nothing (":"). A sentence wrapped at a page's top, or the line
// above a page's signatures, recurs at the top of pages one after the other too.
bool own_paragraph(const PageLines& page, std::size_t at, bool leaves_above) {
    if (domain::trim_white_space(page[at].text).ends_with(':')) return false;
    if (at + 1 < page.size() && page[at + 1].before == LineBreak::Line) return false;
    return at == 0 || page[at].before != LineBreak::Line || leaves_above;
}

// The lines that recur at the page ends, each on its own.
void take_recurring_lines(std::vector<PageLines>& pages_lines, RunningLines& taken) {
    std::vector<std::vector<PageLine>> pages;
    std::vector<Occurrence> zone;
    // Running lines of facing pages recur on every other page: counted by the parity of the
    // page too, against the pages with any text.
    struct Count {
        std::size_t pages = 0;
        std::array<std::size_t, 2> by_side{};
    };
    std::unordered_map<std::string, Count> pages_with;
    std::array<std::size_t, 2> text_pages{};
    // A line printed twice at one end of a page is body text, not the page's running line.
    std::unordered_set<std::string> repeated;
    for (std::size_t p = 0; p < pages_lines.size(); ++p) {
        pages.push_back(lines_of(pages_lines[p]));
        const auto& lines = pages.back();
        if (!lines.empty()) ++text_pages[p % 2];
        const auto ends = at_page_ends(lines);
        std::unordered_set<std::string> seen;
        for (std::size_t l = 0; l < lines.size(); ++l) {
            if (!ends[l]) continue;
            auto key = key_of(lines[l].text, p);
            if (!key) continue;
            bool heads = false;
            if (seen.insert(*key).second) {
                auto& count = pages_with[*key];
                ++count.pages;
                ++count.by_side[p % 2];
                heads = l < zone_lines && l <= lines.size() - 1 - l && has_letter(lines[l].text);
            } else {
                repeated.insert(*key);
            }
            zone.push_back({p, l, std::move(*key), heads});
        }
        // After the page's own lines, so a bare page number below a numbered line is no repeat.
        for (std::size_t l = 0; l < lines.size(); ++l) {
            if (!ends[l]) continue;
            const auto number = carried_page_number(lines[l].text, p);
            if (!number || !seen.insert(*number).second) continue;
            auto& count = pages_with[*number];
            ++count.pages;
            ++count.by_side[p % 2];
        }
    }
    const auto throughout = [&](const std::string& key) {
        const Count& count = pages_with[key];
        if (repeated.contains(key) || count.pages < 2) return false;
        if (2 * count.pages >= text_pages[0] + text_pages[1]) return true;
        return std::ranges::any_of(std::array<std::size_t, 2>{0, 1}, [&](std::size_t side) {
            return count.by_side[side] == count.pages && 2 * count.pages >= text_pages[side];
        });
    };
    // A section's own running title ("COVER PAGE", then "STANDARD TERMS") heads only its
    // pages, one after the other, a paragraph of its own on each: the run each heading
    // reaches, and the page it was last seen. A table's header row heads the pages the table
    // goes on to, but where it first stands the table begins: that one stays.
    struct Run {
        std::size_t last_page = 0;
        std::size_t length = 0;
        std::size_t longest = 0;
    };
    std::unordered_map<std::string, Run> heading_runs;
    std::vector<bool> titles(zone.size(), false);
    for (std::size_t z = 0; z < zone.size(); ++z) {
        const auto& [p, l, key, heads] = zone[z];
        if (!heads || throughout(key)) continue;
        const bool leaves_above =
            z > 0 && zone[z - 1].page == p && zone[z - 1].line + 1 == l && throughout(zone[z - 1].key);
        if (!own_paragraph(pages_lines[p], pages[p][l].index, leaves_above)) continue;
        const auto [entry, first_seen] = heading_runs.try_emplace(key);
        Run& run = entry->second;
        run.length = run.length > 0 && run.last_page + 1 == p ? run.length + 1 : 1;
        run.longest = std::max(run.longest, run.length);
        run.last_page = p;
        titles[z] = first_seen ? !pages_lines[p][pages[p][l].index].table_row : true;
    }
    const auto running = [&](std::size_t z) {
        const std::string& key = zone[z].key;
        if (throughout(key)) return true;
        // A title's key had its run entered when the title was marked.
        return titles[z] && !repeated.contains(key) && heading_runs.at(key).longest >= section_pages;
    };
    // The document's running lines are those that run through it, not a section's.
    for (const auto& [p, l, key, heads] : zone) {
        if (!throughout(key)) continue;
        const auto& line = pages[p][l];
        const bool top = l < zone_lines && l <= pages[p].size() - 1 - l;
        auto& slot = top ? taken.header : taken.footer;
        if (!slot) slot = std::string(line.text);
    }
    // From the end of each page up, so that the places of the lines above stay valid; what
    // follows a running line is parted from what stood before it.
    for (std::size_t z = zone.size(); z-- > 0;) {
        if (!running(z)) continue;
        auto& page = pages_lines[zone[z].page];
        const std::size_t at = pages[zone[z].page][zone[z].line].index;
        page.erase(page.begin() + static_cast<std::ptrdiff_t>(at));
        if (at < page.size()) page[at].before = LineBreak::Gap;
    }
}

// A page's paragraphs as its lines show them: the lines from one break to the next.
struct Group {
    std::size_t first = 0;
    std::size_t end = 0;  // past its last line
};

std::vector<Group> groups_of(const PageLines& page) {
    std::vector<Group> groups;
    for (std::size_t i = 0; i < page.size(); ++i) {
        if (i == 0 || page[i].before != LineBreak::Line) groups.push_back({i, i});
        groups.back().end = i + 1;
    }
    return groups;
}

std::string joined(const PageLines& page, const Group& group) {
    std::string text;
    for (std::size_t i = group.first; i < group.end; ++i) {
        if (!text.empty()) text += ' ';
        text += page[i].text;
    }
    return text;
}

struct EndParagraph {
    std::size_t page = 0;
    Group group;
    std::string text;
    std::string normal;
};

// The end paragraph that recurs most often, at least twice and on at least half of the pages
// (the first met among equals), or none. A numbered heading never is one, and one at the top
// needs a letter: a bare number there is a clause's.
std::optional<std::size_t> most_recurring(const std::vector<EndParagraph>& ends, std::size_t page_count, bool top) {
    // How often each one's normal form occurs from its own place on; counted backwards so a
    // long document stays linear.
    std::vector<std::size_t> onward(ends.size());
    std::unordered_map<std::string_view, std::size_t> seen;
    for (std::size_t i = ends.size(); i-- > 0;) onward[i] = ++seen[ends[i].normal];
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        if (opens_with_clause_number(ends[i].text)) continue;
        if (top && !has_letter(ends[i].text)) continue;
        if (onward[i] < 2 || 2 * onward[i] < page_count) continue;
        if (!best || onward[i] > onward[*best]) best = i;
    }
    return best;
}

// What the lines leave: a notice of several lines at the foot of every page, too long for a
// running line of its own, recurs as a whole paragraph. The first paragraph of every page, and
// the last of every page with two or more.
void take_recurring_paragraphs(std::vector<PageLines>& pages, std::size_t page_count, RunningLines& taken) {
    std::vector<EndParagraph> firsts;
    std::vector<EndParagraph> lasts;
    std::vector<std::vector<Group>> groups;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        groups.push_back(groups_of(pages[p]));
        const auto& page_groups = groups.back();
        const auto end_paragraph = [&](const Group& group) {
            std::string text = joined(pages[p], group);
            std::string normal = normalize_running_line(text);
            return EndParagraph{p, group, std::move(text), std::move(normal)};
        };
        if (!page_groups.empty()) firsts.push_back(end_paragraph(page_groups.front()));
        if (page_groups.size() >= 2) lasts.push_back(end_paragraph(page_groups.back()));
    }
    const auto header = most_recurring(firsts, page_count, true);
    const auto footer = most_recurring(lasts, page_count, false);
    if (!header && !footer) return;
    const std::string* header_normal = header ? &firsts[*header].normal : nullptr;
    const std::string* footer_normal = footer ? &lasts[*footer].normal : nullptr;
    // Both decided before either leaves, so a page of two paragraphs is judged whole.
    std::size_t next_first = 0;
    std::size_t next_last = 0;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const bool has_first = next_first < firsts.size() && firsts[next_first].page == p;
        const bool has_last = next_last < lasts.size() && lasts[next_last].page == p;
        const bool header_matches = has_first && header_normal && firsts[next_first].normal == *header_normal;
        const bool footer_matches = has_last && footer_normal && lasts[next_last].normal == *footer_normal;
        auto& page = pages[p];
        const auto take = [&](const Group& group) {
            page.erase(page.begin() + static_cast<std::ptrdiff_t>(group.first),
                       page.begin() + static_cast<std::ptrdiff_t>(group.end));
            if (group.first < page.size()) page[group.first].before = LineBreak::Gap;
        };
        if (footer_matches) take(lasts[next_last].group);
        if (header_matches) take(firsts[next_first].group);
        next_first += has_first ? 1 : 0;
        next_last += has_last ? 1 : 0;
    }
    if (header && !taken.header) taken.header = std::move(firsts[*header].text);
    if (footer && !taken.footer) taken.footer = std::move(lasts[*footer].text);
}

}  // namespace

RunningLines take_running_lines(std::vector<PageLines>& pages, std::size_t page_count) {
    RunningLines taken;
    if (page_count < 2) return taken;
    take_recurring_lines(pages, taken);
    take_recurring_paragraphs(pages, page_count, taken);
    return taken;
}

std::string normalize_running_line(std::string_view text) {
    std::u32string normal;
    bool pending_space = false;
    bool in_number = false;
    for (const char32_t c : domain::to_code_points(text)) {
        if (domain::is_white_space(c)) {
            pending_space = !normal.empty();
            in_number = false;  // a run of digits never spans two words
            continue;
        }
        if (pending_space) normal.push_back(U' ');
        pending_space = false;
        if (domain::is_numeric(c)) {
            if (!in_number) normal.push_back(U'#');
            in_number = true;
        } else {
            normal.push_back(c);
            in_number = false;
        }
    }
    return domain::to_utf8(normal);
}

}  // namespace extraction
