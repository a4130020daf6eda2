/*
 * Parses plain, well-formed JSON texts in one pass over the bytes and gives nothing for any other.
 * parse_direct builds a DirectParser for one call; run reads a single value, and value, object and
 * array call one another down the tree while sharing the cursor `at_`. Each step moves the cursor
 * past what it read or returns false, and a false travels straight up to run, which drops the
 * partial tree. An empty result does not prove the text invalid: a fraction, an exponent or a long
 * integer ends the same way.
 */
#include "direct_parse.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "utf8/utf8.h"

namespace jsonio::detail {
namespace {

// Good for one run: the cursor is not rewound, and the text must outlive the parser, which keeps
// only pointers into it.
class DirectParser {
public:
    explicit DirectParser(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

    std::optional<Value> run() {
        Value root;
        skip_white_space();
        if (!value(root, 0)) return std::nullopt;
        skip_white_space();
        // Anything left after the value refuses the text, a NUL byte too, since the end is known
        // by pointer and not by a terminator.
        if (at_ != end_) return std::nullopt;
        return root;
    }

private:
    void skip_white_space() {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
    }

    bool literal(std::string_view word) {
        // The length is compared first so that a text ending in `tru` is not read past its end.
        if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }

    // `depth`: the containers open around this value.
    bool value(Value& out, std::size_t depth) {
        if (at_ == end_) return false;
        switch (*at_) {
            // A container counts itself: the outermost gets depth 1, so 128 nested ones pass and
            // the 129th is refused.
            case '{': return object(out, depth + 1);
            case '[': return array(out, depth + 1);
            case '"': {
                std::string text;
                if (!string(text)) return false;
                out = Value::string(std::move(text));
                return true;
            }
            // `out` is set before the spelling is checked; on a mismatch the false makes run drop
            // the whole tree.
            case 't': out = Value::boolean(true); return literal("true");
            case 'f': out = Value::boolean(false); return literal("false");
            case 'n': out = Value(); return literal("null");
            // Everything else lands here too, such as a stray `]` or letter; integer refuses it
            // for having no digits.
            default: return integer(out);
        }
    }

    bool object(Value& out, std::size_t depth) {
        if (depth > max_depth) return false;
        ++at_;
        std::vector<Member> members;
        skip_white_space();
        if (at_ != end_ && *at_ == '}') {
            ++at_;
            out = Value::object(std::move(members));
            return true;
        }
        while (true) {
            if (at_ == end_ || *at_ != '"') return false;
            // The reference holds until the next emplace_back, which comes only after this member
            // is complete; nested containers grow vectors of their own. A repeated key simply adds
            // another member.
            Member& member = members.emplace_back();
            if (!string(member.key)) return false;
            skip_white_space();
            if (at_ == end_ || *at_ != ':') return false;
            ++at_;
            skip_white_space();
            if (!value(member.value, depth)) return false;
            skip_white_space();
            if (at_ == end_) return false;
            if (*at_ == '}') break;
            if (*at_ != ',') return false;
            ++at_;
            // After a comma the loop demands a key again, so `{"a":1,}` fails at the brace.
            skip_white_space();
        }
        ++at_;
        out = Value::object(std::move(members));
        return true;
    }

    bool array(Value& out, std::size_t depth) {
        if (depth > max_depth) return false;
        ++at_;
        std::vector<Value> items;
        skip_white_space();
        if (at_ != end_ && *at_ == ']') {
            ++at_;
            out = Value::array(std::move(items));
            return true;
        }
        while (true) {
            // For `[1,]` value meets the `]` and fails, so a trailing comma is refused here as
            // well.
            if (!value(items.emplace_back(), depth)) return false;
            skip_white_space();
            if (at_ == end_) return false;
            if (*at_ == ']') break;
            if (*at_ != ',') return false;
            ++at_;
            skip_white_space();
        }
        ++at_;
        out = Value::array(std::move(items));
        return true;
    }

    // Integers alone, and only those that surely fit: a fraction, an exponent or a long run
    // of digits goes to the general parser.
    bool integer(Value& out) {
        const bool negative = *at_ == '-';
        const char* digits = negative ? at_ + 1 : at_;
        const char* stop = digits;
        while (stop != end_ && *stop >= '0' && *stop <= '9') ++stop;
        const auto count = static_cast<std::size_t>(stop - digits);
        // Any 19 digits fit 64 bits unsigned (at most 9999999999999999999, below
        // 18446744073709551615) and any 18 fit signed, so the sum below cannot overflow. A
        // 19-digit negative is passed over even where it would fit. A count of zero covers a lone
        // `-`.
        if (count == 0 || count > (negative ? 18U : 19U)) return false;
        // JSON has no leading zeros: `0` and `-0` pass, `01` does not.
        if (*digits == '0' && count > 1) return false;
        if (stop != end_ && (*stop == '.' || *stop == 'e' || *stop == 'E')) return false;
        std::uint64_t n = 0;
        for (const char* d = digits; d != stop; ++d) n = n * 10 + static_cast<std::uint64_t>(*d - '0');
        out = negative ? Value::signed_integer(-static_cast<std::int64_t>(n)) : Value::unsigned_integer(n);
        at_ = stop;
        return true;
    }

    static int hex_digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Four hex digits after "\u".
    bool code_unit(std::uint32_t& unit) {
        if (end_ - at_ < 4) return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hex_digit(at_[i]);
            if (d < 0) return false;
            // Shifts in four bits a digit: `00e9` ends as 0xE9.
            unit = unit << 4 | static_cast<std::uint32_t>(d);
        }
        at_ += 4;
        return true;
    }

    // After the backslash. Surrogates count only as a high one followed by a low one.
    bool escape(std::string& out) {
        if (at_ == end_) return false;
        const char c = *at_++;
        switch (c) {
            case '"': out.push_back('"'); return true;
            case '\\': out.push_back('\\'); return true;
            case '/': out.push_back('/'); return true;
            case 'b': out.push_back('\b'); return true;
            case 'f': out.push_back('\f'); return true;
            case 'n': out.push_back('\n'); return true;
            case 'r': out.push_back('\r'); return true;
            case 't': out.push_back('\t'); return true;
            case 'u': break;
            default: return false;
        }
        std::uint32_t unit = 0;
        if (!code_unit(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t low = 0;
            if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
            at_ += 2;
            if (!code_unit(low) || low < 0xDC00 || low > 0xDFFF) return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        utf8::append(out, static_cast<char32_t>(unit));
        return true;
    }

    // One well-formed UTF-8 sequence of two to four bytes, as it stands.
    bool multibyte(std::string& out) {
        // Decodes only to check the sequence and learn its length; the bytes are copied unchanged.
        const utf8::Sequence s = utf8::decode(std::string_view(at_, static_cast<std::size_t>(end_ - at_)), 0);
        if (!s.well_formed) return false;
        out.append(at_, s.length);
        at_ += static_cast<std::ptrdiff_t>(s.length);
        return true;
    }

    // Past the bytes a string holds as they are: printable ASCII but for the quotation mark
    // and the backslash. Eight bytes at a time while eight remain.
    void skip_plain() {
        constexpr std::uint64_t ones = 0x0101010101010101ULL;
        constexpr std::uint64_t highs = 0x8080808080808080ULL;
        const auto has_zero_byte = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
        while (end_ - at_ >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, at_, sizeof word);
            // Flags the top bit of a byte that is 0x80 or more, below 0x20, a quotation mark or a
            // backslash. XOR turns a sought byte into zero: 0x22 ^ 0x22 = 0, and taking 1 from it
            // sets the top bit. A borrow may also flag a plain byte, but only above a true hit, so
            // `stop` is zero exactly when all eight are plain.
            const std::uint64_t stop = (word & highs) | ((word - ones * 0x20) & ~word & highs) |
                                       has_zero_byte(word ^ (ones * '"')) | has_zero_byte(word ^ (ones * '\\'));
            if (stop != 0) break;
            at_ += 8;
        }
        // Finds the exact byte that stopped the word loop, or covers the last seven or fewer.
        while (at_ != end_) {
            const auto c = static_cast<unsigned char>(*at_);
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
            ++at_;
        }
    }

    // From the opening quotation mark to just after the closing one.
    bool string(std::string& out) {
        ++at_;
        while (true) {
            const char* run = at_;
            skip_plain();
            // A plain run is copied in one go; it may be empty, as between two escapes.
            out.append(run, static_cast<std::size_t>(at_ - run));
            if (at_ == end_) return false;
            const auto c = static_cast<unsigned char>(*at_);
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c == '\\') {
                ++at_;
                if (!escape(out)) return false;
            } else if (c >= 0x80) {
                if (!multibyte(out)) return false;
            } else {
                return false;  // a control character
            }
        }
    }

    const char* at_;
    const char* end_;
};

}  // namespace

std::optional<Value> parse_direct(std::string_view text) { return DirectParser(text).run(); }

}  // namespace jsonio::detail
