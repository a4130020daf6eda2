// The level filter: which records pass, by target prefix and level. Built once from the
// filter variable's text by `install`; read-only afterwards, so any thread may query it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/logging.h"

namespace qlmr::logging {

// Used when the filter variable is unset, not UTF-8, or holds a piece that does not parse.
inline constexpr std::string_view default_filter_directives = "qlmr=info,infra=info,actors=info,app_shell=info,warn";

class Filter {
public:
    // One directive: records whose target begins with `target` (every target when empty)
    // pass up to `max_level`; no level at all for "off".
    struct Directive {
        std::string target;
        std::optional<Level> max_level;
    };

    // Strict: every non-empty comma-separated piece must parse, or the whole text is refused.
    [[nodiscard]] static std::optional<Filter> parse(std::string_view text);
    // Lenient: a piece that does not parse is skipped.
    [[nodiscard]] static Filter parse_lenient(std::string_view text);
    // From the variable's value as read from the environment (null when unset).
    [[nodiscard]] static Filter from_env_value(const char* value);

    // The longest matching target decides; a record no directive covers does not pass.
    [[nodiscard]] bool enabled(Level level, std::string_view target) const;

    [[nodiscard]] const std::vector<Directive>& directives() const { return directives_; }

private:
    void add(Directive directive);

    std::vector<Directive> directives_;
};

// "target=level" or a bare level; levels are case-insensitive and include "off".
[[nodiscard]] std::optional<Filter::Directive> parse_directive(std::string_view piece);

}  // namespace qlmr::logging
