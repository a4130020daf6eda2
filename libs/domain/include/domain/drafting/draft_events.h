// The events of a draft stream ("draft-" and the draft id) with their stored JSON form, and
// the section record they carry. Every row of the stream has "draft" as its name; the "type"
// key tells the variants apart. Plain values; safe from any thread.
//
//   DraftEvent e = SectionStarted{section_id};
//   jsonio::write_json(e);  // {"type":"sectionStarted","section_id":"…"}
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "datetime/instant.h"
#include "domain/common/event_encoding.h"
#include "ids/uuid.h"
#include "jsonio/codec.h"
#include "zoret/event.h"

namespace domain::drafting {

inline constexpr std::string_view draft_aggregate_type = "draft";

// Sections form one flat list ordered by when they were added: no level, parent or position.
struct DraftSection {
    ids::Uuid id;
    std::string title;
    std::string brief;
    friend bool operator==(const DraftSection&, const DraftSection&) = default;
};

}  // namespace domain::drafting

// {"id":…,"title":…,"brief":…}. A missing "brief" reads as empty text; a null one is refused
// like any other non-string.
template <>
struct jsonio::Codec<domain::drafting::DraftSection> {
    [[nodiscard]] static std::expected<domain::drafting::DraftSection, Error> read(const Value& v);
    static void write(Writer& w, const domain::drafting::DraftSection& section);
};

namespace domain::drafting {

struct Created {
    static constexpr std::string_view tag = "created";
    ids::Uuid matter_id;
    std::string title;
    static constexpr auto fields() {
        return std::tuple{event_field("matter_id", &Created::matter_id), event_field("title", &Created::title)};
    }
    friend bool operator==(const Created&, const Created&) = default;
};

// A blank brief clears the draft's brief.
struct BriefSet {
    static constexpr std::string_view tag = "briefSet";
    std::string brief;
    static constexpr auto fields() { return std::tuple{event_field("brief", &BriefSet::brief)}; }
    friend bool operator==(const BriefSet&, const BriefSet&) = default;
};

struct SectionAdded {
    static constexpr std::string_view tag = "sectionAdded";
    DraftSection section;
    static constexpr auto fields() { return std::tuple{event_field("section", &SectionAdded::section)}; }
    friend bool operator==(const SectionAdded&, const SectionAdded&) = default;
};

struct SectionRemoved {
    static constexpr std::string_view tag = "sectionRemoved";
    ids::Uuid section_id;
    static constexpr auto fields() { return std::tuple{event_field("section_id", &SectionRemoved::section_id)}; }
    friend bool operator==(const SectionRemoved&, const SectionRemoved&) = default;
};

// A new title or brief. The section's text and its edited mark stay when `keeps_text` is
// true, as every edit now records; an edit recorded without it made the section pending
// again, and is read back that way so the draft stays as it was shown.
struct SectionEdited {
    static constexpr std::string_view tag = "sectionEdited";
    ids::Uuid section_id;
    std::string title;
    std::string brief;
    std::optional<bool> keeps_text = {};
    static constexpr auto fields() {
        return std::tuple{event_field("section_id", &SectionEdited::section_id),
                          event_field("title", &SectionEdited::title), event_field("brief", &SectionEdited::brief),
                          event_field("keeps_text", &SectionEdited::keeps_text)};
    }
    friend bool operator==(const SectionEdited&, const SectionEdited&) = default;
};

struct SectionStarted {
    static constexpr std::string_view tag = "sectionStarted";
    ids::Uuid section_id;
    static constexpr auto fields() { return std::tuple{event_field("section_id", &SectionStarted::section_id)}; }
    friend bool operator==(const SectionStarted&, const SectionStarted&) = default;
};

struct SectionDrafted {
    static constexpr std::string_view tag = "sectionDrafted";
    ids::Uuid section_id;
    std::string text;
    static constexpr auto fields() {
        return std::tuple{event_field("section_id", &SectionDrafted::section_id),
                          event_field("text", &SectionDrafted::text)};
    }
    friend bool operator==(const SectionDrafted&, const SectionDrafted&) = default;
};

struct SectionTextEdited {
    static constexpr std::string_view tag = "sectionTextEdited";
    ids::Uuid section_id;
    std::string text;
    datetime::Instant edited_at;
    static constexpr auto fields() {
        return std::tuple{event_field("section_id", &SectionTextEdited::section_id),
                          event_field("text", &SectionTextEdited::text),
                          event_field("edited_at", &SectionTextEdited::edited_at)};
    }
    friend bool operator==(const SectionTextEdited&, const SectionTextEdited&) = default;
};

struct SectionFailed {
    static constexpr std::string_view tag = "sectionFailed";
    ids::Uuid section_id;
    std::string error;
    static constexpr auto fields() {
        return std::tuple{event_field("section_id", &SectionFailed::section_id),
                          event_field("error", &SectionFailed::error)};
    }
    friend bool operator==(const SectionFailed&, const SectionFailed&) = default;
};

// The documents the draft's runs draw on, replacing any earlier choice; order and repeats are
// kept as given. A stream without one draws on every document read from a text layer.
struct DocumentsChosen {
    static constexpr std::string_view tag = "documentsChosen";
    std::vector<ids::Uuid> document_ids;
    static constexpr auto fields() { return std::tuple{event_field("document_ids", &DocumentsChosen::document_ids)}; }
    friend bool operator==(const DocumentsChosen&, const DocumentsChosen&) = default;
};

struct Deleted {
    static constexpr std::string_view tag = "deleted";
    datetime::Instant deleted_at;
    static constexpr auto fields() { return std::tuple{event_field("deleted_at", &Deleted::deleted_at)}; }
    friend bool operator==(const Deleted&, const Deleted&) = default;
};

using DraftEvent =
    EventEnum<"DraftEvent", Created, BriefSet, SectionAdded, SectionRemoved, SectionEdited, SectionStarted,
              SectionDrafted, SectionTextEdited, SectionFailed, Deleted, DocumentsChosen>;

// "draft-" and the lower-case hyphenated draft id.
[[nodiscard]] std::string draft_stream_id(const ids::Uuid& draft_id);

// The envelope for the append: name "draft", no metadata.
[[nodiscard]] zoret::NewEvent<DraftEvent> wrap_draft_event(ids::Uuid event_id, std::optional<ids::Uuid> correlation_id,
                                                           std::optional<ids::Uuid> causation_id, DraftEvent event);

}  // namespace domain::drafting
