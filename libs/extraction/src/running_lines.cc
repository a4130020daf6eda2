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
#include "running_keys.h"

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

bool has_letter(std::string_view text) {
    return std::ranges::any_of(domain::to_code_points(text), domain::is_alphabetic);
}

struct Occurrence {
    std::size_t page = 0;
    std::size_t line = 0;
    RunningKeys keys;
    bool heads = false;  // the first of its line on a page's top lines, with a letter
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

// Every text that leaves as a running line, once for each line it is (its key), in the order
// met: nothing leaves a page unrecorded.
struct Record {
    std::vector<std::string> header;
    std::vector<std::string> footer;
    std::unordered_set<std::string> keys;
    void add(bool top, const std::string& key, std::string_view text) {
        if (keys.insert(fmt::format("{}{}", top ? 'h' : 'f', key)).second) (top ? header : footer).emplace_back(text);
    }
};

// The lines that recur at the page ends, each on its own, the same on every page they leave
// but for the page number.
void take_recurring_lines(std::vector<PageLines>& pages_lines, Record& record, std::vector<bool>& kept_whole) {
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
        const auto count = [&](const std::string& key) {
            if (!seen.insert(key).second) {
                repeated.insert(key);
                return false;
            }
            auto& counted = pages_with[key];
            ++counted.pages;
            ++counted.by_side[p % 2];
            return true;
        };
        const std::size_t first_here = zone.size();
        for (std::size_t l = 0; l < lines.size(); ++l) {
            if (!ends[l]) continue;
            // Set apart from the lines beside it: a block of its own, or the page's outermost
            // line run into a body of more lines than a block at a page end holds (a manual's
            // "Chapter 1: Creating packages 10" above its text), not a signature block's.
            const bool own_block = (l == 0 || lines[l - 1].block != lines[l].block) &&
                                   (l + 1 == lines.size() || lines[l + 1].block != lines[l].block);
            const auto in_block = static_cast<std::size_t>(
                std::ranges::count_if(lines, [&](const PageLine& other) { return other.block == lines[l].block; }));
            const bool outermost = l == 0 || l + 1 == lines.size();
            auto keys = running_keys(lines[l].text, p, own_block || (outermost && in_block > max_block_lines));
            if (!keys) continue;
            const bool heads =
                count(keys->literal) && l < zone_lines && l <= lines.size() - 1 - l && has_letter(lines[l].text);
            if (keys->stepped && *keys->stepped != keys->literal) count(*keys->stepped);
            zone.push_back({p, l, std::move(*keys), heads});
        }
        // The page number a running line carries at either end counts for the page as a bare
        // page number would: a booklet that prints it alone on some pages and beside a line on
        // others numbers all of them alike. After the page's own lines, so a bare page number
        // below a numbered line is no repeat.
        for (std::size_t z = first_here; z < zone.size(); ++z) {
            const auto& carried = zone[z].keys.carried;
            if (!carried || !seen.insert(*carried).second) continue;
            auto& counted = pages_with[*carried];
            ++counted.pages;
            ++counted.by_side[p % 2];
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
    // The key by which a line runs through the document: as printed, or with its page number.
    const auto running_key = [&](const RunningKeys& keys) -> const std::string* {
        if (throughout(keys.literal)) return &keys.literal;
        if (keys.stepped && throughout(*keys.stepped)) return &*keys.stepped;
        return nullptr;
    };
    // A title is the same on each page of its section but for the page number beside it
    // ("Chapter 1: Creating packages 3").
    const auto title_key = [](const RunningKeys& keys) -> const std::string& {
        return keys.stepped ? *keys.stepped : keys.literal;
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
        const auto& [p, l, keys, heads] = zone[z];
        if (!heads || running_key(keys)) continue;
        const bool leaves_above =
            z > 0 && zone[z - 1].page == p && zone[z - 1].line + 1 == l && running_key(zone[z - 1].keys);
        if (!own_paragraph(pages_lines[p], pages[p][l].index, leaves_above)) continue;
        const auto [entry, first_seen] = heading_runs.try_emplace(title_key(keys));
        Run& run = entry->second;
        run.length = run.length > 0 && run.last_page + 1 == p ? run.length + 1 : 1;
        run.longest = std::max(run.longest, run.length);
        run.last_page = p;
        titles[z] = first_seen ? !pages_lines[p][pages[p][l].index].table_row : true;
    }
    // A table's first column head, read a column at a time, heading every page stays where
    // the table begins.
    std::unordered_set<std::string> tables_begun;
    std::vector<bool> begins_table(zone.size(), false);
    for (std::size_t z = 0; z < zone.size(); ++z) {
        const auto& line = pages_lines[zone[z].page][pages[zone[z].page][zone[z].line].index];
        begins_table[z] = line.heads_columns && tables_begun.insert(zone[z].keys.literal).second;
    }
    const auto leaving_key = [&](std::size_t z) -> const std::string* {
        const RunningKeys& keys = zone[z].keys;
        if (begins_table[z]) return nullptr;
        if (const auto* key = running_key(keys)) return key;
        // A title's key had its run entered when the title was marked.
        const bool title = titles[z] && !repeated.contains(title_key(keys)) &&
                           heading_runs.at(title_key(keys)).longest >= section_pages;
        return title ? &title_key(keys) : nullptr;
    };
    // What leaves each page.
    std::vector<std::vector<std::size_t>> leaving(pages.size());
    for (std::size_t first = 0; first < zone.size();) {
        const std::size_t p = zone[first].page;
        std::size_t end = first;
        for (; end < zone.size() && zone[end].page == p; ++end) {
            if (leaving_key(end)) leaving[p].push_back(end);
        }
        // A line between two of its block's lines that stay is the body's ("for and on behalf
        // of" inside every signature block), not set apart from it.
        const auto& lines = pages[p];
        std::vector<bool> leaves(lines.size(), false);
        for (const std::size_t z : leaving[p]) leaves[zone[z].line] = true;
        const auto stays_beside = [&](std::size_t l, std::size_t other) {
            return other < lines.size() && lines[other].block == lines[l].block && !leaves[other];
        };
        std::erase_if(leaving[p], [&](std::size_t z) {
            const std::size_t l = zone[z].line;
            return l > 0 && stays_beside(l, l - 1) && stays_beside(l, l + 1);
        });
        first = end;
    }
    // A page is emptied only by lines that also leave pages keeping text of their own, as a
    // header and footer leave a blank page of a contract; identical forms, or pages alike but
    // for a few lines, are the document and keep their lines.
    std::unordered_set<std::string> leave_kept_pages;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        if (leaving[p].size() >= pages[p].size()) continue;
        for (const std::size_t z : leaving[p]) leave_kept_pages.insert(*leaving_key(z));
    }
    for (std::size_t p = 0; p < pages.size(); ++p) {
        if (leaving[p].empty() || leaving[p].size() < pages[p].size()) continue;
        if (std::ranges::all_of(leaving[p],
                                [&](std::size_t z) { return leave_kept_pages.contains(*leaving_key(z)); })) {
            continue;
        }
        leaving[p].clear();
        kept_whole[p] = true;
    }
    // From the end of each page up, so that the places of the lines above stay valid; what
    // follows a running line is parted from what stood before it.
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const auto& lines = pages[p];
        for (const std::size_t z : leaving[p]) {
            const std::size_t l = zone[z].line;
            record.add(l < zone_lines && l <= lines.size() - 1 - l, *leaving_key(z), lines[l].text);
        }
        auto& page = pages_lines[p];
        for (auto z = leaving[p].rbegin(); z != leaving[p].rend(); ++z) {
            const std::size_t at = lines[zone[*z].line].index;
            page.erase(page.begin() + static_cast<std::ptrdiff_t>(at));
            if (at < page.size()) page[at].before = LineBreak::Gap;
        }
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
    std::optional<RunningKeys> keys;  // none for a numbered paragraph
};

// The keys an end paragraph may match by: as printed, or with its page number.
std::vector<const std::string*> keys_of(const EndParagraph& end) {
    std::vector<const std::string*> keys;
    if (!end.keys) return keys;
    keys.push_back(&end.keys->literal);
    if (end.keys->stepped) keys.push_back(&*end.keys->stepped);
    return keys;
}

// The key of the end paragraph that recurs most often, at least twice and on at least half of
// the pages (the first met among equals), or none. A numbered heading never is one, and one
// at the top needs a letter: a bare number there is a clause's.
std::optional<std::string> most_recurring(const std::vector<EndParagraph>& ends, std::size_t page_count, bool top) {
    // How often each key occurs from its own place on; counted backwards so a long document
    // stays linear.
    std::vector<std::vector<std::size_t>> onward(ends.size());
    std::unordered_map<std::string_view, std::size_t> seen;
    for (std::size_t i = ends.size(); i-- > 0;) {
        for (const std::string* key : keys_of(ends[i])) onward[i].push_back(++seen[*key]);
    }
    std::optional<std::string> best;
    std::size_t best_count = 0;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        if (top && !has_letter(ends[i].text)) continue;
        const auto keys = keys_of(ends[i]);
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const std::size_t count = onward[i][k];
            if (count < 2 || 2 * count < page_count || count <= best_count) continue;
            best = *keys[k];
            best_count = count;
        }
    }
    return best;
}

bool matches(const EndParagraph& end, const std::optional<std::string>& key) {
    return key && std::ranges::any_of(keys_of(end), [&](const std::string* own) { return *own == *key; });
}

// What the lines leave: a notice of several lines at the foot of every page, too long for a
// running line of its own, recurs as a whole paragraph. The first paragraph of every page, and
// the last of every page with two or more.
void take_recurring_paragraphs(std::vector<PageLines>& pages, std::size_t page_count, Record& record,
                               const std::vector<bool>& kept_whole) {
    std::vector<EndParagraph> firsts;
    std::vector<EndParagraph> lasts;
    std::vector<std::vector<Group>> groups;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        groups.push_back(groups_of(pages[p]));
        const auto& page_groups = groups.back();
        const auto end_paragraph = [&](const Group& group) {
            std::string text = joined(pages[p], group);
            auto keys = running_keys(text, p, true);
            return EndParagraph{p, group, std::move(text), std::move(keys)};
        };
        if (!page_groups.empty()) firsts.push_back(end_paragraph(page_groups.front()));
        if (page_groups.size() >= 2) lasts.push_back(end_paragraph(page_groups.back()));
    }
    const auto header = most_recurring(firsts, page_count, true);
    const auto footer = most_recurring(lasts, page_count, false);
    if (!header && !footer) return;
    // Whether they leave a page that keeps text of its own.
    bool elsewhere = false;
    {
        std::size_t f = 0;
        std::size_t l = 0;
        for (std::size_t p = 0; p < pages.size(); ++p) {
            const bool has_first = f < firsts.size() && firsts[f].page == p;
            const bool has_last = l < lasts.size() && lasts[l].page == p;
            const std::size_t taken = std::size_t{has_first && matches(firsts[f], header)} +
                                      std::size_t{has_last && matches(lasts[l], footer)};
            if (!kept_whole[p] && taken > 0 && taken < groups[p].size()) elsewhere = true;
            f += has_first ? 1 : 0;
            l += has_last ? 1 : 0;
        }
    }
    // Both decided before either leaves, so a page of two paragraphs is judged whole.
    std::size_t next_first = 0;
    std::size_t next_last = 0;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const bool has_first = next_first < firsts.size() && firsts[next_first].page == p;
        const bool has_last = next_last < lasts.size() && lasts[next_last].page == p;
        const bool header_matches = has_first && matches(firsts[next_first], header);
        const bool footer_matches = has_last && matches(lasts[next_last], footer);
        next_first += has_first ? 1 : 0;
        next_last += has_last ? 1 : 0;
        // A page the lines kept whole keeps its paragraphs too, and one whose only paragraphs
        // these are keeps them where no other page keeps text beside them.
        if (kept_whole[p]) continue;
        if (groups[p].size() <= std::size_t{header_matches} + std::size_t{footer_matches} && !elsewhere) continue;
        auto& page = pages[p];
        const auto take = [&](const EndParagraph& end, bool top, const std::string& key) {
            record.add(top, key, end.text);
            page.erase(page.begin() + static_cast<std::ptrdiff_t>(end.group.first),
                       page.begin() + static_cast<std::ptrdiff_t>(end.group.end));
            if (end.group.first < page.size()) page[end.group.first].before = LineBreak::Gap;
        };
        if (footer_matches) take(lasts[next_last - 1], false, *footer);
        if (header_matches) take(firsts[next_first - 1], true, *header);
    }
}

std::optional<std::string> lines_joined(const std::vector<std::string>& lines) {
    if (lines.empty()) return std::nullopt;
    std::string text;
    for (const auto& line : lines) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

}  // namespace

RunningLines take_running_lines(std::vector<PageLines>& pages, std::size_t page_count) {
    RunningLines taken;
    if (page_count < 2) return taken;
    Record record;
    std::vector<bool> kept_whole(pages.size(), false);
    take_recurring_lines(pages, record, kept_whole);
    take_recurring_paragraphs(pages, page_count, record, kept_whole);
    taken.header = lines_joined(record.header);
    taken.footer = lines_joined(record.footer);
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
