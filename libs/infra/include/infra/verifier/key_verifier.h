// The check of a candidate provider key before it is stored. One shared instance serves every
// command; implementations keep no state and are thread-safe.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace infra::verifier {

class KeyVerifier {
public:
    virtual ~KeyVerifier() = default;
    // Fails with the text the user sees.
    [[nodiscard]] virtual std::expected<void, std::string> verify(std::string_view provider_id,
                                                                  std::string_view key) = 0;
};

}  // namespace infra::verifier
