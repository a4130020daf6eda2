#include "domain/drafting/markers.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "domain/text.h"

namespace domain::drafting {
namespace {

constexpr std::size_t context_width = 20;

char32_t ascii_upper(char32_t c) { return c >= U'a' && c <= U'z' ? c - (U'a' - U'A') : c; }

WarningKind bracket_kind(std::u32string_view inner) {
    const std::u32string_view trimmed = trim_white_space(inner);
    // Only ASCII letters fold; every other character must match exactly.
    const auto same = [](char32_t a, char32_t b) { return ascii_upper(a) == ascii_upper(b); };
    constexpr std::u32string_view citation = U"citation needed";
    constexpr std::u32string_view lawyer = U"LAWYER TO CONFIRM";
    if (std::ranges::equal(trimmed, citation, same)) return WarningKind::CitationNeeded;
    const std::u32string_view head = trimmed.substr(0, std::min(trimmed.size(), lawyer.size()));
    if (std::ranges::equal(head, lawyer, same)) return WarningKind::LawyerToConfirm;
    return WarningKind::Placeholder;
}

void scan_text(const NumberedNode& node, std::vector<DraftWarning>& warnings) {
    const std::u32string text = to_code_points(node.text);
    const std::size_t length = text.size();
    const auto add = [&](WarningKind kind, std::size_t first, std::size_t last) {
        warnings.push_back({node.number, kind, warning_context(text, first, last)});
    };

    // Brackets. A "[" with no "]" after it means no later "[" can close either, so the pass
    // ends there; walking on would rescan the tail once per "[" (quadratic).
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] != U'[') continue;
        const std::size_t m = text.find(U']', i + 1);
        if (m == std::u32string::npos) break;
        add(bracket_kind(std::u32string_view(text).substr(i + 1, m - i - 1)), i, m);
        i = m;
    }

    // Double braces. The closing "}}" must end at k + 3 or later; if none does, none ends
    // after any later "{{" either, so the pass ends there for the same reason.
    for (std::size_t k = 0; k + 1 < length; ++k) {
        if (text[k] != U'{' || text[k + 1] != U'{') continue;
        std::size_t l = std::u32string::npos;
        for (std::size_t at = k + 2; at + 1 < length; ++at) {
            if (text[at] == U'}' && text[at + 1] == U'}') {
                l = at + 1;
                break;
            }
        }
        if (l == std::u32string::npos) break;
        add(WarningKind::Placeholder, k, l);
        k = l;
    }
}

void scan_node(const NumberedNode& node, std::vector<DraftWarning>& warnings) {
    scan_text(node, warnings);
    for (const NumberedNode& child : node.children) scan_node(child, warnings);
}

}  // namespace

std::string_view to_text(WarningKind kind) {
    switch (kind) {
        case WarningKind::CitationNeeded: return "citationNeeded";
        case WarningKind::Placeholder: return "placeholder";
        case WarningKind::LawyerToConfirm: return "lawyerToConfirm";
    }
    return "placeholder";
}

void scan_draft_warnings(std::span<const NumberedNode> nodes, std::vector<DraftWarning>& warnings) {
    for (const NumberedNode& node : nodes) scan_node(node, warnings);
}

std::string warning_context(std::u32string_view text, std::size_t first, std::size_t last) {
    if (text.empty()) return {};
    last = std::min(last, text.size() - 1);
    if (first > last) return {};
    std::size_t begin = first > context_width ? first - context_width : 0;
    std::size_t end = std::min(last + context_width, text.size() - 1);
    // A word cut by the window is left out whole ("n any Contract Year" read as a typing
    // slip), and so is the white space at either edge; the marker itself is kept as it is.
    if (begin > 0 && !is_white_space(text[begin - 1])) {
        while (begin < first && !is_white_space(text[begin])) ++begin;
    }
    while (begin < first && is_white_space(text[begin])) ++begin;
    if (end + 1 < text.size() && !is_white_space(text[end + 1])) {
        while (end > last && !is_white_space(text[end])) --end;
    }
    while (end > last && is_white_space(text[end])) --end;
    return to_utf8(text.substr(begin, end - begin + 1));
}

void to_json(nlohmann::ordered_json& out, const DraftWarning& warning) {
    out = nlohmann::ordered_json{
        {"nodeNumber", warning.node_number},
        {"kind", to_text(warning.kind)},
        {"snippet", warning.snippet},
    };
}

}  // namespace domain::drafting
