#include "infra/chat/context.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tavix-llm/request.h"

namespace infra::chat {
namespace {

using tavix::llm::MessageRole;
using tavix::llm::RequestMessage;
using tavix::llm::text_part;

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
    EXPECT_TRUE(build_role_messages({}).empty());
}

TEST(BuildSystemUserMessages, GivesTheSystemTextThenTheUsersPart) {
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
