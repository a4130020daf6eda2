// The strict JSON reader on any bytes. A text it takes must be valid UTF-8 without a NUL or a
// byte order mark; its tree must come back the same from the tree's own canonical text, and the
// same again when the text sits inside an array that the fast reader gives up on (a fraction),
// so that the fast reader and the general parser are held to one answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "jsonio/value.h"
#include "jsonio/writer.h"
#include "utf8/utf8.h"

#include "check.h"

namespace {

void write(std::string& out, const jsonio::Value& v) {
    using Kind = jsonio::Value::Kind;
    switch (v.kind()) {
        case Kind::Null: out += "null"; return;
        case Kind::Boolean: out += v.as_bool() ? "true" : "false"; return;
        case Kind::Unsigned: out += std::to_string(v.as_unsigned()); return;
        // "-0" stays signed.
        case Kind::Signed: out += v.as_signed() == 0 ? "-0" : std::to_string(v.as_signed()); return;
        case Kind::Float: out += v.text(); return;
        case Kind::String: jsonio::append_escaped(out, v.text()); return;
        case Kind::Array: {
            out += '[';
            for (std::size_t i = 0; i < v.items().size(); ++i) {
                if (i > 0) out += ',';
                write(out, v.items()[i]);
            }
            out += ']';
            return;
        }
        case Kind::Object: {
            out += '{';
            for (std::size_t i = 0; i < v.members().size(); ++i) {
                if (i > 0) out += ',';
                jsonio::append_escaped(out, v.members()[i].key);
                out += ':';
                write(out, v.members()[i].value);
            }
            out += '}';
            return;
        }
    }
}

// The containers nested in `v`, itself included; every text in it must be valid UTF-8.
std::size_t depth_checked(const jsonio::Value& v) {
    using Kind = jsonio::Value::Kind;
    std::size_t below = 0;
    if (v.kind() == Kind::String) FUZZ_CHECK(utf8::is_valid(v.text()));
    if (v.kind() == Kind::Signed) FUZZ_CHECK(v.as_signed() <= 0);
    for (const auto& item : v.items()) below = std::max(below, depth_checked(item));
    for (const auto& member : v.members()) {
        FUZZ_CHECK(utf8::is_valid(member.key));
        below = std::max(below, depth_checked(member.value));
    }
    return v.kind() == Kind::Array || v.kind() == Kind::Object ? below + 1 : below;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = jsonio::parse(text);
    if (!parsed) {
        // A message never carries a huge excerpt of what it refused.
        FUZZ_CHECK(!parsed.error().message.empty() && parsed.error().message.size() < 512);
        return 0;
    }
    FUZZ_CHECK(utf8::is_valid(text) && text.find('\0') == std::string_view::npos && !text.starts_with("\xEF\xBB\xBF"));
    const std::size_t depth = depth_checked(*parsed);
    FUZZ_CHECK(depth <= jsonio::max_depth);

    std::string canonical;
    write(canonical, *parsed);
    auto again = jsonio::parse(canonical);
    FUZZ_CHECK(again && *again == *parsed);
    std::string canonical_again;
    write(canonical_again, *again);
    FUZZ_CHECK(canonical_again == canonical);

    if (depth < jsonio::max_depth) {
        auto wrapped = jsonio::parse("[" + std::string(text) + ",0.5]");
        FUZZ_CHECK(wrapped && wrapped->items().size() == 2 && wrapped->items()[0] == *parsed);
    }
    return 0;
}
