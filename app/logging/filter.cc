/*
 * Turns a comma-separated directive text into a list of target prefixes with level limits, and
 * decides from it whether a record passes. Parsing splits the text into pieces, reads each with
 * parse_directive and stores it through add, which keeps one entry per target. The strict and
 * lenient parsers differ only in what a bad piece does, and from_env_value tries the strict one
 * before falling back to the defaults.
 */
#include "logging/filter.h"

#include <array>
#include <cstring>
#include <utility>

#include "logging/utf8.h"

namespace qlmr::logging {

namespace {

// Only `a` is folded, and only its ASCII letters, so `b` must already be lower case: "WARN"
// matches "warn".
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

// Some(Some(level)) for a level, Some(nullopt) for "off", nullopt when not a level.
std::optional<std::optional<Level>> parse_level(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, Level>, 5> names{{
        {"error", Level::Error},
        {"warn", Level::Warn},
        {"info", Level::Info},
        {"debug", Level::Debug},
        {"trace", Level::Trace},
    }};
    for (const auto& [name, level] : names) {
        if (equals_ignoring_case(text, name)) return std::optional<Level>(level);
    }
    // The inner optional is spelled out because a plain std::nullopt would empty the outer one and
    // make "off" look like a parse failure.
    if (equals_ignoring_case(text, "off")) return std::optional<Level>();
    return std::nullopt;
}

// Module paths: letters, digits, "_", "-" and "::".
bool is_target(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == ':';
        if (!ok) return false;
    }
    return true;
}

template <typename OnPiece>
void for_each_piece(std::string_view text, OnPiece on_piece) {
    while (true) {
        const std::size_t comma = text.find(',');
        // Without a comma the count is npos and the piece is the whole rest. Empty pieces are
        // skipped, so "a=info,,warn" yields two.
        const std::string_view piece = text.substr(0, comma);
        if (!piece.empty()) on_piece(piece);
        if (comma == std::string_view::npos) return;
        text.remove_prefix(comma + 1);
    }
}

}  // namespace

std::optional<Filter::Directive> parse_directive(std::string_view piece) {
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) {
        auto level = parse_level(piece);
        if (!level) return std::nullopt;
        return Filter::Directive{.target = {}, .max_level = *level};
    }
    const std::string_view target = piece.substr(0, equals);
    auto level = parse_level(piece.substr(equals + 1));
    // Only the first "=" splits, so "a=b=info" fails because "b=info" is no level. "=info" fails
    // on its empty target; a directive for every target is written as a bare level.
    if (!is_target(target) || !level) return std::nullopt;
    return Filter::Directive{.target = std::string(target), .max_level = *level};
}

std::optional<Filter> Filter::parse(std::string_view text) {
    Filter filter;
    bool ok = true;
    for_each_piece(text, [&](std::string_view piece) {
        auto directive = parse_directive(piece);
        if (directive) {
            filter.add(std::move(*directive));
        } else {
            ok = false;
        }
    });
    // A text of commas alone has no bad piece, so it gives a filter without directives, which lets
    // nothing pass.
    if (!ok) return std::nullopt;
    return filter;
}

Filter Filter::parse_lenient(std::string_view text) {
    Filter filter;
    for_each_piece(text, [&](std::string_view piece) {
        if (auto directive = parse_directive(piece)) filter.add(std::move(*directive));
    });
    return filter;
}

Filter Filter::from_env_value(const char* value) {
    if (value != nullptr) {
        const std::string_view text(value, std::strlen(value));
        if (is_valid_utf8(text)) {
            if (auto filter = parse(text)) return std::move(*filter);
        }
    }
    return parse_lenient(default_filter_directives);
}

void Filter::add(Directive directive) {
    // A later directive for the same target replaces the earlier one.
    for (auto& existing : directives_) {
        // With one entry per target, two different matches in `enabled` cannot have the same
        // length, so the order of directives does not matter there.
        if (existing.target == directive.target) {
            existing = std::move(directive);
            return;
        }
    }
    directives_.push_back(std::move(directive));
}

bool Filter::enabled(Level level, std::string_view target) const {
    const Directive* best = nullptr;
    for (const auto& directive : directives_) {
        // This compares plain characters, not module boundaries: "infra" covers "infra::db" and
        // "infrared" alike. Under the default directives "infra::db" passes at Info, while a
        // target that only the bare "warn" covers does not.
        if (!target.starts_with(directive.target)) continue;
        if (best == nullptr || directive.target.size() > best->target.size()) best = &directive;
    }
    if (best == nullptr || !best->max_level) return false;
    // Relies on Level being declared from Error (0) to Trace (4): a limit of Info (2) passes Warn
    // (1) and stops Debug (3).
    return static_cast<int>(level) <= static_cast<int>(*best->max_level);
}

}  // namespace qlmr::logging
