// Keeps credentials out of log records: known secret texts (provider keys, connector tokens)
// and the values of credential-bearing headers and fields become "<redacted>". The logging
// pipeline runs every record through one `Redactor` before it reaches the console or the
// queue. Secrets may be added from any thread while others redact.
#pragma once

#include <array>
#include <shared_mutex>
#include <string>
#include <string_view>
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

    // One pass over `text`; it is rebuilt only when something matched. Replaced: every known
    // secret; the value after "Authorization", "Proxy-Authorization", "x-api-key",
    // "x-goog-api-key", "api-key", "api_key" or "apikey" and ":" or "=" (to the end of the line
    // or a quotation mark); the token after "Bearer". Names are case-insensitive.
    void redact(std::string& text) const;

private:
    mutable std::shared_mutex mutex_;
    std::vector<std::string> secrets_;       // longest first, so a longer secret wins
    std::array<bool, 256> starts_secret_{};  // first bytes of the secrets
};

}  // namespace qlmr::logging
