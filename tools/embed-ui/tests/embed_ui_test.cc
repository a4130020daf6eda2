// The table embed-ui generated from tests/fixture at build time, checked against the fixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/embedded_ui.h"

namespace {

std::string fixture_file(std::string_view key) {
    std::ifstream in(std::string(QLMR_EMBED_FIXTURE) + std::string(key), std::ios::binary);
    EXPECT_TRUE(in.is_open()) << key;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string percent_encoded(std::string_view key) {
    std::string out;
    for (const char c : key) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80 && c != ' ' && c != '%' && c != '?') {
            out.push_back(c);
        } else {
            constexpr std::string_view digits = "0123456789ABCDEF";
            out += {'%', digits[u >> 4U], digits[u & 0x0FU]};
        }
    }
    return out;
}

const webshell::RandomSource zeros = [](std::span<std::uint8_t> out) {
    std::ranges::fill(out, std::uint8_t{0});
    return true;
};

TEST(EmbedUi, EveryFileIsEmbeddedUnderItsSortedKey) {
    const webshell::EmbeddedTable& table = qlmr::embedded_ui_table();
    std::vector<std::string_view> keys;
    for (const webshell::EmbeddedFile& file : table.files) keys.push_back(file.key);
    // A key spelling a trigraph ("??!") is one a compiler under -Werror refused to build.
    const std::vector<std::string_view> expected{"/assets/app.js",    "/assets/site.css",  "/assets/worker.mjs",
                                                 "/docs/read me.txt", "/docs/why?\?!.txt", "/docs/\xC3\xA9.txt",
                                                 "/index.html"};
    EXPECT_EQ(keys, expected);
    for (const std::string_view key : expected) EXPECT_EQ(table.find(key)->key, key);
}

TEST(EmbedUi, ServedBytesEqualTheBuiltFiles) {
    const webshell::EmbeddedTable& table = qlmr::embedded_ui_table();
    for (const webshell::EmbeddedFile& file : table.files) {
        SCOPED_TRACE(file.key);
        auto response = webshell::serve(table, "script-src 'self'", percent_encoded(file.key), zeros);
        ASSERT_TRUE(response.has_value()) << response.error();
        std::string expected = fixture_file(file.key);
        if (file.key == "/index.html") {
            const std::size_t at = expected.find(webshell::script_nonce_placeholder);
            ASSERT_NE(at, std::string::npos);
            expected.replace(at, webshell::script_nonce_placeholder.size(), std::string(32, '0'));
        }
        EXPECT_EQ(response->body, expected);
    }
}

// Question marks in the generated literals once spelled trigraphs, which -Werror refused to
// build; escaped, they still stand for themselves.
TEST(EmbedUi, TrigraphSpellingBytesBuildAndComeBackAsWritten) {
    const std::string_view key = "/docs/why?\?!.txt";
    const webshell::EmbeddedFile* file = qlmr::embedded_ui_table().find(key);
    ASSERT_NE(file, nullptr);
    auto response = webshell::serve(qlmr::embedded_ui_table(), "script-src 'self'", percent_encoded(key), zeros);
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->body, fixture_file(key));
    EXPECT_NE(response->body.find("?\?!"), std::string::npos);
}

TEST(EmbedUi, ScriptDigestsAreThoseOfTheScriptsInKeyOrder) {
    const webshell::EmbeddedTable& table = qlmr::embedded_ui_table();
    const std::vector<std::string_view> digests(table.script_digests.begin(), table.script_digests.end());
    const std::vector<std::string_view> expected{"'sha256-0CX1/OLy0TqSZwqkuqkhiLF60GzYT/VzLrxMlxbpkaQ='",
                                                 "'sha256-FsWaRCOW4oJoN07Sc5KBI8WbT70L8JOMuguVzIdoqpo='"};
    EXPECT_EQ(digests, expected);
}

}  // namespace
