// The context windows of the providers' models, as their model lists give them, asked for at
// most once per provider and address for the life of the process, and what a provider's
// refusal of a request as too long taught: the window it stated, and how far our estimate of
// the request fell short of its own count (per job: a table's figures and a chat's prose are
// misjudged differently). Kept in memory only. One per application state; safe from any thread
// (the list is asked outside the lock).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datetime/instant.h"
#include "infra/provider/key_store.h"
#include "infra/provider/registry.h"

namespace infra::provider {

class ModelWindows {
public:
    // A list that could not be had is asked again only after this long: a provider without
    // one (or out of reach) would otherwise cost every large request a round trip before it
    // goes, for the same answer, no window known.
    static constexpr std::chrono::seconds retry_after{300};

    // The pause after a failed list is measured on `clock`.
    explicit ModelWindows(const datetime::Clock& clock = datetime::system_clock()) : clock_(clock) {}

    // The window of `model` on `provider_id`: one the provider stated, else the list's. A list
    // that could not be had (no key, no answer) is asked again once `retry_after` has passed; a
    // model the list gives no window for has none.
    [[nodiscard]] std::optional<std::uint64_t> window(SecretStore& store, std::string_view provider_id,
                                                      std::string_view model);

    // The window a provider stated for `model`, if one did; the list is not asked.
    [[nodiscard]] std::optional<std::uint64_t> stated(std::string_view provider_id, std::string_view model);

    // The window a provider stated for `model` in refusing a request: it holds from now on.
    void learn(std::string_view provider_id, std::string_view model, std::uint64_t window);

    // A request of `job` we estimated at `estimated` tokens that the provider counted as
    // `counted` in refusing it: from now on our estimates for `model` in that job are scaled by
    // this refusal's shortfall, at most `largest_shortfall`. The latest refusal decides, so one
    // whose count our estimate reached takes the scale back to 1; an estimate of nothing
    // teaches nothing.
    void learn_count(std::string_view provider_id, std::string_view model, std::string_view job, std::uint64_t counted,
                     std::uint64_t estimated);

    // What our estimate of a request of `job` to `model` is multiplied by to read as the
    // provider counts it: 1 until a refusal showed it short.
    [[nodiscard]] double estimate_scale(std::string_view provider_id, std::string_view model, std::string_view job);

    // Our estimate is within about a fifth of a tokeniser's count for prose; a count further off
    // belongs to a request we misjudged in some other way, and must not refuse every later one.
    static constexpr double largest_shortfall = 2.0;

private:
    struct Learned {
        std::optional<std::uint64_t> window;
        std::map<std::string, double, std::less<>> scales;  // by job
    };

    const datetime::Clock& clock_;
    std::mutex mutex_;
    std::map<std::string, std::vector<ModelInfo>> lists_;  // by provider and address
    std::map<std::string, datetime::Instant> failed_at_;   // when it failed, likewise
    std::map<std::string, Learned> learned_;               // by provider, address and model
};

}  // namespace infra::provider
