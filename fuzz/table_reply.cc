// The reply to one row of a table run. The input is the table's column ids, one a line, a NUL
// byte, and the reply. Checks that the reply never adds or drops a column, and that every
// value read is one line's text after a tab.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "docs_invariants.h"
#include "domain/tabular/reply.h"

namespace {

using namespace qlmr::fuzz;

// A table has a handful of columns; more only slows the run.
constexpr std::size_t max_columns = 32;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> parts = fields(as_text(data, size), '\0', 2);
    std::vector<domain::TabularColumn> columns;
    for (const std::string_view line : fields(parts[0], '\n', max_columns)) {
        const auto id = ids::Uuid::parse(line);
        // A table never has two columns of one id.
        if (!id || std::ranges::any_of(columns, [&](const auto& column) { return column.id == *id; })) continue;
        columns.push_back(domain::TabularColumn{.id = *id, .name = "column", .prompt = "prompt", .format = {}});
    }
    const std::string_view reply = parts.size() > 1 ? parts[1] : std::string_view{};

    const std::vector<domain::tabular::CellOutcome> outcomes = domain::tabular::parse_table_reply(reply, columns);
    require(outcomes.size() == columns.size(), "one outcome per column, never more");
    std::size_t answered = 0;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        require(outcomes[i].column_id == columns[i].id, "outcomes come in column order");
        if (!outcomes[i].value) {
            require(outcomes[i].value.error() == domain::tabular::no_value_returned ||
                        outcomes[i].value.error() == domain::tabular::more_than_one_line,
                    "a column without a value has one of the fixed messages");
            continue;
        }
        ++answered;
        const std::string& value = *outcomes[i].value;
        require(domain::trim_white_space(value) == value, "a value is trimmed");
        require(value.find('\n') == std::string::npos, "a value is on its one line");
        require(reply.find(value) != std::string_view::npos, "a value is text of the reply");
    }
    require(answered <= static_cast<std::size_t>(std::ranges::count(reply, '\t')), "every answer is a line with a tab");
    return 0;
}
