// The stored JSON form shared by every aggregate's event enumeration, and the envelope an
// event travels in to the append. An event is one compact object: "type" first, holding the
// variant's tag (its name with a lower-case first letter), then every field under its
// snake_case name in declared order, an empty optional written as null. Reading finds "type"
// anywhere (once), skips unknown keys, refuses a field given twice, and treats a missing
// optional like null. Pure; safe from any thread.
//
// An enumeration is declared once and is then storable by the event store:
//
//   struct MatterClosed {
//       static constexpr std::string_view tag = "closed";
//       datetime::Instant closed_at;
//       std::optional<std::string> note;
//       static constexpr auto fields() {
//           return std::tuple{event_field("closed_at", &MatterClosed::closed_at),
//                             event_field("note", &MatterClosed::note)};
//       }
//   };
//   struct MatterDeleted {
//       static constexpr std::string_view tag = "deleted";  // no fields: {"type":"deleted"}
//   };
//   using MatterEvent = EventEnum<"MatterEvent", MatterClosed, MatterDeleted>;
//
//   MatterEvent e = MatterDeleted{};
//   std::string text = jsonio::write_json(e);                 // {"type":"deleted"}
//   auto back = jsonio::read_json<MatterEvent>(text);
//   auto stored = wrap_event("matter", ids::Uuid::new_v4(), std::nullopt, std::nullopt, e);
//
// Field types are anything with a `jsonio::Codec`: texts, integers, UUIDs, instants, value
// set members, records, lists and optionals of these.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "ids/uuid.h"
#include "jsonio/codec.h"
#include "result/try.h"
#include "zoret/event.h"
#include "zoret/json_codec.h"

namespace domain {

// A field of an event variant: its stored name and the member that holds it.
template <class Owner, class T>
struct EventField {
    std::string_view name;
    T Owner::*member;
};

template <class Owner, class T>
[[nodiscard]] constexpr EventField<Owner, T> event_field(std::string_view name, T Owner::*member) {
    return {name, member};
}

// A variant names its tag; its fields, when it has any, come from a static `fields()`.
template <class V>
concept EventVariant = std::default_initializable<V> && requires {
    { V::tag } -> std::convertible_to<std::string_view>;
};

// The name of an enumeration as a template argument ("MatterEvent").
template <std::size_t N>
struct EnumName {
    char chars[N]{};
    constexpr EnumName(const char (&name)[N]) { std::copy_n(name, N, chars); }
    [[nodiscard]] constexpr std::string_view view() const { return {chars, N - 1}; }
};

namespace detail {

template <std::size_t N>
constexpr bool distinct(const std::array<std::string_view, N>& texts) {
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = i + 1; j < N; ++j) {
            if (texts[i] == texts[j]) return false;
        }
    }
    return true;
}

}  // namespace detail

// An event enumeration: a std::variant of its variants, in declared order, that also knows
// its name (for messages) and its tags.
template <EnumName Name, EventVariant... Vs>
struct EventEnum : std::variant<Vs...> {
    using Variant = std::variant<Vs...>;
    using Variant::Variant;

    static constexpr std::string_view name = Name.view();
    static constexpr std::array<std::string_view, sizeof...(Vs)> tags = {std::string_view(Vs::tag)...};

    [[nodiscard]] constexpr const Variant& as_variant() const { return *this; }
    [[nodiscard]] constexpr std::string_view tag() const { return tags[this->index()]; }

    static_assert(sizeof...(Vs) > 0, "an event enumeration has at least one variant");
    static_assert(detail::distinct(tags), "two variants share a tag");
};

template <class E>
concept EventEnumeration = requires {
    typename E::Variant;
    { E::name } -> std::convertible_to<std::string_view>;
    E::tags;
}
&&std::derived_from<E, typename E::Variant>;

namespace detail {

template <class V>
constexpr auto fields_of() {
    if constexpr (requires { V::fields(); }) {
        return V::fields();
    } else {
        return std::tuple<>{};
    }
}

template <class E, class V>
std::expected<E, jsonio::Error> read_variant(const jsonio::Value& object) {
    V event{};
    QLMR_TRY_VOID(std::apply(
        [&](const auto&... f) {
            const std::array<jsonio::FieldSlot, sizeof...(f)> slots{jsonio::FieldSlot(f.name, event.*(f.member))...};
            return jsonio::read_fields(object, std::span<const jsonio::FieldSlot>(slots));
        },
        fields_of<V>()));
    return E(std::move(event));
}

template <class E, class Variant>
struct VariantReaders;

template <class E, class... Vs>
struct VariantReaders<E, std::variant<Vs...>> {
    using Reader = std::expected<E, jsonio::Error> (*)(const jsonio::Value&);
    static constexpr std::array<Reader, sizeof...(Vs)> readers = {&read_variant<E, Vs>...};
};

}  // namespace detail

template <EventEnumeration E>
void write_event(jsonio::Writer& w, const E& event) {
    std::visit(
        [&](const auto& alternative) {
            using V = std::decay_t<decltype(alternative)>;
            w.begin_object();
            w.key("type");
            w.string(V::tag);
            std::apply([&](const auto&... f) { (jsonio::write_field(w, f.name, alternative.*(f.member)), ...); },
                       detail::fields_of<V>());
            w.end_object();
        },
        event.as_variant());
}

template <EventEnumeration E>
[[nodiscard]] std::expected<E, jsonio::Error> read_event(const jsonio::Value& value) {
    QLMR_TRY(tag, jsonio::read_tag(value, "type", E::name, E::tags));
    return detail::VariantReaders<E, typename E::Variant>::readers[tag](value);
}

// The envelope of one decided event: `name` is the aggregate type text ("matter"); the store
// adds stream, version and time. No metadata.
template <class E>
[[nodiscard]] zoret::NewEvent<E> wrap_event(std::string_view name, ids::Uuid id,
                                            std::optional<ids::Uuid> correlation_id,
                                            std::optional<ids::Uuid> causation_id, E event) {
    return zoret::NewEvent<E>{id, std::string(name), std::move(event), correlation_id, causation_id, std::nullopt};
}

// The stream of one aggregate instance: its type text, a hyphen and the lower-case id.
[[nodiscard]] inline std::string stream_id(std::string_view aggregate_type, const ids::Uuid& id) {
    std::string out(aggregate_type);
    out.push_back('-');
    out.append(id.to_string());
    return out;
}

}  // namespace domain

template <domain::EventEnumeration E>
struct jsonio::Codec<E> {
    [[nodiscard]] static std::expected<E, jsonio::Error> read(const jsonio::Value& v) {
        return domain::read_event<E>(v);
    }
    static void write(jsonio::Writer& w, const E& event) { domain::write_event(w, event); }
};

// What the event store calls for the `data` column.
template <domain::EventEnumeration E>
struct zoret::JsonCodec<E> {
    [[nodiscard]] static std::expected<std::string, std::string> write(const E& event) {
        return jsonio::write_json(event);
    }
    [[nodiscard]] static std::expected<E, std::string> read(std::string_view text) {
        QLMR_TRY_MESSAGE(event, jsonio::read_json<E>(text));
        return event;
    }
};
