/*
 * Turns a failed model call into one sentence for the user. The kind of failure is looked at
 * first; for a refusal or an error inside the stream, what the model library reads in the error
 * then picks the wording. The builders of the too-long and no-room sentences can also be called
 * directly with figures the caller has. No state is kept between calls, and only the logging
 * variant does more than build text.
 */
#include "commands/model_failure.h"

#include <utility>

#include <fmt/format.h>

#include "infra/provider/registry.h"
#include "logging/logging.h"
#include "tavix-llm/failure.h"

namespace qlmr::commands {

namespace {

using tavix::protocol::CallFailure;
using tavix::protocol::ToolError;

// Both are views of the literals in `job_of`, so a Job can be copied and kept freely. The subject
// carries its verb, so that singular and plural subjects both fit before "too long".
struct Job {
    std::string_view name;     // "the model chosen for {name}"
    std::string_view subject;  // what would be too long
};

// Analysis and Review take the general wording after the switch. There is no default label, so
// compilers that warn about unhandled enumerators can point out a role added later.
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

// "200,000".
[[nodiscard]] std::string grouped(std::uint64_t number) {
    const std::string digits = std::to_string(number);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three: in "200000" that
        // is at i = 3. The test on `i` prevents a leading comma, since six digits remain at i = 0
        // as well.
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

[[nodiscard]] std::string busy(std::string_view provider) {
    return fmt::format("{} is busy — try again in a minute", provider);
}

// Passes no room for the answer, as the error's figures hold only the request's size and the
// window, and either may be empty.
[[nodiscard]] std::string too_long_words(domain::ModelRole role, const tavix::llm::TooLongFigures& figures) {
    return too_long_text(role, figures.tokens, figures.window);
}

// What the model library read in the provider's answer decides the words; the status only where
// it read nothing.
[[nodiscard]] std::string refused_words(std::string_view provider, domain::ModelRole role, const ToolError& error) {
    // The order matters: a status of 503 that the library reads as busy gets the busy wording, and
    // the general 5xx wording is for what it did not recognise.
    if (tavix::llm::provider_refused_key(error)) {
        return fmt::format("{} did not accept the key — check it in Settings → Model access", provider);
    }
    if (tavix::llm::provider_busy(error)) return busy(provider);
    if (auto figures = tavix::llm::provider_too_long(error)) return too_long_words(role, *figures);
    if (error.status == 404) {
        return fmt::format("{} does not offer the model chosen for {} — choose another in Settings → Model access",
                           provider, job_of(role).name);
    }
    if (error.status >= 500) {
        return fmt::format("{} could not answer because of a fault on its side — try again in a minute", provider);
    }
    // The words about the log hold only if the caller records the error, as `model_failure` does.
    return fmt::format("{} turned the request down (HTTP {}) — its reason is in the log", provider, error.status);
}

}  // namespace

// For an unknown id the result is the caller's own view, so it must not be kept longer than the
// text behind `provider_id`.
std::string_view provider_display_name(std::string_view provider_id) {
    const infra::provider::ProviderEntry* entry = infra::provider::find_provider(provider_id);
    return entry != nullptr ? entry->display_name : provider_id;
}

std::string rough_count(std::uint64_t tokens) {
    // Adding 500 before the integer division rounds to the nearest thousand: 612,499 gives 612,000
    // and 612,500 gives 613,000, while 9,999 stays exact.
    return grouped(tokens >= 10'000 ? (tokens + 500) / 1000 * 1000 : tokens);
}

std::string too_long_text(domain::ModelRole role, std::optional<std::uint64_t> tokens,
                          std::optional<std::uint64_t> window, std::optional<std::uint64_t> kept) {
    const Job job = job_of(role);
    std::string text = fmt::format("{} too long for the model chosen for {}", job.subject, job.name);
    // `kept` is shown only when both other figures are known, and otherwise dropped. The request's
    // size is rounded as an estimate; the window and the kept room are printed exactly.
    if (tokens && window && kept) {
        text += fmt::format(" (about {} tokens, and {} kept for the answer; the model takes {})", rough_count(*tokens),
                            grouped(*kept), grouped(*window));
    } else if (tokens && window) {
        text += fmt::format(" (about {} tokens; the model takes {})", rough_count(*tokens), grouped(*window));
    } else if (tokens) {
        text += fmt::format(" (about {} tokens)", rough_count(*tokens));
    } else if (window) {
        text += fmt::format(" (the model takes {} tokens)", grouped(*window));
    }
    return text;
}

std::string answer_room_text(domain::ModelRole role, std::uint64_t window, std::uint64_t kept) {
    return fmt::format(
        "the model chosen for {} takes {} tokens, which leaves no room beside the {} kept for "
        "its answer \u2014 choose a model with a "
        "larger window in Settings \u2192 Model access",
        job_of(role).name, grouped(window), grouped(kept));
}

std::string model_failure_words(std::string_view provider_id, domain::ModelRole role, const ToolError& error) {
    const std::string_view provider = provider_display_name(provider_id);
    switch (error.failure) {
        case CallFailure::NotReached:
            return fmt::format("Quillmere could not reach {} — check the internet connection and try again", provider);
        case CallFailure::TimedOut: return fmt::format("{} took too long to answer — try again", provider);
        case CallFailure::BrokeOff:
            return fmt::format("the connection to {} broke off before the answer was complete — try again", provider);
        case CallFailure::Refused: return refused_words(provider, role, error);
        // Unlike a refusal, this case does not look at the HTTP status: only a busy or too-long
        // reading changes the general wording.
        case CallFailure::InStream:
            if (tavix::llm::provider_busy(error)) return busy(provider);
            if (auto figures = tavix::llm::provider_too_long(error)) return too_long_words(role, *figures);
            return fmt::format("{} stopped with an error before the answer was complete — try again", provider);
        case CallFailure::TooLarge: return too_long_words(role, *tavix::llm::provider_too_long(error));
        // Leaves the switch for the error's own display text.
        case CallFailure::Unspecified: break;
    }
    return tavix::protocol::message(error);
}

// The returned words leave out the error's own text, so the log record is where that detail is
// kept.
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
