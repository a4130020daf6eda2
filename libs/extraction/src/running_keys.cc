#include "running_keys.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "domain/text.h"
#include "line_starts.h"

namespace extraction {
namespace {

// A page number has at most this many digits.
constexpr std::size_t page_number_digits = 6;

std::vector<std::string> words_of(std::string_view line) {
    std::vector<std::string> words;
    std::u32string word;
    const auto end_word = [&] {
        if (!word.empty()) words.push_back(domain::to_utf8(word));
        word.clear();
    };
    for (const char32_t c : domain::to_code_points(line)) {
        if (domain::is_white_space(c)) {
            end_word();
        } else {
            word.push_back(c);
        }
    }
    end_word();
    return words;
}

bool letterless(std::string_view word) {
    return std::ranges::none_of(domain::to_code_points(word), domain::is_alphabetic);
}

// The runs of numeric characters in a word, as byte ranges.
struct Run {
    std::size_t first = 0;
    std::size_t end = 0;
};

std::vector<Run> numeric_runs(std::string_view word) {
    std::vector<Run> runs;
    bool in_run = false;
    for (std::size_t at = 0; at < word.size();) {
        const std::size_t length = domain::utf8_sequence_length(word, at);
        const std::u32string point = domain::to_code_points(word.substr(at, length));
        const bool numeric = !point.empty() && domain::is_numeric(point.front());
        if (numeric && !in_run) runs.push_back({at, at});
        if (numeric) runs.back().end = at + length;
        in_run = numeric;
        at += length;
    }
    return runs;
}

std::optional<long> ascii_value(std::string_view digits) {
    if (digits.empty() || digits.size() > page_number_digits) return std::nullopt;
    long value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string lower_ascii(std::string_view word) {
    std::string lower(word);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
    return lower;
}

// A word that says the number after it is a page's: "Page", "p.", "Page:", "Seite".
bool page_word(std::string_view word) {
    static constexpr std::string_view words[] = {"page", "p", "pg", "pp", "seite", "pagina", "página", "pág", "blz"};
    std::string lower = lower_ascii(word);
    while (!lower.empty() && (lower.back() == ':' || lower.back() == '.')) lower.pop_back();
    return std::ranges::find(words, lower) != std::end(words);
}

// A word that names the number beside it as some other number: "Invoice No. 4003", "Date: 3".
bool number_label(std::string_view word) {
    static constexpr std::string_view words[] = {"no",  "no.",  "nº",      "nr",    "nr.",     "number", "#",
                                                 "ref", "ref.", "invoice", "order", "account", "item",   "line",
                                                 "vol", "vol.", "version", "v.",    "edition", "ed."};
    return word.ends_with(':') || word.ends_with('#') || std::ranges::find(words, lower_ascii(word)) != std::end(words);
}

// The letterless words at one end of the line that hold its one number there ("29", "- 29 -",
// "(5)"): how many words they span, or 0.
std::size_t end_number_words(const std::vector<std::string>& words, bool from_front) {
    std::size_t numbers = 0;
    std::size_t taken = 0;
    for (; taken < words.size(); ++taken) {
        const std::string& word = words[from_front ? taken : words.size() - 1 - taken];
        const std::size_t in_word = numeric_runs(word).size();
        if (numbers + in_word > 1 || !letterless(word)) break;
        numbers += in_word;
    }
    return numbers == 1 ? taken : 0;
}

// Where the page number stands: its word and its run in that word.
struct PageNumber {
    std::size_t word = 0;
    Run run;
    long value = 0;
    // For a number beside the line at one end: the words it spans there, and which end.
    std::size_t dress = 0;
    bool front = false;
};

std::optional<PageNumber> number_in(const std::vector<std::string>& words, std::size_t w, bool last_run) {
    const auto runs = numeric_runs(words[w]);
    if (runs.empty()) return std::nullopt;
    const Run run = last_run ? runs.back() : runs.front();
    const auto value = ascii_value(std::string_view(words[w]).substr(run.first, run.end - run.first));
    if (!value) return std::nullopt;
    return PageNumber{.word = w, .run = run, .value = *value};
}

std::optional<PageNumber> page_number(const std::vector<std::string>& words, bool own_block) {
    // After a page's word, or the first of "3 of 10".
    for (std::size_t w = 0; w + 1 < words.size(); ++w) {
        const std::string& next = words[w + 1];
        if (page_word(words[w]) && !next.empty() && next[0] >= '0' && next[0] <= '9')
            return number_in(words, w + 1, false);
        if (w + 2 < words.size() && lower_ascii(next) == "of" && letterless(words[w]) &&
            numeric_runs(words[w]).size() == 1 && !numeric_runs(words[w + 2]).empty() && letterless(words[w + 2])) {
            return number_in(words, w, false);
        }
    }
    // The last of a letterless "119/2".
    for (std::size_t w = 0; w < words.size(); ++w) {
        const auto runs = numeric_runs(words[w]);
        if (runs.size() >= 2 && letterless(words[w]) && runs.back().first > 0 &&
            words[w][runs.back().first - 1] == '/') {
            return number_in(words, w, true);
        }
    }
    // At either end, set apart from the line beside it.
    for (const bool from_front : {true, false}) {
        const std::size_t spans = end_number_words(words, from_front);
        if (spans == 0 || spans == words.size() || !own_block) continue;
        const std::size_t inner = from_front ? spans : words.size() - 1 - spans;
        if (number_label(words[inner])) continue;
        for (std::size_t i = 0; i < spans; ++i) {
            const std::size_t w = from_front ? i : words.size() - 1 - i;
            if (numeric_runs(words[w]).empty()) continue;
            auto number = number_in(words, w, false);
            if (!number) break;
            number->dress = spans;
            number->front = from_front;
            return number;
        }
    }
    return std::nullopt;
}

std::string sorted_key(std::vector<std::string> words) {
    std::ranges::sort(words);
    std::string key;
    for (const auto& word : words) {
        if (!key.empty()) key += ' ';
        key += word;
    }
    return key;
}

}  // namespace

std::optional<RunningKeys> running_keys(std::string_view line, std::size_t place, bool own_block) {
    if (opens_with_clause_number(line)) return std::nullopt;
    std::vector<std::string> words = words_of(line);
    RunningKeys keys{.literal = sorted_key(words), .stepped = std::nullopt, .carried = std::nullopt};
    const auto distance = [&](long value) { return fmt::format("#{}", value - static_cast<long>(place)); };
    // The whole line a page number: "3", "- 3 -", "(3)".
    if (!words.empty() && end_number_words(words, true) == words.size()) {
        for (std::size_t w = 0; w < words.size(); ++w) {
            if (auto number = number_in(words, w, false)) {
                keys.stepped = distance(number->value);
                break;
            }
        }
        return keys;
    }
    const auto number = page_number(words, own_block);
    if (!number) return keys;
    if (number->dress > 0) {
        // A number beside the line at one end: the line's words without the number's.
        const auto dress = static_cast<std::ptrdiff_t>(number->dress);
        std::vector<std::string> rest(words.begin() + (number->front ? dress : 0),
                                      words.end() - (number->front ? 0 : dress));
        keys.carried = distance(number->value);
        rest.push_back(*keys.carried);
        keys.stepped = sorted_key(std::move(rest));
        return keys;
    }
    std::string& word = words[number->word];
    word.replace(number->run.first, number->run.end - number->run.first, distance(number->value));
    keys.stepped = sorted_key(std::move(words));
    return keys;
}

}  // namespace extraction
