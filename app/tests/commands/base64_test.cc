/*
 * Checks `to_base64` against a table of byte strings and their expected encodings.
 */
#include "commands/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace qlmr::commands {
namespace {

TEST(ToBase64, WritesTheStandardPaddedAlphabet) {
    struct Case {
        std::string_view bytes;
        std::string_view text;
    };
    // The prefixes of "foobar" cover each remainder modulo three, hence two, one or no "=". The
    // last rows reach "+" and "/": bytes fb ff split into 62, 63 and 60, giving "+/8=". The row
    // ending in a zero byte passes its length, since a plain literal would stop there.
    for (auto [bytes, text] : std::initializer_list<Case>{{"", ""},
                                                          {"f", "Zg=="},
                                                          {"fo", "Zm8="},
                                                          {"foo", "Zm9v"},
                                                          {"foob", "Zm9vYg=="},
                                                          {"fooba", "Zm9vYmE="},
                                                          {"foobar", "Zm9vYmFy"},
                                                          {std::string_view("\xff\xd8\xff\xe0\x00", 5), "/9j/4AA="},
                                                          {"\xfb\xff", "+/8="}}) {
        // Streams the expected text so a failure names its row.
        EXPECT_EQ(to_base64(bytes), text) << text;
    }
}

}  // namespace
}  // namespace qlmr::commands
