/*
 * Answers how large a model's context window is, from a figure learned earlier or from the
 * provider's own list of models. A lookup asks the learned figures first, then makes sure a
 * background read of the list is under way, and may wait a limited time for it. The lists and
 * their marks for reading, failure and refusal sit behind lists_->mutex, and the learned figures
 * behind mutex_. Neither mutex is held while the other is taken. The last methods also keep, for
 * each job, how far an estimate fell short of the real count.
 */
#include "infra/provider/model_windows.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "infra/provider/model_list.h"

namespace infra::provider {

namespace {

// A provider's list is kept per address: a test server or a proxy lists other models.
[[nodiscard]] std::optional<std::string> list_key(std::string_view provider_id) {
    const ProviderEntry* entry = find_provider(provider_id);
    // An unknown provider has no key, and the public methods then return their empty or neutral
    // answer.
    if (entry == nullptr) return std::nullopt;
    return std::string(provider_id) + "\n" + provider_base_url(*entry);
}

// Builds on the list key, so what is learned about a model at one address does not carry over to
// another.
[[nodiscard]] std::optional<std::string> model_key(std::string_view provider_id, std::string_view model) {
    auto key = list_key(provider_id);
    if (key) key->append("\n").append(model);
    return key;
}

}  // namespace

ModelWindows::ModelWindows(const datetime::Clock& clock, std::chrono::milliseconds wait) : clock_(clock), wait_(wait) {}

// True means a read for this key is under way, begun here or earlier. False means the list is
// already held, a read failed a short while ago, or no API key was found. The caller must hold the
// lock. It is let go while the API key is resolved and held again on return, so anything read from
// the lists before the call may have changed.
bool ModelWindows::start_reading(SecretStore& store, std::string_view provider_id, const std::string& key,
                                 std::unique_lock<std::mutex>& lock) {
    Lists& lists = *lists_;
    if (lists.had.contains(key)) return false;
    if (lists.reading.contains(key)) return true;
    const datetime::Instant now = clock_.now();
    // A failure holds back the next try until retry_after has passed, so repeated lookups do not
    // each start a thread.
    if (auto failed = lists.failed_at.find(key);
        failed != lists.failed_at.end() &&
        std::chrono::seconds(now.seconds() - failed->second.seconds()) < retry_after) {
        return false;
    }
    // The entry goes in before the lock is released, so a second caller sees it and starts no read
    // of its own. The number tells this read from a later one for the same key after forget().
    const std::uint64_t number = ++lists.readings;
    lists.reading[key] = number;
    // The key and the address are read here, so that the thread needs nothing of the caller's.
    lock.unlock();
    auto api_key = resolve_provider_key(store, provider_id);
    // The pointer needs no check: the callers got their key from list_key, which gives none for an
    // unknown provider.
    const ProviderEntry& entry = *find_provider(provider_id);
    lock.lock();
    if (!api_key) {
        // While the lock was free, forget() may have dropped the entry and another read may have
        // taken its place. Just this read's own entry is removed.
        if (auto going = lists.reading.find(key); going != lists.reading.end() && going->second == number) {
            lists.reading.erase(going);
        }
        lists.failed_at.insert_or_assign(key, now);
        lists.read.notify_all();
        return false;
    }
    // The thread is detached and may outlast the call, so it owns copies of the lists pointer, the
    // key, the address and the API key. The entry is held by reference, which works because it
    // points into the provider table and not to a local.
    std::thread([lists = lists_, key, number, now, &entry, base = provider_base_url(entry),
                 api_key = std::move(*api_key)] {
        auto fetched = models_with_key(entry, base, api_key);
        // What a list that failed gives: the default model alone, with no window.
        const bool answered =
            fetched && (fetched->size() > 1 || (fetched->size() == 1 && fetched->front().context_window));
        std::lock_guard guard(lists->mutex);
        // A read for a key since replaced is dropped.
        if (auto going = lists->reading.find(key); going == lists->reading.end() || going->second != number) return;
        lists->reading.erase(key);
        if (answered) {
            lists->failed_at.erase(key);
            lists->refused.erase(key);
            lists->had.insert_or_assign(key, std::move(*fetched));
        } else {
            // A failure of another kind leaves an earlier refusal mark standing; a good list or
            // forget() clears it.
            lists->failed_at.insert_or_assign(key, now);
            if (!fetched && std::holds_alternative<KeyRefused>(fetched.error())) lists->refused[key] = true;
        }
        lists->read.notify_all();
    }).detach();
    return true;
}

void ModelWindows::read_list(SecretStore& store, std::string_view provider_id) {
    const auto key = list_key(provider_id);
    if (!key) return;
    std::unique_lock lock(lists_->mutex);
    (void)start_reading(store, provider_id, *key, lock);
}

ModelWindows::Lookup ModelWindows::lookup(SecretStore& store, std::string_view provider_id, std::string_view model,
                                          bool wait) {
    const auto key = list_key(provider_id);
    if (!key) return {};
    // A learned window wins over the list, and no read is started for it.
    if (auto known = stated(provider_id, model)) return Lookup{.window = known};
    Lists& lists = *lists_;
    std::unique_lock lock(lists.mutex);
    // The condition is shared by all keys, so the predicate checks this one. When the time runs
    // out the lookup goes on and reports the read as pending.
    if (start_reading(store, provider_id, *key, lock) && wait) {
        (void)lists.read.wait_for(lock, wait_, [&] { return !lists.reading.contains(*key); });
    }
    if (lists.refused.contains(*key)) return Lookup{.window = std::nullopt, .key_refused = true, .pending = false};
    const auto had = lists.had.find(*key);
    if (had == lists.had.end()) {
        return Lookup{.window = std::nullopt, .key_refused = false, .pending = lists.reading.contains(*key)};
    }
    // A model that is not listed, or is listed without a window, gives an empty answer that is not
    // pending.
    for (const auto& listed : had->second) {
        if (listed.id == model && listed.context_window) return Lookup{.window = *listed.context_window};
    }
    return {};
}

bool ModelWindows::key_refused(std::string_view provider_id) {
    const auto key = list_key(provider_id);
    if (!key) return false;
    std::lock_guard lock(lists_->mutex);
    return lists_->refused.contains(*key);
}

// Dropping the reading entry makes a running thread throw its result away, since its number is no
// longer found. Waiting lookups are woken because that thread will not notify them. The learned
// figures stay.
void ModelWindows::forget(std::string_view provider_id) {
    const auto key = list_key(provider_id);
    if (!key) return;
    std::lock_guard lock(lists_->mutex);
    lists_->had.erase(*key);
    lists_->failed_at.erase(*key);
    lists_->refused.erase(*key);
    lists_->reading.erase(*key);
    lists_->read.notify_all();
}

std::optional<std::uint64_t> ModelWindows::stated(std::string_view provider_id, std::string_view model) {
    const auto key = model_key(provider_id, model);
    if (!key) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (auto found = learned_.find(*key); found != learned_.end()) return found->second.window;
    return std::nullopt;
}

void ModelWindows::learn(std::string_view provider_id, std::string_view model, std::uint64_t window) {
    const auto key = model_key(provider_id, model);
    if (!key) return;
    std::lock_guard lock(mutex_);
    learned_[*key].window = window;
}

// Keeps the latest ratio of real count to estimate for a job. With 1200 counted against 1000
// estimated it is 1.2, if largest_shortfall allows that much; 800 against 1000 would be 0.8 and is
// raised to 1.0, so an estimate is never scaled down. A zero estimate is ignored, as it cannot be
// divided by.
void ModelWindows::learn_count(std::string_view provider_id, std::string_view model, std::string_view job,
                               std::uint64_t counted, std::uint64_t estimated) {
    if (estimated == 0) return;
    const auto key = model_key(provider_id, model);
    if (!key) return;
    const double shortfall =
        std::clamp(static_cast<double>(counted) / static_cast<double>(estimated), 1.0, largest_shortfall);
    std::lock_guard lock(mutex_);
    learned_[*key].scales.insert_or_assign(std::string(job), shortfall);
}

// Anything not yet learned gives 1.0, which leaves an estimate unchanged when multiplied.
double ModelWindows::estimate_scale(std::string_view provider_id, std::string_view model, std::string_view job) {
    const auto key = model_key(provider_id, model);
    if (!key) return 1.0;
    std::lock_guard lock(mutex_);
    const auto found = learned_.find(*key);
    if (found == learned_.end()) return 1.0;
    const auto scale = found->second.scales.find(job);
    return scale != found->second.scales.end() ? scale->second : 1.0;
}

}  // namespace infra::provider
