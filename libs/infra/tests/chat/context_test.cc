/*
 * Tests the pieces of text and the message lists that a chat request is built from. The
 * jurisdiction tests write matter rows to a temporary read model and compare the whole paragraph
 * produced for an id, while the others call pure functions on values built in place. Expected
 * texts are spelled out in full, so a change of wording has to be made here too.
 */
#include "infra/chat/context.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../support/read_model.h"
#include "infra/chat/scope.h"
#include "tavix-llm/request.h"

namespace infra::chat {
namespace {

using tavix::llm::MessageRole;
using tavix::llm::RequestMessage;
using tavix::llm::text_part;

constexpr std::string_view doc_id = "6f1c2a4e-8b3d-4c5e-9f70-1a2b3c4d5e6f";

// Dereferences the parse without a check, so it is fit only for well-formed literals.
ids::Uuid uuid(std::string_view text) { return *ids::Uuid::parse(text); }

// Starts with a space because it follows directly on the sentence before it.
constexpr std::string_view closing =
    " Draft and answer under the governing law named above. Where another jurisdiction's law is relevant, say which "
    "one you are relying on rather than blending them.";

using MatterJurisdiction = testing::ReadModelTest;

TEST_F(MatterJurisdiction, NamesTheGoverningLawOnceAndTheOthersInStoredOrder) {
    // Pins the length of the split literal, so a space lost at the join or a stray edit shows up
    // here and not as a puzzling mismatch below.
    EXPECT_EQ(closing.size(), 160U);
    // The governing law is left to the fixture's default, which the expected text shows to be
    // England and Wales. GB-EW sits in the middle of the list and must be dropped from the others,
    // while US-NY and SG keep their order.
    insert_matter({.id = "10000000-0000-4000-8000-000000000001", .jurisdictions = R"(["US-NY","GB-EW","SG"])"});
    // The only jurisdiction is the governing law itself, so no sentence about others may appear.
    insert_matter(
        {.id = "20000000-0000-4000-8000-000000000002", .governing_law = R"("CA-ON")", .jurisdictions = R"(["CA-ON"])"});
    EXPECT_EQ(matter_jurisdiction_context(pool(), uuid("10000000-0000-4000-8000-000000000001")),
              "This matter is governed by the law of England and Wales. Other jurisdictions are in scope for this "
              "deal: the State of New York, Singapore." +
                  std::string(closing));
    EXPECT_EQ(matter_jurisdiction_context(pool(), uuid("20000000-0000-4000-8000-000000000002")),
              "This matter is governed by the law of Ontario." + std::string(closing));
    // No matter with this id was inserted.
    EXPECT_EQ(matter_jurisdiction_context(pool(), uuid("30000000-0000-4000-8000-000000000003")), std::nullopt);
}

TEST_F(MatterJurisdiction, AnUnreadableMatterGivesNoParagraph) {
    // Valid JSON, but XX is not a known jurisdiction, so the row exists and still cannot be
    // decoded. The caller gets the same empty result as for a missing matter.
    insert_matter(
        {.id = "10000000-0000-4000-8000-000000000001", .governing_law = R"("XX")", .jurisdictions = R"(["XX"])"});
    EXPECT_EQ(matter_jurisdiction_context(pool(), uuid("10000000-0000-4000-8000-000000000001")), std::nullopt);
}

TEST(ScopeStreamId, IsThePrefixAndTheMattersId) {
    EXPECT_EQ(scope_stream_id(uuid(doc_id)), "scope-6f1c2a4e-8b3d-4c5e-9f70-1a2b3c4d5e6f");
}

// Five parts become four messages: context and question are neighbours and join, but the last user
// part stays apart because the assistant's answer stands between.
TEST(BuildRoleMessages, MergesNeighbouringPartsOfOneRole) {
    std::vector<RolePart> parts;
    parts.emplace_back(MessageRole::System, text_part("rules"));
    parts.emplace_back(MessageRole::User, text_part("context"));
    parts.emplace_back(MessageRole::User, text_part("question"));
    parts.emplace_back(MessageRole::Assistant, text_part("answer"));
    parts.emplace_back(MessageRole::User, text_part("again"));
    const std::vector<RequestMessage> expected = {
        {MessageRole::System, {text_part("rules")}},
        {MessageRole::User, {text_part("context"), text_part("question")}},
        {MessageRole::Assistant, {text_part("answer")}},
        {MessageRole::User, {text_part("again")}},
    };
    EXPECT_EQ(build_role_messages(std::move(parts)), expected);
    // No parts give no messages, not one empty message.
    EXPECT_TRUE(build_role_messages({}).empty());
}

TEST(BuildSystemUserMessages, GivesTheSystemTextThenTheUsersPart) {
    // A picture instead of text shows that the user's part is passed on as it is.
    const tavix::llm::MessagePart picture =
        tavix::protocol::ImageContent{.data = "/9j/", .mime_type = "image/jpeg", .annotations = {}, .meta = {}};
    const std::vector<RequestMessage> expected = {
        {MessageRole::System, {text_part("Transcribe.")}},
        {MessageRole::User, {picture}},
    };
    EXPECT_EQ(build_system_user_messages("Transcribe.", picture), expected);
}

}  // namespace
}  // namespace infra::chat
