#include "running_lines.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "domain/documents/boilerplate.h"

namespace extraction {

namespace {

// Lines at each end of a page that may be running lines.
constexpr std::size_t zone_lines = 5;
constexpr std::size_t max_block_lines = 3;

struct PageLine {
    std::size_t start = 0;  // in the page text
    std::size_t length = 0;
    std::string_view text;  // trimmed
    std::size_t block = 0;      // lines between empty lines share one: a gap on the page
    std::size_t paragraph = 0;  // lines between blank lines of either kind share one
};

// The layout trims every piece, so only a "\r" or stray spaces can be left at a line's ends.
std::string_view ascii_trimmed(std::string_view line) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

std::vector<PageLine> lines_of(std::string_view page) {
    std::vector<PageLine> lines;
    std::size_t block = 0;
    std::size_t paragraph = 0;
    std::size_t at = 0;
    while (at < page.size()) {
        const std::size_t end = std::min(page.find('\n', at), page.size());
        const auto raw = page.substr(at, end - at);
        const auto text = ascii_trimmed(raw);
        if (text.empty()) {
            ++paragraph;
            if (raw.empty() || raw == "\r") ++block;
        } else {
            lines.push_back({at, end - at, text, block, paragraph});
        }
        at = end + 1;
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
            const bool bottom = few && first + zone_lines >= lines.size() && (!outermost_only || last + 1 == lines.size());
            for (std::size_t l = first; l <= last; ++l) out[l] = out[l] || ((top || bottom) && in_zone(l));
            first = last + 1;
        }
    };
    mark(&PageLine::block, false);
    mark(&PageLine::paragraph, true);
    return out;
}

// "1.1", "2.", "(3)", "4)": a clause number alone recurs at the tops of numbered contracts
// without being a running line.
bool clause_number_only(std::string_view masked) {
    if (masked == "#." || masked == "(#)" || masked == "#)") return true;
    if (!masked.starts_with("#.#")) return false;
    std::size_t at = 0;
    while (at + 1 < masked.size() && masked[at] == '#' && masked[at + 1] == '.') at += 2;
    return masked.substr(at) == "#" || masked.substr(at).empty();
}

std::optional<long> number_of(std::string_view text) {
    long value = 0;
    if (text.empty() || text.size() > 6) return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The text two occurrences of a running line share. A page number beside the running title
// stands at the outer edge, left on one page and right on the next, so a lone number at
// either end is left out; a line that is only a page number must step with the page.
std::optional<std::string> key_of(std::string_view line, std::size_t page) {
    std::string masked = domain::documents::normalize_running_line(line);
    if (clause_number_only(masked)) return std::nullopt;
    if (masked == "#") {
        const auto number = number_of(line);
        if (!number) return std::nullopt;
        return fmt::format("#{}", *number - static_cast<long>(page));
    }
    if (masked.starts_with("# ")) masked.erase(0, 2);
    if (masked.ends_with(" #")) masked.erase(masked.size() - 2);
    // The parts of a header mirrored on facing pages ("L 119/2 ... 4.5.2016", "4.5.2016 ...
    // L 119/3") come in either order.
    std::vector<std::string_view> words;
    for (std::size_t at = 0; at < masked.size();) {
        const std::size_t end = std::min(masked.find(' ', at), masked.size());
        words.push_back(std::string_view(masked).substr(at, end - at));
        at = end + 1;
    }
    std::ranges::sort(words);
    std::string key;
    for (const auto word : words) {
        if (!key.empty()) key += ' ';
        key += word;
    }
    return key;
}

struct Occurrence {
    std::size_t page = 0;
    std::size_t line = 0;
    std::string key;
};

}  // namespace

TakenRunningLines take_running_lines(std::vector<std::string>& page_texts, std::size_t page_count) {
    TakenRunningLines taken;
    if (page_count < 2) return taken;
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
    for (std::size_t p = 0; p < page_texts.size(); ++p) {
        pages.push_back(lines_of(page_texts[p]));
        const auto& lines = pages.back();
        if (!lines.empty()) ++text_pages[p % 2];
        const auto ends = at_page_ends(lines);
        std::unordered_set<std::string> seen;
        for (std::size_t l = 0; l < lines.size(); ++l) {
            if (!ends[l]) continue;
            auto key = key_of(lines[l].text, p);
            if (!key) continue;
            if (seen.insert(*key).second) {
                auto& count = pages_with[*key];
                ++count.pages;
                ++count.by_side[p % 2];
            } else {
                repeated.insert(*key);
            }
            zone.push_back({p, l, std::move(*key)});
        }
    }
    const auto running = [&](const std::string& key) {
        const Count& count = pages_with[key];
        if (repeated.contains(key) || count.pages < 2) return false;
        if (2 * count.pages >= text_pages[0] + text_pages[1]) return true;
        return std::ranges::any_of(std::array<std::size_t, 2>{0, 1}, [&](std::size_t side) {
            return count.by_side[side] == count.pages && 2 * count.pages >= text_pages[side];
        });
    };
    for (const auto& [p, l, key] : zone) {
        if (!running(key)) continue;
        const auto& line = pages[p][l];
        const bool top = l < zone_lines && l <= pages[p].size() - 1 - l;
        auto& slot = top ? taken.header : taken.footer;
        if (!slot) slot = std::string(line.text);
    }
    // From the end of each page up, so that the starts of the lines above stay valid.
    for (auto it = zone.rbegin(); it != zone.rend(); ++it) {
        if (!running(it->key)) continue;
        const auto& line = pages[it->page][it->line];
        page_texts[it->page].replace(line.start, line.length, "");
    }
    return taken;
}

}  // namespace extraction
