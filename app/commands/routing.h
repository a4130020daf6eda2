// The routing proposal's prompt and reply: which of a provider's models may do each job, the
// request text a model of the user's choosing reads, and the routes read back from its reply.
// Pure functions over the model list, apart from the commands so that they stand alone.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/common/value_sets.h"
#include "infra/provider/registry.h"

namespace qlmr::commands {

// What the user wants of a routing: the strongest models, a balance, or the cheapest that work.
enum class RoutingIntent : std::uint8_t { Powerful, Balanced, Budget };

}  // namespace qlmr::commands

template <>
struct domain::ValueSet<qlmr::commands::RoutingIntent> {
    static constexpr std::array<std::string_view, 3> texts = {"powerful", "balanced", "budget"};
};

namespace qlmr::commands {

struct ProposedRoute {
    domain::ModelRole role = domain::ModelRole::Conversation;
    std::string model;
    std::string reason;  // possibly empty
    friend bool operator==(const ProposedRoute&, const ProposedRoute&) = default;
};

// The models a job may use, in the list's order: no embedding model, and for reading none
// reported to take no images.
[[nodiscard]] std::vector<infra::provider::ModelInfo> models_for_job(
    domain::ModelRole job, std::span<const infra::provider::ModelInfo> models);

// The request text: the jobs in order, each with its candidates, under the intent's preference.
[[nodiscard]] std::string routing_prompt(RoutingIntent intent, std::span<const infra::provider::ModelInfo> models);

// One route per "job<TAB>model<TAB>reason" line whose job is one of the four (exactly) and whose
// model is one of that job's candidates; the first such line of a job wins; reply order kept.
// Anything else in the reply is skipped.
[[nodiscard]] std::vector<ProposedRoute> parse_routing_reply(std::string_view reply,
                                                             std::span<const infra::provider::ModelInfo> models);

}  // namespace qlmr::commands
