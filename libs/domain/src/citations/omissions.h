// What an elision may leave out of one paragraph, answered for any stretch in constant time:
// an elided quote is tried at every place its first piece occurs, and a long paragraph must
// not be walked again for each. Pure; safe from any thread once built.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace domain::citations {

class Omissions {
public:
    explicit Omissions(std::u32string text);

    [[nodiscard]] const std::u32string& text() const { return text_; }

    // Whether leaving out text()[begin, end) keeps to the rule: no sentence end, no figure cut
    // into, at most `max_elided_words` words. A sentence's end is where the next sentence
    // begins, so one at `end` itself (the next piece opening a sentence) counts, and one at
    // `begin` does not.
    [[nodiscard]] bool allowed(std::size_t begin, std::size_t end) const;

    [[nodiscard]] bool holds_word(std::size_t begin, std::size_t end) const { return next_word_[begin] < end; }

    // Where a sentence's closing stop, "?" or "!" that begins at `at` ends: the punctuation
    // from `at` up to the next white space or word, when it holds one of them; else `at`.
    [[nodiscard]] std::size_t after_sentence_mark(std::size_t at) const;

    // The first character at or after `at` that is not white space.
    [[nodiscard]] std::size_t after_white_space(std::size_t at) const;

private:
    // The words with a letter or digit in [begin, end): the one the stretch may begin inside
    // counts too.
    [[nodiscard]] std::size_t words(std::size_t begin, std::size_t end) const;

    std::u32string text_;
    std::vector<std::size_t> words_before_;     // words whose first letter or digit lies before i
    std::vector<bool> word_seen_in_token_;      // the word holding i had a letter or digit before i
    std::vector<std::size_t> next_word_;        // the first letter or digit at or after i
    std::vector<std::size_t> token_end_;        // the first white space at or after i
    std::vector<std::size_t> next_solid_;       // the first character at or after i that is not white space
    std::vector<std::size_t> punctuation_end_;  // the first white space, letter or digit at or after i
    std::vector<std::size_t> next_mark_;        // the first ".", "?" or "!" at or after i
    std::vector<std::size_t> next_end_;         // the first sentence end at or after i
    std::vector<bool> inside_figure_;           // i lies between two characters of one figure
};

}  // namespace domain::citations
