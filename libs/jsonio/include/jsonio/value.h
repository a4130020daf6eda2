// The strict JSON reader: one JSON text becomes a small tree that keeps what the stored forms
// depend on and a general-purpose tree throws away: object entries in their order, keys given
// twice, and whether a number was written as an integer or with a fraction or exponent.
// Anyone may call it; values are plain and parsing keeps no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace jsonio {

// Why a JSON text or value could not be read: one message, lower case, no final full stop.
struct Error {
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
};

[[nodiscard]] inline const std::string& message(const Error& error) { return error.message; }

struct Member;

class Value {
public:
    // `Signed` holds what the text wrote with a minus sign, `Unsigned` the other integers.
    // `Float` is a number with a fraction or an exponent, or an integer too large for 64 bits.
    enum class Kind { Null, Boolean, Unsigned, Signed, Float, String, Array, Object };

    Value() = default;  // null

    [[nodiscard]] static Value boolean(bool b);
    [[nodiscard]] static Value unsigned_integer(std::uint64_t n);
    [[nodiscard]] static Value signed_integer(std::int64_t n);
    // `literal` is the number as written; messages quote it rather than a re-rendered double.
    [[nodiscard]] static Value floating(double d, std::string literal);
    [[nodiscard]] static Value string(std::string s);
    [[nodiscard]] static Value array(std::vector<Value> items);
    [[nodiscard]] static Value object(std::vector<Member> members);

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] bool is_null() const { return kind_ == Kind::Null; }
    [[nodiscard]] bool is_object() const { return kind_ == Kind::Object; }

    // Each accessor is valid only for its kind.
    [[nodiscard]] bool as_bool() const { return boolean_; }
    [[nodiscard]] std::uint64_t as_unsigned() const { return unsigned_; }
    [[nodiscard]] std::int64_t as_signed() const { return signed_; }
    [[nodiscard]] double as_double() const { return double_; }
    // A string's content, or a float's literal.
    [[nodiscard]] const std::string& text() const { return text_; }
    [[nodiscard]] const std::vector<Value>& items() const { return items_; }
    [[nodiscard]] const std::vector<Member>& members() const { return members_; }

    // A `Float` written without fraction or exponent: an integer beyond the 64-bit range.
    [[nodiscard]] bool is_big_integer() const;

    friend bool operator==(const Value&, const Value&);

private:
    Kind kind_ = Kind::Null;
    bool boolean_ = false;
    std::uint64_t unsigned_ = 0;
    std::int64_t signed_ = 0;
    double double_ = 0;
    std::string text_;
    std::vector<Value> items_;
    std::vector<Member> members_;
};

// One object entry, in text order; a key given twice yields two members.
struct Member {
    std::string key;
    Value value;
    friend bool operator==(const Member&, const Member&) = default;
};

// An object's member under `key`: the first or the last when the key is given twice (a map
// built from the text would hold the last). None for a missing key or a value that is no
// object.
[[nodiscard]] const Value* first_member(const Value& object, std::string_view key);
[[nodiscard]] const Value* last_member(const Value& object, std::string_view key);
// The last member under `key` when it is a string.
[[nodiscard]] const std::string* last_string_member(const Value& object, std::string_view key);

// Containers nest at most this deep; deeper texts are refused rather than risk the stack.
inline constexpr std::size_t max_depth = 128;

// Exactly one JSON value, white space around it allowed. Refuses anything after the value
// (a NUL byte too), a leading byte order mark and invalid UTF-8; a syntax error names the line
// and column where it was found.
[[nodiscard]] std::expected<Value, Error> parse(std::string_view text);

}  // namespace jsonio
