// For tests: rows of a query as text, so whole tables can be compared at a glance.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "sqldb/pool.h"

namespace sqldb::testing {

// One row as "a|b|NULL|3".
[[nodiscard]] inline std::string row_as_text(const Row& row) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) line += '|';
        line += std::visit(
            [](const auto& v) -> std::string {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, Null>) {
                    return "NULL";
                } else if constexpr (std::is_same_v<V, std::string>) {
                    return v;
                } else {
                    return fmt::format("{}", v);
                }
            },
            row.value(i));
    }
    return line;
}

}  // namespace sqldb::testing
