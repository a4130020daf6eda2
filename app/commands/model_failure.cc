#include "commands/model_failure.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "infra/provider/registry.h"
#include "logging/logging.h"

namespace qlmr::commands {

namespace {

using tavix::protocol::CallFailure;
using tavix::protocol::ToolError;

struct Job {
    std::string_view name;     // "the model chosen for {name}"
    std::string_view subject;  // what would be too long
};

[[nodiscard]] Job job_of(domain::ModelRole role) {
    using domain::ModelRole;
    switch (role) {
        case ModelRole::Conversation: return {"chat", "the documents in scope are"};
        case ModelRole::Extraction: return {"tables", "this document is"};
        case ModelRole::Drafting: return {"drafting", "the matter's documents are"};
        case ModelRole::Reading: return {"reading scans", "this scan is"};
        case ModelRole::Analysis:
        case ModelRole::Review: break;
    }
    return {"this job", "the request is"};
}

[[nodiscard]] std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

[[nodiscard]] bool mentions(std::string_view lowered, std::initializer_list<std::string_view> words) {
    return std::ranges::any_of(words, [&](std::string_view w) { return lowered.find(w) != std::string_view::npos; });
}

// How providers say a request is beyond the model's context window.
[[nodiscard]] bool says_too_long(std::string_view lowered) {
    return mentions(lowered, {"too long", "context length", "context window", "context_length", "maximum context",
                              "input token count", "too many tokens", "maximum number of tokens"});
}

[[nodiscard]] bool says_busy(std::string_view lowered) {
    return mentions(lowered, {"overloaded", "rate limit", "rate_limit", "too many requests", "resource exhausted",
                              "resource has been exhausted", "capacity"});
}

// The counts a provider's too-long text gives ("612034 tokens > 200000 maximum", "maximum
// context length is 128000 tokens. However, your messages resulted in 130000 tokens"): the
// request is the larger, the window the smaller, whichever order the provider writes them in.
struct Counts {
    std::optional<std::uint64_t> tokens;
    std::optional<std::uint64_t> window;
};

[[nodiscard]] Counts counts_in(std::string_view text) {
    std::vector<std::uint64_t> numbers;
    for (std::size_t at = 0; at < text.size();) {
        if (std::isdigit(static_cast<unsigned char>(text[at])) == 0) {
            ++at;
            continue;
        }
        std::size_t end = at;
        std::string digits;
        while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) != 0 ||
                                     (text[end] == ',' && end + 1 < text.size() &&
                                      std::isdigit(static_cast<unsigned char>(text[end + 1])) != 0))) {
            if (text[end] != ',') digits.push_back(text[end]);
            ++end;
        }
        std::uint64_t value = 0;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // Token counts of a context window are in the thousands; smaller numbers are codes.
        if (ec == std::errc{} && ptr == digits.data() + digits.size() && value >= 1000) numbers.push_back(value);
        at = end;
    }
    if (numbers.size() < 2) return {};
    const auto [least, most] = std::ranges::minmax(numbers);
    if (least == most) return {};
    return Counts{most, least};
}

// "200,000".
[[nodiscard]] std::string grouped(std::uint64_t number) {
    const std::string digits = std::to_string(number);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

[[nodiscard]] std::string busy(std::string_view provider) {
    return fmt::format("{} is busy — try again in a minute", provider);
}

[[nodiscard]] std::string refused_words(std::string_view provider, domain::ModelRole role, const ToolError& error) {
    const std::string lowered = lower(error.text);
    switch (error.status) {
        case 401:
        case 403: return fmt::format("{} did not accept the key — check it in Settings → Model access", provider);
        case 404:
            return fmt::format("{} does not offer the model chosen for {} — choose another in Settings → Model access",
                               provider, job_of(role).name);
        case 429:
        case 503:
        case 529: return busy(provider);
        default: break;
    }
    if (says_too_long(lowered)) {
        const Counts counts = counts_in(error.text);
        return too_long_text(role, counts.tokens, counts.window);
    }
    if (error.status >= 500) {
        return fmt::format("{} could not answer because of a fault on its side — try again in a minute", provider);
    }
    if (says_busy(lowered)) return busy(provider);
    return fmt::format("{} turned the request down (HTTP {}) — its reason is in the log", provider, error.status);
}

}  // namespace

std::string_view provider_display_name(std::string_view provider_id) {
    const infra::provider::ProviderEntry* entry = infra::provider::find_provider(provider_id);
    return entry != nullptr ? entry->display_name : provider_id;
}

std::string rough_count(std::uint64_t tokens) {
    return grouped(tokens >= 10'000 ? (tokens + 500) / 1000 * 1000 : tokens);
}

std::string too_long_text(domain::ModelRole role, std::optional<std::uint64_t> tokens,
                          std::optional<std::uint64_t> window) {
    const Job job = job_of(role);
    std::string text = fmt::format("{} too long for the model chosen for {}", job.subject, job.name);
    if (tokens && window) {
        text += fmt::format(" (about {} tokens; the model takes {})", rough_count(*tokens), grouped(*window));
    } else if (tokens) {
        text += fmt::format(" (about {} tokens)", rough_count(*tokens));
    } else if (window) {
        text += fmt::format(" (the model takes {} tokens)", grouped(*window));
    }
    return text;
}

bool reads_as_busy(std::string_view provider_text) { return says_busy(lower(provider_text)); }

std::string model_failure_words(std::string_view provider_id, domain::ModelRole role, const ToolError& error) {
    const std::string_view provider = provider_display_name(provider_id);
    switch (error.failure) {
        case CallFailure::NotReached:
            return fmt::format("Quillmere could not reach {} — check the internet connection and try again", provider);
        case CallFailure::TimedOut: return fmt::format("{} took too long to answer — try again", provider);
        case CallFailure::BrokeOff:
            return fmt::format("the connection to {} broke off before the answer was complete — try again", provider);
        case CallFailure::Refused: return refused_words(provider, role, error);
        case CallFailure::InStream: {
            const std::string lowered = lower(error.text);
            if (says_busy(lowered)) return busy(provider);
            if (says_too_long(lowered)) {
                const Counts counts = counts_in(error.text);
                return too_long_text(role, counts.tokens, counts.window);
            }
            return fmt::format("{} stopped with an error before the answer was complete — try again", provider);
        }
        case CallFailure::TooLarge: {
            const Counts counts = counts_in(error.text);
            return too_long_text(role, counts.tokens, counts.window);
        }
        case CallFailure::Unspecified: break;
    }
    return tavix::protocol::message(error);
}

std::string model_failure(std::string_view log_target, std::string_view label, std::string_view provider_id,
                          domain::ModelRole role, const ToolError& error) {
    std::string words = model_failure_words(provider_id, role, error);
    logging::log(logging::Level::Error, log_target, "a model call failed",
                 {{"label", std::string(label)},
                  {"provider", std::string(provider_id)},
                  {"error", tavix::protocol::message(error)}});
    return words;
}

}  // namespace qlmr::commands
