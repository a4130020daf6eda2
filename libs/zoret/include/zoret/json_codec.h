// How the event store writes and reads the `data` and `metadata` of an event: a type is
// storable when `JsonCodec<T>` is specialised for it. `read` must refuse any text after the
// value other than white space.
#pragma once

#include <concepts>
#include <expected>
#include <string>
#include <string_view>

namespace zoret {

template <class T>
struct JsonCodec;  // static std::expected<std::string, std::string> write(const T&);
                   // static std::expected<T, std::string> read(std::string_view);

template <class T>
concept JsonStorable = requires(const T& value, std::string_view text) {
    { JsonCodec<T>::write(value) } -> std::same_as<std::expected<std::string, std::string>>;
    { JsonCodec<T>::read(text) } -> std::same_as<std::expected<T, std::string>>;
};

// The metadata of this system's events: a record without fields, whose JSON is null.
struct EmptyMetadata {
    friend constexpr bool operator==(EmptyMetadata, EmptyMetadata) { return true; }
};

template <>
struct JsonCodec<EmptyMetadata> {
    static std::expected<std::string, std::string> write(const EmptyMetadata&) { return "null"; }
    static std::expected<EmptyMetadata, std::string> read(std::string_view text);
};

}  // namespace zoret
