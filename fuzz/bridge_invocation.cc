// What a page posts to the bridge, read against this run's key, and an answer's payload
// handed back as an event script. An invocation is taken only with the key it was checked
// against (never with another key of the same length), names a command and has object
// arguments; an event script is made only for one JSON value and holds neither line or
// paragraph separator raw.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "jsonio/value.h"
#include "webshell/bridge.h"

#include "check.h"

namespace {

constexpr std::string_view key = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::string_view other_key = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdee";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto invocation = webshell::bridge::parse_invocation(text, key);
    if (invocation) {
        FUZZ_CHECK(!invocation->command.empty() && invocation->args.is_object());
        FUZZ_CHECK(!webshell::bridge::parse_invocation(text, other_key).has_value());
        FUZZ_CHECK(!webshell::bridge::parse_invocation(text, "").has_value());
    } else {
        FUZZ_CHECK(!invocation.error().empty());
    }

    const auto script = webshell::bridge::emit_script(invocation ? invocation->command : "event", text);
    FUZZ_CHECK(script.has_value() == jsonio::parse(text).has_value());
    if (script) {
        FUZZ_CHECK(script->find("\xE2\x80\xA8") == std::string::npos &&
                   script->find("\xE2\x80\xA9") == std::string::npos);
        FUZZ_CHECK(script->starts_with("window.__QLMR__ && window.__QLMR__.__emit(\"") && script->ends_with(");"));
    }
    return 0;
}
