// Clears the provider and model variables for a test's lifetime and puts them back after, so
// the selection and key tests see only what they set. The environment is process-wide: use it
// from the test's own thread and never from tests running in parallel in one process.
#pragma once

#include <cstdlib>
#include <map>
#include <string>

namespace qlmr::testing {

class ScopedEnv {
public:
    ScopedEnv() {
        for (const char* name : names) {
            if (const char* value = std::getenv(name)) saved_.emplace(name, value);
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        for (const char* name : names) {
            auto found = saved_.find(name);
            if (found == saved_.end()) {
                ::unsetenv(name);
            } else {
                ::setenv(name, found->second.c_str(), 1);
            }
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    static void set(const char* name, const char* value) { ::setenv(name, value, 1); }

    static constexpr const char* names[] = {"QUILLMERE_PROVIDER", "QUILLMERE_MODEL", "ANTHROPIC_API_KEY",
                                            "GEMINI_API_KEY",     "OPENAI_API_KEY",  "FIREWORKS_API_KEY"};

private:
    std::map<std::string, std::string> saved_;
};

}  // namespace qlmr::testing
