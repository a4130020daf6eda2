#include "domain/tabular/reply.h"

#include <cstddef>
#include <optional>
#include <utility>

#include "domain/text.h"

namespace domain::tabular {

std::vector<CellOutcome> parse_table_reply(std::string_view reply, const std::vector<TabularColumn>& columns) {
    std::vector<std::optional<std::expected<std::string, std::string>>> answers(columns.size());
    while (!reply.empty()) {
        const std::size_t end = reply.find('\n');
        std::string_view line = reply.substr(0, end);
        reply = end == std::string_view::npos ? std::string_view() : reply.substr(end + 1);
        const std::string_view trimmed = trim_white_space(line);
        if (trimmed.empty()) continue;
        // Only the front is trimmed before the cut: "id\t" with nothing after is an empty answer.
        line.remove_prefix(static_cast<std::size_t>(trimmed.data() - line.data()));
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        auto id = ids::Uuid::parse(trim_white_space(line.substr(0, tab)));
        if (!id) continue;
        std::size_t at = 0;
        while (at < columns.size() && columns[at].id != *id) ++at;
        if (at == columns.size()) continue;
        // The reply gives each column one line: a second one leaves unclear which is the answer
        // (a document the model echoes can hold lines of this form too), so the cell says so.
        if (answers[at]) {
            answers[at] = std::unexpected(std::string(more_than_one_line));
            continue;
        }
        const std::string_view value = trim_white_space(line.substr(tab + 1));
        // A value the lawyer could not see is no value: the cell must not read done and empty.
        answers[at] = has_visible_text(value) ? std::expected<std::string, std::string>(std::string(value))
                                              : std::unexpected(std::string(no_value_returned));
    }
    std::vector<CellOutcome> outcomes;
    outcomes.reserve(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        outcomes.push_back(answers[i] ? CellOutcome{columns[i].id, std::move(*answers[i])}
                                      : CellOutcome{columns[i].id, std::unexpected(std::string(no_value_returned))});
    }
    return outcomes;
}

}  // namespace domain::tabular
