// Keeps credentials out of log records: known secret texts (provider keys, connector tokens),
// and any run of `min_secret_length` or more of their characters in their order (a provider's
// error quoting part of a key), and the values of credential-bearing headers and fields become
// "<redacted>". A run is found however it was written: cut by line ends, blanks or punctuation,
// percent-encoded, in base64, or upper-cased. The logging pipeline runs every record through
// one `Redactor` before it reaches the console or the queue. Secrets may be added from any
// thread while others redact.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qlmr::logging {

inline constexpr std::string_view redacted_text = "<redacted>";

// Names of the environment variables holding provider keys, registered at install.
inline constexpr std::array<const char*, 4> provider_key_variables{"ANTHROPIC_API_KEY", "OPENAI_API_KEY",
                                                                   "GEMINI_API_KEY", "FIREWORKS_API_KEY"};

class Redactor {
public:
    // Shorter texts are ignored: they would blank out ordinary words.
    static constexpr std::size_t min_secret_length = 8;

    void add_secret(std::string_view secret);
    // Adds the value of each provider key variable that is set.
    void add_env_secrets();

    // One pass over `text`; it is rebuilt only when something matched. Replaced: every run of
    // `min_secret_length` or more characters of a known secret or of its base64 form, in their
    // order, as they are or all upper-cased, each character as it is or percent-encoded, with up to
    // `max_gap` line ends, blanks, punctuation or escaped line ends ("\\n") between two of them
    // that the secret does not hold there (runs that overlap or touch are one); the value after "Authorization",
    // "Proxy-Authorization", "x-api-key", "x-goog-api-key", "api-key", "api_key" or "apikey" and ":" or "=" (to the end
    // of the line or a quotation mark); the token after "Bearer". Names are case-insensitive.
    void redact(std::string& text) const;

    // Separators skipped at most between two characters of a run.
    static constexpr std::size_t max_gap = 8;

private:
    // The end of the longest run of one secret's characters that begins at `at`; `at` when
    // none of `min_secret_length` or more does.
    [[nodiscard]] std::size_t secret_run_end(std::string_view text, std::size_t at) const;

    mutable std::shared_mutex mutex_;
    // Each secret and its base64 forms.
    std::vector<std::string> forms_;
    // For each byte, lower-cased, where it stands in the forms: the form and the offset.
    std::array<std::vector<std::pair<std::uint32_t, std::uint32_t>>, 256> places_;
};

}  // namespace qlmr::logging
