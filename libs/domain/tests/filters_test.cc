/*
 * Checks the small filters that decide which models, texts and prompt pieces are kept. Models are
 * judged by two capabilities that may be unknown, texts by exact equality, and pieces by whether
 * they hold anything but white space. The cursor test builds on the blank rule: the cursor hands
 * out a leading piece and then the others, passing over the blank ones. What is kept stays
 * unchanged and in its order.
 */
#include "domain/settings/filters.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace domain::settings {
namespace {

// A known embedding model is refused for each role, and a known lack of image input rules a model
// out for Reading alone. An unknown capability never refuses: with both unset, a model is a
// candidate for all roles.
TEST(FilterCandidate, EmbeddingRefusedEverywhereImageInputOnlyForReading) {
    struct Case {
        std::optional<bool> embedding;
        std::optional<bool> images;
        bool for_reading;
        bool for_others;
    };
    for (const auto& [embedding, images, for_reading, for_others] : std::initializer_list<Case>{
             {true, true, false, false},
             {true, std::nullopt, false, false},
             {true, false, false, false},
             {false, false, false, true},
             {std::nullopt, false, false, true},
             {false, true, true, true},
             {std::nullopt, std::nullopt, true, true},
             {false, std::nullopt, true, true},
         }) {
        for (const ModelRole role : all_members<ModelRole>()) {
            // The defaults in the message follow the same rule: unknown embedding reads as false,
            // unknown image input as true.
            EXPECT_EQ(is_candidate_for_job({embedding, images}, role),
                      role == ModelRole::Reading ? for_reading : for_others)
                << to_text(role) << " embedding " << embedding.value_or(false) << " images " << images.value_or(true);
        }
    }
}

TEST(FilterCandidate, ListKeepsOrderAndDropsOnlyRefused) {
    struct Case {
        std::vector<ModelCapabilities> models;
        ModelRole role;
        std::vector<std::size_t> candidates;  // positions in `models`
    };
    // In the first case, position 1 falls because it embeds and position 2 because Reading needs
    // images, which leaves 0 and 3. In the second, Review accepts models without image input, so
    // only the embedding one at 1 goes.
    for (const auto& [models, role, candidates] : std::initializer_list<Case>{
             {{{false, true}, {true, true}, {std::nullopt, false}, {std::nullopt, std::nullopt}},
              ModelRole::Reading,
              {0, 3}},
             {{{std::nullopt, false}, {true, std::nullopt}, {false, false}}, ModelRole::Review, {0, 2}},
             {{}, ModelRole::Reading, {}},
             {{}, ModelRole::Conversation, {}},
         }) {
        std::vector<std::size_t> kept;
        for (std::size_t i = 0; i < models.size(); ++i) {
            if (is_candidate_for_job(models[i], role)) kept.push_back(i);
        }
        EXPECT_EQ(kept, candidates) << to_text(role);
    }
}

// Case and trailing spaces count, so "us-ny" and "US-NY " both stay. All copies of the dropped
// text go, but repeats of other texts are not merged.
TEST(FilterOtherThan, DropsExactlyEqualTexts) {
    struct Case {
        std::vector<std::string> texts;
        std::vector<std::string> kept;
    };
    for (const auto& [texts, kept] : std::initializer_list<Case>{
             {{"US-NY", "GB-EAW", "US-NY"}, {"GB-EAW"}},
             {{"us-ny", "US-NY ", "GB-SCT", "GB-SCT"}, {"us-ny", "US-NY ", "GB-SCT", "GB-SCT"}},
             {{}, {}},
             {{"US-NY"}, {}},
         }) {
        EXPECT_EQ(other_than(texts, "US-NY"), kept);
    }
}

// The no-break space, ideographic space, line separator and next-line character are white space in
// Unicode. The zero-width space U+200B is not, so a piece holding only that counts as nonblank.
TEST(FilterPiece, BlankMeansOnlyUnicodeWhiteSpace) {
    struct Case {
        std::string_view piece;
        bool nonblank;
    };
    for (const auto& [piece, nonblank] : std::initializer_list<Case>{
             {"", false},
             {" \t\r\n ", false},
             {"\u00a0\u00a0", false},
             {"\u3000", false},
             {"\u2028\u0085", false},
             {"\u200b", true},
             {"  x  ", true},
         }) {
        EXPECT_EQ(is_nonblank_piece(piece), nonblank) << piece;
    }
}

TEST(FilterPiece, CursorYieldsLeadingThenNonBlankPiecesUnchanged) {
    struct Case {
        std::optional<std::string_view> leading;
        std::vector<std::string> pieces;
        std::vector<std::string> yielded;
    };
    for (const auto& [leading, pieces, yielded] : std::initializer_list<Case>{
             {"base", {"one", " ", "two"}, {"base", "one", "two"}},
             {" \n", {"", "first", "\t"}, {"first"}},
             {std::nullopt, {}, {}},
             {"", {}, {}},
             {std::nullopt, {"  padded  "}, {"  padded  "}},
             {"base", {"base"}, {"base", "base"}},
         }) {
        // The cursor carries the position from call to call. A blank piece is skipped within a
        // call and does not end the loop: after "one", the next call passes over " " and returns
        // "two". A blank leading piece behaves like an absent one.
        PromptPieceCursor cursor(leading, pieces);
        std::vector<std::string> seen;
        while (const auto piece = next_prompt_piece(cursor)) seen.emplace_back(*piece);
        EXPECT_EQ(seen, yielded);
        // Once spent, it stays spent.
        EXPECT_EQ(next_prompt_piece(cursor), std::nullopt);
    }
}

}  // namespace
}  // namespace domain::settings
