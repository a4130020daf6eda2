// The read-side records that reach the user interface in more than one way (a query's JSON
// result and a UI event's payload): one chat turn, and the one JSON form of a chat turn, a
// draft section's content, a table cell and a citation's verification. Section contents and
// cells are the domain's own records; only the chat turn is defined here.
//
// Callers: the row decoders and queries (records), the query commands and the UI bridge
// (writers and copies). Plain values and pure functions; safe from any thread.
//
//   jsonio::Writer w;
//   write_tabular_cell(w, cell);   // {"rowDocumentId":…,"columnId":…,"state":"done",…}
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "datetime/instant.h"
#include "domain/common/records.h"
#include "domain/common/value_sets.h"
#include "domain/drafting/section_content.h"
#include "domain/tabular/records.h"
#include "ids/uuid.h"
#include "jsonio/writer.h"

namespace infra::repository {

// One chat turn as the read model holds it. An empty optional text is a present value.
struct ChatMessage {
    ids::Uuid id;
    ids::Uuid matter_id;
    domain::ChatRole role = domain::ChatRole::User;
    std::string content;
    domain::ChatStatus status = domain::ChatStatus::Completed;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> error;
    std::vector<domain::VerifiedCitation> citations;
    datetime::Instant created_at;
    std::optional<std::string> notice = {};  // a completed answer that is not whole says so here
    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

// Each writes one compact object; an absent optional leaves its key out. The writer cannot
// fail, so neither can these.
void write_section_content(jsonio::Writer& w, const domain::drafting::SectionContent& content);
void write_tabular_cell(jsonio::Writer& w, const domain::tabular::TabularCell& cell);
void write_chat_message(jsonio::Writer& w, const ChatMessage& message);

// The key "message" and then the turn, inside an object the caller has opened.
void write_message_field(jsonio::Writer& w, const ChatMessage& message);

// `key` and then the verification's text, inside an object the caller has opened.
void write_citation_verification(jsonio::Writer& w, std::string_view key, domain::CitationVerification verification);

// Deep copies that share no storage with their source. The list copy reserves exactly the
// source's length.
[[nodiscard]] std::unique_ptr<ChatMessage> clone_chat_message(const ChatMessage& message);
[[nodiscard]] std::vector<domain::VerifiedCitation> clone_verified_citations(
    std::span<const domain::VerifiedCitation> citations);
[[nodiscard]] domain::VerifiedCitation clone_verified_citation(const domain::VerifiedCitation& citation);

}  // namespace infra::repository
