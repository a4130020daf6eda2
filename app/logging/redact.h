// Keeps credentials out of log records: known secret texts (provider keys, connector tokens),
// and any run of `min_secret_length` or more of their characters (a provider's error quoting
// part of a key), and the values of credential-bearing headers and fields become "<redacted>". The logging
// pipeline runs every record through one `Redactor` before it reaches the console or the
// queue. Secrets may be added from any thread while others redact.
#pragma once

#include <array>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>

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
    // `min_secret_length` or more characters found in a known secret; the value after "Authorization",
    // "Proxy-Authorization", "x-api-key", "x-goog-api-key", "api-key", "api_key" or "apikey" and ":" or "=" (to the end
    // of the line or a quotation mark); the token after "Bearer". Names are case-insensitive.
    void redact(std::string& text) const;

private:
    // The end of the run of secret pieces, overlapping or touching, that begins at `at`; `at`
    // when no piece begins there.
    [[nodiscard]] std::size_t secret_run_end(std::string_view text, std::size_t at) const;

    mutable std::shared_mutex mutex_;
    // Every run of `min_secret_length` characters of every secret: a longer run of one is a
    // chain of these.
    std::unordered_set<std::string> pieces_;
    std::array<bool, 256> starts_piece_{};  // first bytes of the pieces
};

}  // namespace qlmr::logging
