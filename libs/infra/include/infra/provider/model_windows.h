// The context windows of the providers' models, as their model lists give them, asked for at
// most once per provider and address for the life of the process, and what a provider's
// refusal of a request as too long taught: the window it stated, and how far our estimate of
// the request fell short of its own count (per job: a table's figures and a chat's prose are
// misjudged differently). A list is read in the background, on a thread of its own, and a
// request waits for it only a few seconds: a slow or hanging list leaves the window unknown
// (it is kept once it comes). A list the provider refused for its key says so until a new key
// is saved. Kept in memory only. One per application state; safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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

    // How long a request waits for a list being read before it goes with the window unknown.
    static constexpr std::chrono::milliseconds list_wait{5000};

    // The pause after a failed list is measured on `clock`; a request waits `wait` for a list.
    explicit ModelWindows(const datetime::Clock& clock = datetime::system_clock(),
                          std::chrono::milliseconds wait = list_wait);

    // What a request learns of its model.
    struct Lookup {
        std::optional<std::uint64_t> window;
        bool key_refused = false;  // the provider refused the key its list was read with
        bool pending = false;      // the list was still being read
        friend bool operator==(const Lookup&, const Lookup&) = default;
    };

    // Starts reading the provider's list in the background (the key is read from `store` here)
    // unless it is had, being read, or could not be had within `retry_after`.
    void read_list(SecretStore& store, std::string_view provider_id);

    // The window of `model` on `provider_id`: one the provider stated, else the list's, read as
    // `read_list` does and waited for at most the wait given at construction (not at all
    // without `wait`). A list that could not be had (no key, no answer) is asked again once
    // `retry_after` has passed; a model the list gives no window for has none.
    [[nodiscard]] Lookup lookup(SecretStore& store, std::string_view provider_id, std::string_view model,
                                bool wait = true);
    [[nodiscard]] std::optional<std::uint64_t> window(SecretStore& store, std::string_view provider_id,
                                                      std::string_view model) {
        return lookup(store, provider_id, model).window;
    }

    // Whether the provider refused the key when its list was last read; the list is not asked.
    [[nodiscard]] bool key_refused(std::string_view provider_id);

    // The provider's key changed: its list, and any refusal of the old key, are forgotten (a
    // read going on for the old key is dropped when it ends).
    void forget(std::string_view provider_id);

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

    // What the reading threads share with the lookups: a thread may outlive this object.
    struct Lists {
        std::mutex mutex;
        std::condition_variable read;                        // a list's reading ended
        std::map<std::string, std::vector<ModelInfo>> had;   // by provider and address
        std::map<std::string, datetime::Instant> failed_at;  // when its failed reading began, likewise
        std::map<std::string, bool> refused;                 // the key was refused, likewise
        std::map<std::string, std::uint64_t> reading;        // the reading going on: its number
        std::uint64_t readings = 0;
    };

    // Starts the reading under `lock` when none is had or going: false when there is nothing
    // to wait for.
    bool start_reading(SecretStore& store, std::string_view provider_id, const std::string& key,
                       std::unique_lock<std::mutex>& lock);

    const datetime::Clock& clock_;
    const std::chrono::milliseconds wait_;
    std::shared_ptr<Lists> lists_ = std::make_shared<Lists>();
    std::mutex mutex_;
    std::map<std::string, Learned> learned_;  // by provider, address and model
};

}  // namespace infra::provider
