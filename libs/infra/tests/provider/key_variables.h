// The key variables as a provider test sets them up: the four cleared for the test's lifetime
// and put back after.
#pragma once

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "infra/provider/registry.h"

namespace infra::provider {

// The four key variables cleared for the test's lifetime and put back after.
class KeyVariables {
public:
    KeyVariables() {
        for (const auto& entry : providers) {
            const std::string name(entry.key_variable);
            if (const char* value = std::getenv(name.c_str())) saved_.emplace(name, value);
            ::unsetenv(name.c_str());
        }
    }
    ~KeyVariables() {
        for (const auto& entry : providers) {
            const std::string name(entry.key_variable);
            if (auto found = saved_.find(name); found != saved_.end()) {
                ::setenv(name.c_str(), found->second.c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    KeyVariables(const KeyVariables&) = delete;
    KeyVariables& operator=(const KeyVariables&) = delete;
    void set(const std::vector<std::pair<const char*, const char*>>& values) {
        for (const auto& [name, value] : values) ::setenv(name, value, 1);
    }

private:
    std::map<std::string, std::string> saved_;
};

}  // namespace infra::provider
