// A model's routing reply against a model list the input makes (its first lines, up to an
// empty one; the first byte says which models make only embeddings or take no images). Each
// route must name one of the four jobs, once, and one of that job's candidates, with fields
// that hold no tab or line break and no white space at their ends; written back as reply lines
// the routes must read back the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "commands/routing.h"
#include "domain/text.h"

#include "check.h"

namespace {

using infra::provider::ModelInfo;
using qlmr::commands::ProposedRoute;

bool is_clean_field(std::string_view text) {
    return text.find_first_of("\t\n") == std::string_view::npos && domain::trim_white_space(text) == text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t flags = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<ModelInfo> models;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty()) break;
        const unsigned bit = models.size() % 4;
        ModelInfo model{.id = std::string(line)};
        if ((flags >> bit & 1U) != 0) model.embedding = true;
        if ((flags >> (bit + 4) & 1U) != 0) model.supports_image_input = false;
        models.push_back(std::move(model));
    }

    const std::vector<ProposedRoute> routes = qlmr::commands::parse_routing_reply(rest, models);
    FUZZ_CHECK(routes.size() <= 4);
    std::string written;
    for (std::size_t i = 0; i < routes.size(); ++i) {
        const ProposedRoute& route = routes[i];
        for (std::size_t j = 0; j < i; ++j) FUZZ_CHECK(routes[j].role != route.role);
        const auto candidates = qlmr::commands::models_for_job(route.role, models);
        FUZZ_CHECK(std::ranges::any_of(candidates, [&](const ModelInfo& m) { return m.id == route.model; }));
        FUZZ_CHECK(!route.model.empty() && is_clean_field(route.model) && is_clean_field(route.reason));
        written += std::string(domain::to_text(route.role)) + "\t" + route.model + "\t" + route.reason + "\n";
    }
    FUZZ_CHECK(qlmr::commands::parse_routing_reply(written, models) == routes);
    return 0;
}
