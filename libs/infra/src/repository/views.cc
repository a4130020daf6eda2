/*
 * Writes repository records as JSON with camelCase keys, and makes independent copies of messages
 * and citations. Functions that write a whole object need the writer to stand where a value may
 * go; write_citation_verification and write_message_field add a key to an object the caller has
 * already opened. Optional fields that are unset are left out rather than written as null, so
 * readers must treat a missing key as absence.
 */
#include "infra/repository/views.h"

#include "jsonio/codec.h"

namespace infra::repository {

// Keys are written in a fixed order, so equal contents give the same text.
void write_section_content(jsonio::Writer& w, const domain::drafting::SectionContent& content) {
    w.begin_object();
    jsonio::write_field(w, "sectionId", content.section_id);
    jsonio::write_field(w, "state", content.state);
    jsonio::write_field_if_set(w, "text", content.text);
    jsonio::write_field_if_set(w, "error", content.error);
    // Left out unless set, like the optional keys: a drafted section reads as before.
    if (content.edited) jsonio::write_field(w, "edited", true);
    w.end_object();
}

void write_tabular_cell(jsonio::Writer& w, const domain::tabular::TabularCell& cell) {
    w.begin_object();
    jsonio::write_field(w, "rowDocumentId", cell.row_document_id);
    jsonio::write_field(w, "columnId", cell.column_id);
    jsonio::write_field(w, "state", cell.state);
    jsonio::write_field_if_set(w, "value", cell.value);
    jsonio::write_field_if_set(w, "citation", cell.citation);
    jsonio::write_field_if_set(w, "error", cell.error);
    w.end_object();
}

// The caller picks the key and must have an object open, since this writes one field and no
// braces.
void write_citation_verification(jsonio::Writer& w, std::string_view key, domain::CitationVerification verification) {
    jsonio::write_field(w, key, verification);
}

void write_chat_message(jsonio::Writer& w, const ChatMessage& message) {
    w.begin_object();
    jsonio::write_field(w, "id", message.id);
    jsonio::write_field(w, "matterId", message.matter_id);
    jsonio::write_field(w, "role", message.role);
    jsonio::write_field(w, "content", message.content);
    jsonio::write_field(w, "status", message.status);
    jsonio::write_field_if_set(w, "provider", message.provider);
    jsonio::write_field_if_set(w, "model", message.model);
    jsonio::write_field_if_set(w, "error", message.error);
    jsonio::write_field_if_set(w, "notice", message.notice);
    // Written even when there are no citations, as an empty array, so a reader finds this key in
    // every message, unlike the optional ones above.
    w.key("citations");
    w.begin_array();
    // With what the check found beside its verification: the words an elision left out, a
    // quote too short to check.
    for (const auto& verified : message.citations) jsonio::Codec<domain::VerifiedCitation>::write(w, verified);
    w.end_array();
    jsonio::write_field(w, "createdAt", message.created_at);
    w.end_object();
}

// Nests the message under its key in the caller's open object; the caller still has to close that
// object.
void write_message_field(jsonio::Writer& w, const ChatMessage& message) {
    w.key("message");
    write_chat_message(w, message);
}

domain::VerifiedCitation clone_verified_citation(const domain::VerifiedCitation& citation) { return citation; }

// The span is only read during the call. The result owns its copies, in the same order, and an
// empty span gives an empty vector.
std::vector<domain::VerifiedCitation> clone_verified_citations(std::span<const domain::VerifiedCitation> citations) {
    std::vector<domain::VerifiedCitation> out;
    out.reserve(citations.size());
    for (const auto& c : citations) out.push_back(clone_verified_citation(c));
    return out;
}

// The caller owns the copy, which does not change when the original does.
std::unique_ptr<ChatMessage> clone_chat_message(const ChatMessage& message) {
    // The member-wise copy duplicates every text and sizes the citation list exactly.
    return std::make_unique<ChatMessage>(message);
}

}  // namespace infra::repository
