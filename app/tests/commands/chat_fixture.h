// A started backend with matters whose trusted folders hold small DOCX documents, attached and
// extracted; a transcript recorded as a document's OCR extraction; chat turns recorded
// directly through the command actor; and the JSON readers the chat tests share.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <future>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actors/command/messages.h"
#include "commands/context.h"
#include "commands/documents.h"
#include "commands/matters.h"
#include "datetime/instant.h"
#include "domain/chat/chat_events.h"
#include "domain/common/records.h"
#include "domain/matters/matter_details.h"
#include "jsonio/value.h"
#include "quorvalin/actor_ref.h"
#include "support/backend.h"
#include "support/document_fixtures.h"
#include "test_support/scratch_dir.h"

namespace qlmr::testing {

// Failures are added to the test without stopping it, since gtest's fatal assertions can't be used
// in a function that returns a value. The caller goes on with an empty Value, so one bad answer
// may bring further failures after it.
[[nodiscard]] inline jsonio::Value parsed(const commands::Answer& answer) {
    if (!answer) {
        ADD_FAILURE() << answer.error();
        return {};
    }
    auto value = jsonio::parse(*answer);
    if (!value) ADD_FAILURE() << *answer;
    return value ? *value : jsonio::Value();
}

// For keys that must be there: a missing one fails the test. Use jsonio::first_member where a key
// is optional. The result refers into `object`, which must outlive it; the static null gives the
// failure path something lasting to refer to.
[[nodiscard]] inline const jsonio::Value& member(const jsonio::Value& object, std::string_view key) {
    static const jsonio::Value null;
    if (const auto* found = jsonio::first_member(object, key)) return *found;
    ADD_FAILURE() << "no key " << key;
    return null;
}

// Expects the answer to be a JSON string holding a hyphenated UUID. When it is not, the test is
// failed and a default id returned, so later calls run with an id that names nothing.
[[nodiscard]] inline ids::Uuid answered_id(const commands::Answer& answer) {
    auto id = ids::Uuid::parse_hyphenated(parsed(answer).text());
    EXPECT_TRUE(id) << (answer ? *answer : answer.error());
    return id ? *id : ids::Uuid();
}

// Paragraph text as it stands inside "w:t".
[[nodiscard]] inline std::string xml_escaped(std::string_view text) {
    std::string out;
    // Each input character is looked at once and the output is never read again, so the ampersand
    // of an added entity is not escaped a second time: "a<b" becomes "a&lt;b". Quotation marks may
    // stay, as this is element text and not an attribute.
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// Make matters through matter() before adding documents to them. Both document helpers go through
// attached(), which writes into the folder that matter() set up, and differ in where the text
// comes from: text_document() runs the real extraction, ocr_document() records a given transcript.
class ChatFixture : public ::testing::Test {
protected:
    [[nodiscard]] const AppState& state() const { return backend_.state(); }

    // A matter governed by the first jurisdiction, its folder trusted.
    [[nodiscard]] ids::Uuid matter(std::string title,
                                   std::vector<domain::Jurisdiction> jurisdictions = {domain::Jurisdiction::GbEw}) {
        // Copied out before the vector is moved into the new matter below. The list must not be
        // empty, because front() is taken without a check.
        const domain::Jurisdiction law = jurisdictions.front();
        const ids::Uuid id = answered_id(commands::create_matter(
            state(), domain::matters::NewMatter{std::move(title), "Harbour Foods Ltd", law, std::move(jurisdictions)}));
        // The first use of the id creates the folder; attached() later finds the same entry and
        // writes its files there.
        auto& folder = folders_[id];
        auto trusted = quorvalin::ask<std::expected<void, actors::CommandError>>(
            state().command_actor, [&](actors::command::Reply<void> reply) -> actors::command::CommandMessage {
                return actors::command::message::TrustMatterDirectory{
                    .matter_id = id, .path = folder.path().string(), .reply = std::move(reply)};
            });
        // Two results are checked: the outer one is that of the ask itself, the inner one what the
        // command replied.
        EXPECT_TRUE(trusted && *trusted);
        return id;
    }

    // A DOCX of these paragraphs (any text) in the matter's folder, attached and extracted ("text").
    [[nodiscard]] ids::Uuid text_document(const ids::Uuid& matter_id, const std::string& name,
                                          const std::vector<std::string>& paragraphs) {
        const ids::Uuid id = attached(matter_id, name, paragraphs);
        // Extraction reports through a callback, and get() waits for it, so the text is there when
        // this returns. The callback holds the local promise by reference, so the wait must not be
        // dropped even where the outcome doesn't matter.
        std::promise<commands::Answer> answered;
        auto answer = answered.get_future();
        commands::extract_document(state(), id,
                                   commands::Completion([&](commands::Answer a) { answered.set_value(std::move(a)); }));
        EXPECT_TRUE(answer.get());
        return id;
    }

    // Attached, with a transcript recorded as its OCR extraction by `engine`.
    [[nodiscard]] ids::Uuid ocr_document(const ids::Uuid& matter_id, const std::string& name,
                                         const std::vector<std::string>& paragraphs,
                                         const std::string& engine = "anthropic/claude-reader") {
        // The file on disk holds only a filler paragraph. Quotes are to be found in the transcript
        // recorded below, so a check that succeeds can't have read the file instead.
        const ids::Uuid id = attached(matter_id, name, {"(scan)"});
        domain::ExtractionOutcome::Ocr ocr{.paragraphs = {}, .engine = engine, .mean_confidence = std::nullopt};
        // Every paragraph is put on page 1, matching the page count of one below, with indexes
        // counted from 0 in the order given.
        for (std::uint32_t i = 0; i < paragraphs.size(); ++i) {
            ocr.paragraphs.push_back(
                domain::Paragraph{.page = 1, .index = i, .clause_number = {}, .text = paragraphs[i]});
        }
        auto recorded = quorvalin::ask<std::expected<void, actors::CommandError>>(
            state().command_actor, [&](actors::command::Reply<void> reply) -> actors::command::CommandMessage {
                return actors::command::message::RecordExtraction{
                    .document_id = id,
                    .extraction = domain::Extraction{.page_count = 1,
                                                     .outcome = domain::ExtractionOutcome{std::move(ocr)},
                                                     .extracted_at = datetime::system_clock().now()},
                    .reply = std::move(reply)};
            });
        EXPECT_TRUE(recorded && *recorded);
        return id;
    }

    // Attached and never extracted.
    [[nodiscard]] ids::Uuid attached(const ids::Uuid& matter_id, const std::string& name,
                                     const std::vector<std::string>& paragraphs) {
        // The file has to be written before the attach command is given its name. An id that did
        // not come from matter() would quietly get a new folder here that no one has trusted.
        std::vector<std::string> escaped;
        for (const auto& text : paragraphs) escaped.push_back(xml_escaped(text));
        write_bytes(folders_[matter_id].path() / name, make_docx(escaped));
        return answered_id(commands::attach_document(state(), matter_id, name));
    }

    // Puts a turn straight into the thread with no model run, so a test can choose the exact
    // answer text. Only assistant turns get a provider and a model. The error stays unset even for
    // a failed status, so such a turn differs from one marked by the launch, which carries a
    // message.
    void turn(const ids::Uuid& matter_id, domain::ChatRole role, std::string content,
              domain::ChatStatus status = domain::ChatStatus::Completed) {
        auto recorded = quorvalin::ask<std::expected<void, actors::CommandError>>(
            state().command_actor, [&](actors::command::Reply<void> reply) -> actors::command::CommandMessage {
                return actors::command::message::AppendChatTurn{
                    .matter_id = matter_id,
                    .event = domain::chat::ChatEvent{domain::chat::TurnAppended{
                        .message_id = ids::Uuid::new_v4(),
                        .role = role,
                        .content = std::move(content),
                        .status = status,
                        .provider = role == domain::ChatRole::Assistant ? std::optional<std::string>("anthropic")
                                                                        : std::nullopt,
                        .model = role == domain::ChatRole::Assistant ? std::optional<std::string>("claude-test")
                                                                     : std::nullopt,
                        .error = std::nullopt,
                        .created_at = datetime::system_clock().now()}},
                    .reply = std::move(reply)};
            });
        // A fatal assertion leaves only this helper; the calling test carries on without the turn.
        ASSERT_TRUE(recorded && *recorded);
    }

    TestBackend backend_;
    // One folder for each matter, by its id, kept here so that the attached files stay on disk
    // until the test is over.
    std::unordered_map<ids::Uuid, test_support::ScratchDir> folders_;
};

}  // namespace qlmr::testing
