// Several steps of one stream decided as if each were recorded after the ones before it, for a
// batch that goes into one append. Header-only; no state.
#pragma once

#include <cstddef>
#include <expected>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "actors/command/error.h"

namespace actors::command {

// `decide` (state, step) gives the step's events or the domain's refusal; the first refusal is the
// batch's. A single step is decided on `folded` itself, with no copy of the state.
template <class Aggregate, class Step, class Decide>
[[nodiscard]] std::expected<std::vector<typename Aggregate::Event>, CommandError> decide_in_turn(
    const std::optional<typename Aggregate::State>& folded, const std::vector<Step>& steps, Decide decide) {
    std::vector<typename Aggregate::Event> decided;
    decided.reserve(steps.size());
    std::optional<typename Aggregate::State> after;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        auto one = decide(i == 0 ? folded : after, steps[i]);
        if (!one) return std::unexpected(refusal(one.error()));
        if (i + 1 < steps.size()) {
            if (i == 0) after = folded;
            for (const auto& e : *one) after = Aggregate::apply(std::move(after), e);
        }
        decided.insert(decided.end(), std::make_move_iterator(one->begin()), std::make_move_iterator(one->end()));
    }
    return decided;
}

}  // namespace actors::command
