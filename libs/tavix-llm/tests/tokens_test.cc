#include "tavix-llm/tokens.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tavix::llm {
namespace {

TEST(EstimatedTokens, CountsByTheKindOfText) {
    struct Case {
        std::string_view name;
        std::string_view text;
        std::uint64_t tokens;
    };
    for (const auto& [name, text, tokens] : std::initializer_list<Case>{
             {"nothing", "", 0},
             {"a word", "the", 1},
             {"words joined by single spaces", "the cat sat on the mat", 6},
             {"digits in threes", "1234567", 3},
             {"a figure: digits and marks apart", "12,345.67", 5},
             {"a space before a digit is its own", "page 12", 3},
             {"a run of white space is one, beside a letter each", "a\n\n\n\nb", 3},
             {"single letters apart, and the spaces between", "a b c", 5},
             {"a word each, however short", "I have a dog", 4},
             {"hex: letters apart from digits", "3f9a0c", 6},
             {"a pictograph each", "\U0001F600\U0001F389\u2764", 3},
             {"one a CJK character", "契約書の第三条", 7},
             {"CJK beside a figure", "第3条", 3},
             {"accented Latin is prose", "résumé café", 4},
             {"Cyrillic about three bytes a token", "договор", 5},
             {"a byte that begins no character", "\xff\xfe", 1},
         }) {
        EXPECT_EQ(estimated_tokens(text), tokens) << name;
    }
}

// English prose: about four bytes a token, so 380 KB is far from a million-token window and a
// tokeniser's count (nearer five bytes a token) is never above the estimate by much.
TEST(EstimatedTokens, EnglishProseRunsNearFourBytesAToken) {
    const std::string paragraph =
        "The Tenant shall pay the rent quarterly in advance on the usual quarter days, the first payment to be "
        "made on the date of this lease. If any sum due under this lease is not paid within fourteen days of "
        "its due date, the Tenant shall pay interest on it from the due date until payment, both before and "
        "after any judgment. The Landlord may not unreasonably withhold consent to an assignment of the whole.\n";
    std::string prose;
    while (prose.size() < 380'000) prose += paragraph;
    const std::uint64_t tokens = estimated_tokens(prose);
    EXPECT_GE(tokens, prose.size() / 5);
    EXPECT_LE(tokens, prose.size() / 3);
    EXPECT_LT(tokens, 128'000U);
}

// A schedule of figures: a tokeniser never joins a digit to a space or a mark, and splits a
// long run of digits, so each row below is at least its pieces, counted by hand.
TEST(EstimatedTokens, AScheduleOfFiguresIsNeverBelowItsTokens) {
    // 1 , 234 , 567 . 89 | \t | ( 12 . 50 ) | \t | 202 4 - 03 - 31 | \t | 0 . 5 % | \n
    const std::string row = "1,234,567.89\t(12.50)\t2024-03-31\t0.5%\n";
    constexpr std::uint64_t row_tokens = 7 + 1 + 5 + 1 + 6 + 1 + 4 + 1;
    std::string schedule;
    std::uint64_t rows = 0;
    while (schedule.size() < 340'000) {
        schedule += row;
        ++rows;
    }
    EXPECT_GE(estimated_tokens(schedule), rows * row_tokens);
    EXPECT_GT(estimated_tokens(schedule), 229'000U);
}

// What no tokeniser counts fewer tokens for, whatever its vocabulary: it splits letters from
// digits and never holds two pictographs in one token. Each text's bound is counted here by
// that rule alone.
TEST(EstimatedTokens, NeverFallsUnderAStrictLowerBound) {
    std::uint32_t seed = 7;
    const auto next = [&seed] {
        seed = seed * 1'664'525U + 1'013'904'223U;
        return seed >> 24;
    };
    // Single letters apart: a token each, and each space between two of them.
    std::string letters;
    for (int i = 0; i < 36'001; ++i) {
        if (i > 0) letters += ' ';
        letters += static_cast<char>('a' + next() % 26);
    }
    // Hex lines: each run of letters at least a token, each run of digits one per three.
    std::string hex;
    std::uint64_t hex_bound = 0;
    for (int line = 0; line < 4'000; ++line) {
        std::string digits_run;
        bool in_letters = false;
        for (int i = 0; i < 64; ++i) {
            const char c = "0123456789abcdef"[next() % 16];
            const bool letter = c >= 'a';
            if (letter && !in_letters) ++hex_bound;
            if (!letter) digits_run += c;
            if (letter && !digits_run.empty()) {
                hex_bound += (digits_run.size() + 2) / 3;
                digits_run.clear();
            }
            in_letters = letter;
            hex += c;
        }
        hex_bound += (digits_run.size() + 2) / 3 + 1;  // and the line feed
        hex += '\n';
    }
    // Emoji, some joined into one figure: a token each pictograph.
    std::string emoji;
    std::uint64_t pictographs = 0;
    while (emoji.size() < 200'000) {
        emoji += "\U0001F44D\U0001F3FD\U0001F600\U0001F468\u200D\U0001F469\u200D\U0001F467\u2764\uFE0F";
        pictographs += 6;
    }
    struct Case {
        std::string_view name;
        const std::string& text;
        std::uint64_t bound;
    };
    for (const auto& [name, text, bound] : std::initializer_list<Case>{
             {"single letters apart", letters, 72'001},
             {"hex lines", hex, hex_bound},
             {"emoji", emoji, pictographs},
         }) {
        EXPECT_GE(estimated_tokens(text), bound) << name;
    }
}

}  // namespace
}  // namespace tavix::llm
