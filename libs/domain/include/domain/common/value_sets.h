// The closed sets of values that run through events, records, read-model columns and command
// arguments. A member is always stored and exchanged as its fixed text, never as a number;
// its enumerator's value is its position. Reading compares texts exactly (case and spaces
// count), and every reader in the system goes through `from_text` so all accept the same.
// Pure; safe from any thread.
//
//   to_text(MatterStatus::OnHold)              // "on-hold"
//   from_text<ModelTier>("byok")               // ModelTier::DesktopByok
//   jsonio::read_json<ColumnFormat>("\"yesNo\"")  // as a JSON string
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <type_traits>

#include "jsonio/codec.h"

namespace domain {

enum class MatterStatus : std::uint8_t { Active, Diligence, Drafting, Review, OnHold, Closed };

enum class Jurisdiction : std::uint8_t {
    In,
    GbEw,
    GbSct,
    GbNir,
    Ie,
    UsDe,
    UsNy,
    Sg,
    Hk,
    AeDifc,
    AeAdgm,
    Mu,
    Ky,
    Vg,
    Bm,
    Je,
    Gg,
    Au,
    Nz,
    CaOn,
    My,
    Za,
};

// Of one table cell or one draft section in a run.
enum class RunState : std::uint8_t { Pending, Generating, Done, Error };

enum class ChatRole : std::uint8_t { User, Assistant };

enum class ChatStatus : std::uint8_t { Completed, Failed, Cancelled };

enum class DocumentKind : std::uint8_t { Pdf, Docx };

enum class ColumnFormat : std::uint8_t { Text, YesNo, Date, Currency };

enum class ModelTier : std::uint8_t { DesktopByok, ServerManagedSingle, ServerManagedTeam };

enum class ModelRole : std::uint8_t { Conversation, Extraction, Drafting, Reading, Analysis, Review };

enum class CorpusMode : std::uint8_t { QuillmereCorpus, BringYourOwn, None };

enum class CitationVerification : std::uint8_t { Verified, VerifiedFromOcr, NotFound, Pending };

// `texts`: the written text of each member, by position. A set whose reader accepts more than
// it writes lists every accepted text in `accepted`, in the order a failure names them, with
// the member each one reads as in `accepted_as`.
template <class E>
struct ValueSet;

template <>
struct ValueSet<MatterStatus> {
    static constexpr std::array<std::string_view, 6> texts = {"active", "diligence", "drafting",
                                                              "review", "on-hold",   "closed"};
};

template <>
struct ValueSet<Jurisdiction> {
    static constexpr std::array<std::string_view, 22> texts = {
        "IN", "GB-EW", "GB-SCT", "GB-NIR", "IE", "US-DE", "US-NY", "SG", "HK",    "AE-DIFC", "AE-ADGM",
        "MU", "KY",    "VG",     "BM",     "JE", "GG",    "AU",    "NZ", "CA-ON", "MY",      "ZA",
    };
};

template <>
struct ValueSet<RunState> {
    static constexpr std::array<std::string_view, 4> texts = {"pending", "generating", "done", "error"};
};

template <>
struct ValueSet<ChatRole> {
    static constexpr std::array<std::string_view, 2> texts = {"user", "assistant"};
};

template <>
struct ValueSet<ChatStatus> {
    static constexpr std::array<std::string_view, 3> texts = {"completed", "failed", "cancelled"};
};

template <>
struct ValueSet<DocumentKind> {
    static constexpr std::array<std::string_view, 2> texts = {"pdf", "docx"};
};

template <>
struct ValueSet<ColumnFormat> {
    static constexpr std::array<std::string_view, 4> texts = {"text", "yesNo", "date", "currency"};
};

// The short forms are still read from older data; they are never written.
template <>
struct ValueSet<ModelTier> {
    static constexpr std::array<std::string_view, 3> texts = {"desktopByok", "serverManagedSingle",
                                                              "serverManagedTeam"};
    static constexpr std::array<std::string_view, 6> accepted = {
        "byok", "desktopByok", "online", "serverManagedSingle", "hosted", "serverManagedTeam"};
    static constexpr std::array<ModelTier, 6> accepted_as = {
        ModelTier::DesktopByok,         ModelTier::DesktopByok,       ModelTier::ServerManagedSingle,
        ModelTier::ServerManagedSingle, ModelTier::ServerManagedTeam, ModelTier::ServerManagedTeam};
};

template <>
struct ValueSet<ModelRole> {
    static constexpr std::array<std::string_view, 6> texts = {"conversation", "extraction", "drafting",
                                                              "reading",      "analysis",   "review"};
};

template <>
struct ValueSet<CorpusMode> {
    static constexpr std::array<std::string_view, 3> texts = {"quillmereCorpus", "bringYourOwn", "none"};
};

template <>
struct ValueSet<CitationVerification> {
    static constexpr std::array<std::string_view, 4> texts = {"verified", "verified-from-ocr", "not-found", "pending"};
};

template <class E>
concept ValueSetMember = std::is_enum_v<E> && requires {
    ValueSet<E>::texts;
};

// Every member, in position order.
template <ValueSetMember E>
[[nodiscard]] constexpr auto all_members() {
    std::array<E, ValueSet<E>::texts.size()> members{};
    for (std::size_t i = 0; i < members.size(); ++i) members[i] = static_cast<E>(i);
    return members;
}

template <ValueSetMember E>
[[nodiscard]] constexpr std::string_view to_text(E member) {
    return ValueSet<E>::texts[static_cast<std::size_t>(member)];
}

// Fails with "unknown variant `{text}`, expected one of ..." listing the accepted texts.
template <ValueSetMember E>
[[nodiscard]] std::expected<E, jsonio::Error> from_text(std::string_view text) {
    using Set = ValueSet<E>;
    if constexpr (requires { Set::accepted; }) {
        for (std::size_t i = 0; i < Set::accepted.size(); ++i) {
            if (Set::accepted[i] == text) return Set::accepted_as[i];
        }
        return std::unexpected(jsonio::unknown_variant(text, Set::accepted));
    } else {
        for (std::size_t i = 0; i < Set::texts.size(); ++i) {
            if (Set::texts[i] == text) return static_cast<E>(i);
        }
        return std::unexpected(jsonio::unknown_variant(text, Set::texts));
    }
}

}  // namespace domain

// In JSON a member is its text as a JSON string.
template <domain::ValueSetMember E>
struct jsonio::Codec<E> {
    [[nodiscard]] static std::expected<E, jsonio::Error> read(const jsonio::Value& v) {
        if (v.kind() != jsonio::Value::Kind::String) return std::unexpected(jsonio::invalid_type(v, "a string"));
        return domain::from_text<E>(v.text());
    }
    static void write(jsonio::Writer& w, E member) { w.string(domain::to_text(member)); }
};
