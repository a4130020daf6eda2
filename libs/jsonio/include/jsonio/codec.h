// Typed reading and writing on top of the tree reader and the canonical writer: `Codec<T>`
// for the value forms every stored record and event shares (strings, integers with range
// checks, booleans, UUIDs, instants, lists, optionals), binding of object fields by name, and
// internally tagged objects. Failure messages follow one pattern throughout:
//   invalid type: string "abc", expected u32
//   invalid value: integer `256`, expected u8
//   missing field `text`          duplicate field `type`
//   unknown variant `Closed`, expected one of `created`, `closed`, `deleted`
// Pure functions; safe from any thread.
//
// A record type gains a form by specialising `Codec`:
//
//   template <> struct jsonio::Codec<Point> {
//       static std::expected<Point, Error> read(const Value& v) {
//           Point p;
//           QLMR_TRY_VOID(read_struct(v, "Point", {field("x", p.x), field("label", p.label)}));
//           return p;
//       }
//       static void write(Writer& w, const Point& p) {
//           w.begin_object();
//           write_field(w, "x", p.x);
//           write_field_if_set(w, "label", p.label);  // std::optional: key left out when empty
//           w.end_object();
//       }
//   };
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "datetime/instant.h"
#include "ids/uuid.h"
#include "jsonio/value.h"
#include "jsonio/writer.h"
#include "result/try.h"

namespace jsonio {

// The part of a refused input that a message quotes: the whole text up to 64 bytes, else its
// first bytes (cut at a character boundary) and "…", so that a huge input never comes back
// as a huge message.
inline constexpr std::size_t excerpt_bytes = 64;
[[nodiscard]] std::string excerpt(std::string_view text);

// What a message says was found: string "abc", integer `5`, floating point `1.5`,
// boolean `true`, null, map, sequence. Strings and numbers are quoted as their excerpt.
[[nodiscard]] std::string describe(const Value& found);

[[nodiscard]] Error invalid_type(const Value& found, std::string_view expected);
[[nodiscard]] Error invalid_value(const Value& found, std::string_view expected);
[[nodiscard]] Error missing_field(std::string_view name);
[[nodiscard]] Error duplicate_field(std::string_view name);
// One accepted text is named alone, two joined by "or", more after "one of".
[[nodiscard]] Error unknown_variant(std::string_view found, std::span<const std::string_view> expected);

template <class T>
struct Codec;  // static std::expected<T, Error> read(const Value&);
               // static void write(Writer&, const T&);

template <class T>
concept Readable = requires(const Value& v) {
    { Codec<T>::read(v) } -> std::same_as<std::expected<T, Error>>;
};

template <class T>
concept Writable = requires(Writer& w, const T& value) {
    Codec<T>::write(w, value);
};

template <>
struct Codec<std::string> {
    [[nodiscard]] static std::expected<std::string, Error> read(const Value& v);  // "a string"
    static void write(Writer& w, const std::string& s) { w.string(s); }
};

template <>
struct Codec<bool> {
    [[nodiscard]] static std::expected<bool, Error> read(const Value& v);  // "a boolean"
    static void write(Writer& w, bool b) { w.boolean(b); }
};

// Only the 36-character hyphenated form, either letter case; written in lower case.
template <>
struct Codec<ids::Uuid> {
    [[nodiscard]] static std::expected<ids::Uuid, Error> read(const Value& v);  // "a formatted UUID string"
    static void write(Writer& w, const ids::Uuid& id) { w.uuid(id); }
};

// Any RFC 3339 offset, held in UTC; written with "Z".
template <>
struct Codec<datetime::Instant> {
    [[nodiscard]] static std::expected<datetime::Instant, Error> read(const Value& v);
    static void write(Writer& w, datetime::Instant at) { w.instant(at); }
};

// Integers: no fraction or exponent; out of the type's range is an invalid value.
[[nodiscard]] std::expected<std::uint64_t, Error> read_unsigned(const Value& v, std::uint64_t max,
                                                                std::string_view expected);
[[nodiscard]] std::expected<std::int64_t, Error> read_signed(const Value& v, std::string_view expected);

template <class U>
requires std::same_as<U, std::uint8_t> || std::same_as<U, std::uint32_t> || std::same_as<U, std::uint64_t>
struct Codec<U> {
    static constexpr std::string_view expectation = std::same_as<U, std::uint8_t>    ? "u8"
                                                    : std::same_as<U, std::uint32_t> ? "u32"
                                                                                     : "u64";
    [[nodiscard]] static std::expected<U, Error> read(const Value& v) {
        QLMR_TRY(n, read_unsigned(v, std::numeric_limits<U>::max(), expectation));
        return static_cast<U>(n);
    }
    static void write(Writer& w, U n) { w.unsigned_integer(n); }
};

template <>
struct Codec<std::int64_t> {
    [[nodiscard]] static std::expected<std::int64_t, Error> read(const Value& v) { return read_signed(v, "i64"); }
    static void write(Writer& w, std::int64_t n) { w.signed_integer(n); }
};

template <Readable T>
struct Codec<std::vector<T>> {
    [[nodiscard]] static std::expected<std::vector<T>, Error> read(const Value& v) {
        if (v.kind() != Value::Kind::Array) return std::unexpected(invalid_type(v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.items().size());
        for (const Value& item : v.items()) {
            QLMR_TRY(element, Codec<T>::read(item));
            out.push_back(std::move(element));
        }
        return out;
    }
    static void write(Writer& w, const std::vector<T>& items) requires Writable<T> {
        w.begin_array();
        for (const T& item : items) Codec<T>::write(w, item);
        w.end_array();
    }
};

// null is "no value", both ways.
template <Readable T>
struct Codec<std::optional<T>> {
    [[nodiscard]] static std::expected<std::optional<T>, Error> read(const Value& v) {
        if (v.is_null()) return std::optional<T>();
        QLMR_TRY(value, Codec<T>::read(v));
        return std::optional<T>(std::move(value));
    }
    static void write(Writer& w, const std::optional<T>& value) requires Writable<T> {
        if (value) {
            Codec<T>::write(w, *value);
        } else {
            w.null();
        }
    }
};

template <Writable T>
void write_value(Writer& w, const T& value) {
    Codec<T>::write(w, value);
}

template <Writable T>
void write_field(Writer& w, std::string_view key, const T& value) {
    w.key(key);
    Codec<T>::write(w, value);
}

// For forms that leave an empty optional's key out instead of writing null.
template <Writable T>
void write_field_if_set(Writer& w, std::string_view key, const std::optional<T>& value) {
    if (value) write_field(w, key, *value);
}

template <Writable T>
[[nodiscard]] std::string write_json(const T& value) {
    Writer w;
    Codec<T>::write(w, value);
    return w.take();
}

template <Readable T>
[[nodiscard]] std::expected<T, Error> read_json(std::string_view text) {
    QLMR_TRY(value, parse(text));
    return Codec<T>::read(value);
}

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

// One named field of an object, bound to where its value goes. A `std::optional` target makes
// the field optional: absent or null leaves it empty; any other target makes it required.
class FieldSlot {
public:
    template <Readable T>
    FieldSlot(std::string_view name, T& target)
        : name_(name), optional_(is_optional<T>), target_(&target), read_(&read_into<T>) {}

    [[nodiscard]] std::string_view name() const { return name_; }
    [[nodiscard]] bool optional() const { return optional_; }
    [[nodiscard]] std::expected<void, Error> read(const Value& v) const { return read_(v, target_); }

private:
    template <class T>
    [[nodiscard]] static std::expected<void, Error> read_into(const Value& v, void* target) {
        QLMR_TRY(value, Codec<T>::read(v));
        *static_cast<T*>(target) = std::move(value);
        return {};
    }

    std::string_view name_;
    bool optional_;
    void* target_;
    std::expected<void, Error> (*read_)(const Value&, void*);
};

template <Readable T>
[[nodiscard]] FieldSlot field(std::string_view name, T& target) {
    return FieldSlot(name, target);
}

// Reads the entries of an object in text order into the slots: unknown keys are skipped, a
// slot's key given twice is a duplicate field, then required slots left unfilled are missing
// (named in slot order). The first failure wins. `object` must be an object.
[[nodiscard]] std::expected<void, Error> read_fields(const Value& object, std::span<const FieldSlot> slots);
[[nodiscard]] std::expected<void, Error> read_fields(const Value& object, std::initializer_list<FieldSlot> slots);

// read_fields, after refusing anything but an object with "expected struct {name}".
[[nodiscard]] std::expected<void, Error> read_struct(const Value& value, std::string_view name,
                                                     std::initializer_list<FieldSlot> slots);

// The variant of an internally tagged object: the position in `tags` of the string under
// `tag_key`. The key may stand anywhere but only once. A non-object fails with
// "expected internally tagged enum {enum_name}". The variant's fields are then read from the
// same object, where the tag is just a key no field bears.
[[nodiscard]] std::expected<std::size_t, Error> read_tag(const Value& value, std::string_view tag_key,
                                                         std::string_view enum_name,
                                                         std::span<const std::string_view> tags);

}  // namespace jsonio
