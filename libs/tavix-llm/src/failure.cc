/*
 * Sorts providers' error answers into conditions a caller can act on, and reads waits and token
 * counts out of them. An HTTP refusal and an error inside a stream take the same path: the "error"
 * object is pulled out, the wire format picks a classifier, and that tests codes, status and
 * message in a fixed order where the first match wins. A status of 0 means that none is known,
 * which leaves the decision to the body. The functions at the end work on a finished ToolError
 * instead of on JSON.
 */
#include "tavix-llm/failure.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::llm {

namespace {

using protocol::Json;

// The error object of a body or chunk, each format's under "error".
[[nodiscard]] const Json* error_object(const Json& body) {
    if (!body.is_object()) return nullptr;
    auto found = body.find("error");
    // The pointer leads into body, so it holds only as long as body lives unchanged.
    return found != body.end() && found->is_object() ? &*found : nullptr;
}

// A null object, a missing key and a value that is not a string all give an empty string. The
// classifiers can therefore compare at once, and an empty string matches none of their codes.
[[nodiscard]] std::string string_at(const Json* object, std::string_view key) {
    if (object == nullptr) return {};
    auto found = object->find(key);
    return found != object->end() && found->is_string() ? found->get<std::string>() : std::string();
}

[[nodiscard]] std::string lower(std::string text) {
    // The character goes in as unsigned because std::tolower is undefined for negative values,
    // which bytes beyond ASCII may have.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The text must be lowered already and the words written in lower case; one hit is enough.
[[nodiscard]] bool mentions(std::string_view lowered, std::initializer_list<std::string_view> words) {
    return std::ranges::any_of(words, [&](std::string_view w) { return lowered.find(w) != std::string_view::npos; });
}

// "prompt is too long: 212345 tokens > 200000 maximum", "input length and `max_tokens` exceed
// context limit: 195000 + 8192 > 200000".
[[nodiscard]] ProviderCondition anthropic(long status, const Json* error) {
    const std::string type = string_at(error, "type");
    const std::string message = lower(string_at(error, "message"));
    // Type and status back each other up. With a body that could not be read, type is empty and a
    // 529 still gives Overloaded; in a stream the status is 0 and the type alone decides.
    if (type == "overloaded_error" || status == 529 || status == 503) return ProviderCondition::Overloaded;
    if (type == "rate_limit_error" || status == 429) return ProviderCondition::Busy;
    if (type == "authentication_error" || type == "permission_error" || status == 401 || status == 403) {
        return ProviderCondition::KeyRefused;
    }
    if (type == "request_too_large" || status == 413) return ProviderCondition::TooLong;
    // An over-long prompt may come under a general error type, so the wording is the last thing
    // tried.
    if (mentions(message, {"prompt is too long", "exceed context limit", "context window"})) {
        return ProviderCondition::TooLong;
    }
    return ProviderCondition::Unclassified;
}

// OpenAI: code "context_length_exceeded" ("This model's maximum context length is 128000
// tokens…"), "invalid_api_key", "rate_limit_exceeded", "insufficient_quota"; Fireworks words
// its own ("The prompt is too long: 140000, model maximum context length: 131072").
[[nodiscard]] ProviderCondition openai(long status, const Json* error) {
    const std::string code = string_at(error, "code");
    const std::string type = string_at(error, "type");
    const std::string message = lower(string_at(error, "message"));
    // A spent quota or budget stays spent however long one waits.
    if (code == "insufficient_quota" || type == "insufficient_quota") return ProviderCondition::Unclassified;
    // Length is tested before the key and rate checks, so a message about context length gives
    // TooLong even when it comes with a 429.
    if (code == "context_length_exceeded" || status == 413 ||
        mentions(message, {"maximum context length", "context length", "prompt is too long", "context window"})) {
        return ProviderCondition::TooLong;
    }
    if (code == "invalid_api_key" || status == 401 || status == 403) return ProviderCondition::KeyRefused;
    if (code == "rate_limit_exceeded" || type == "rate_limit_error" || status == 429) return ProviderCondition::Busy;
    // The word "overloaded" counts with a server error or with status 0, as in a stream. A 400
    // that happens to mention it stays Unclassified.
    if (status == 503 || status == 529 || (mentions(message, {"overloaded"}) && (status >= 500 || status == 0))) {
        return ProviderCondition::Overloaded;
    }
    return ProviderCondition::Unclassified;
}

// The reason of a google.rpc.ErrorInfo among the details: "API_KEY_INVALID" comes as a 400.
[[nodiscard]] bool gemini_reason(const Json* error, std::string_view reason) {
    // Finds the refused key where neither the state nor the status shows it. Missing details, or
    // details that are not an array, count as no match.
    if (error == nullptr) return false;
    auto details = error->find("details");
    if (details == error->end() || !details->is_array()) return false;
    return std::ranges::any_of(*details, [&](const Json& detail) { return string_at(&detail, "reason") == reason; });
}

[[nodiscard]] ProviderCondition gemini(long status, const Json* error) {
    const std::string state = string_at(error, "status");
    const std::string message = lower(string_at(error, "message"));
    if (state == "RESOURCE_EXHAUSTED" || status == 429) return ProviderCondition::Busy;
    if (state == "UNAVAILABLE" || status == 503) return ProviderCondition::Overloaded;
    if (state == "UNAUTHENTICATED" || state == "PERMISSION_DENIED" || status == 401 || status == 403 ||
        gemini_reason(error, "API_KEY_INVALID")) {
        return ProviderCondition::KeyRefused;
    }
    // "The input token count (1234567) exceeds the maximum number of tokens allowed (1048576)."
    if (status == 413 || mentions(message, {"input token count", "exceeds the maximum number of tokens"})) {
        return ProviderCondition::TooLong;
    }
    return ProviderCondition::Unclassified;
}

[[nodiscard]] ProviderCondition classified(WireFormat wire, long status, const Json* error) {
    switch (wire) {
        case WireFormat::Anthropic: return anthropic(status, error);
        case WireFormat::OpenAiCompatible: return openai(status, error);
        case WireFormat::Gemini: return gemini(status, error);
    }
    return ProviderCondition::Unclassified;
}

// "20s", "1.500s": whole seconds, a fraction rounding up.
[[nodiscard]] std::optional<std::uint32_t> duration_seconds(std::string_view text) {
    if (!text.ends_with('s')) return std::nullopt;
    text.remove_suffix(1);
    const std::size_t point = text.find('.');
    // Without a point, find gives npos and substr takes the whole text. "20s" has the whole part
    // "20" and an empty fraction.
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    const auto digits = [](std::string_view part) {
        return std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; });
    };
    // An empty fraction passes, so "3.s" reads as 3. A sign, a second point or a missing whole
    // part gives nothing.
    if (whole.empty() || !digits(whole) || !digits(fraction)) return std::nullopt;
    std::uint32_t seconds = 0;
    auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
    // A whole part past 32 bits is reported by from_chars and gives nothing, not a wrapped number.
    if (ec != std::errc{} || end != whole.data() + whole.size()) return std::nullopt;
    // "1.500s" becomes 2 and "1.000s" stays 1. At UINT32_MAX the step up is left out, since it
    // would wrap to 0.
    if (std::ranges::any_of(fraction, [](char c) { return c != '0'; }) && seconds < UINT32_MAX) ++seconds;
    return seconds;
}

// The counts a too-long text gives: the request is the larger, the window the smaller,
// whichever order the provider writes them in; numbers under a thousand are codes, not counts.
[[nodiscard]] TooLongFigures figures_in(std::string_view text) {
    // "prompt is too long: 212345 tokens > 200000 maximum" collects 212345 and 200000, which come
    // back in that order, the larger first.
    std::vector<std::uint64_t> numbers;
    for (std::size_t at = 0; at < text.size();) {
        if (std::isdigit(static_cast<unsigned char>(text[at])) == 0) {
            ++at;
            continue;
        }
        std::size_t end = at;
        std::string digits;
        // A comma belongs to the number only when a digit follows it. "1,048,576" reads as
        // 1048576, while in "140000, model" the number ends before the comma.
        while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) != 0 ||
                                     (text[end] == ',' && end + 1 < text.size() &&
                                      std::isdigit(static_cast<unsigned char>(text[end + 1])) != 0))) {
            if (text[end] != ',') digits.push_back(text[end]);
            ++end;
        }
        std::uint64_t value = 0;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec == std::errc{} && ptr == digits.data() + digits.size() && value >= 1000) numbers.push_back(value);
        // Scanning goes on after the whole run of digits, so the tail of a number is not read as
        // another one.
        at = end;
    }
    // One number alone cannot say whether it is the request or the window, and two equal ones
    // cannot be told apart, so both cases give default figures.
    if (numbers.size() < 2) return {};
    const auto [least, most] = std::ranges::minmax(numbers);
    if (least == most) return {};
    return TooLongFigures{most, least};
}

}  // namespace

// A body without an error object is still classified, by its status alone.
ProviderCondition condition_of_refusal(WireFormat wire, long status, const Json& body) {
    return classified(wire, status, error_object(body));
}

ProviderCondition condition_of_stream_error(WireFormat wire, const Json& chunk) {
    const Json* error = error_object(chunk);
    long status = 0;
    // Gemini's error in a stream carries the status it would have answered with.
    if (wire == WireFormat::Gemini && error != nullptr) {
        // An integer code of 503 is treated as if the answer had come with HTTP status 503. Other
        // wire formats keep 0.
        if (auto code = error->find("code"); code != error->end() && code->is_number_integer()) {
            status = code->get<long>();
        }
    }
    return classified(wire, status, error);
}

// Reads the wait a Gemini error body asks for; the other formats give nothing here.
std::optional<std::uint32_t> asked_wait_seconds(WireFormat wire, const Json& body) {
    const Json* error = error_object(body);
    if (wire != WireFormat::Gemini || error == nullptr) return std::nullopt;
    auto details = error->find("details");
    if (details == error->end() || !details->is_array()) return std::nullopt;
    for (const Json& detail : *details) {
        // Just the end of the type name is compared, so whatever prefix stands before it does not
        // matter.
        if (!string_at(&detail, "@type").ends_with("google.rpc.RetryInfo")) continue;
        // A delay that cannot be read does not end the search, as a later detail may hold a usable
        // one.
        if (auto wait = duration_seconds(string_at(&detail, "retryDelay"))) return wait;
    }
    return std::nullopt;
}

// Nothing means the error is not about load. A result with an empty wait means the provider is
// busy but named no time.
std::optional<ProviderBusy> provider_busy(const ToolError& error) {
    if (error.condition != ProviderCondition::Busy && error.condition != ProviderCondition::Overloaded) {
        return std::nullopt;
    }
    ProviderBusy busy{.overloaded = error.condition == ProviderCondition::Overloaded, .wait = std::nullopt};
    if (error.wait_seconds) busy.wait = std::chrono::seconds(*error.wait_seconds);
    return busy;
}

// Nothing means the error is not about length. Default figures mean it is, but the text gave no
// two counts to compare. CallFailure::TooLarge counts too, whatever the condition says.
std::optional<TooLongFigures> provider_too_long(const ToolError& error) {
    if (error.condition != ProviderCondition::TooLong && error.failure != protocol::CallFailure::TooLarge) {
        return std::nullopt;
    }
    return figures_in(error.text);
}

bool provider_refused_key(const ToolError& error) { return error.condition == ProviderCondition::KeyRefused; }

}  // namespace tavix::llm
