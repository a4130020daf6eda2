// The Content-Security-Policy of one HTML response: fresh nonces in place of the document's
// placeholders, admitted by the policy together with the script digests. Private to the library.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "webshell/assets.h"

namespace webshell::detail {

// Rewrites `document` in place and returns the policy header for it. Stops the program when
// the random source fails: a page without its nonces would be served with a broken policy.
[[nodiscard]] std::string nonce_policy(std::string& document, std::string_view policy,
                                       std::span<const std::string_view> script_digests, const RandomSource& random);

}  // namespace webshell::detail
