/*
 * Builds the role-tagged messages of a model request by folding an ordered list of parts into
 * turns, and turns a matter's stored jurisdictions into a prompt paragraph.
 */
#include "infra/chat/context.h"

#include <string>
#include <utility>
#include <vector>

#include "domain/prompts/system_prompt.h"
#include "infra/repository/matters.h"

namespace infra::chat {

using tavix::llm::MessagePart;
using tavix::llm::MessageRole;
using tavix::llm::RequestMessage;

std::optional<std::string> matter_jurisdiction_context(sqldb::Pool& pool, const ids::Uuid& matter_id) {
    auto matter = repository::find_matter(pool, matter_id);
    // A failed query and a matter without a row both end as no context; the error's message is
    // dropped here.
    if (!matter || !*matter) return std::nullopt;
    return domain::prompts::jurisdiction_paragraph((*matter)->governing_law, (*matter)->jurisdictions);
}

std::vector<RequestMessage> build_role_messages(std::vector<RolePart> parts) {
    std::vector<RequestMessage> messages;
    for (auto& [role, part] : parts) {
        // Only neighbours merge, so order is kept: System, User, User, System gives three
        // messages, the second with two parts.
        if (!messages.empty() && messages.back().role == role) {
            messages.back().parts.push_back(std::move(part));
        } else {
            messages.push_back(RequestMessage{.role = role, .parts = {}});
            // Moved in afterwards, since a braced initializer list would copy the part.
            messages.back().parts.push_back(std::move(part));
        }
    }
    return messages;
}

std::vector<RequestMessage> build_system_user_messages(std::string system_text, MessagePart user_part) {
    std::vector<RolePart> parts;
    parts.emplace_back(MessageRole::System, tavix::llm::text_part(std::move(system_text)));
    parts.emplace_back(MessageRole::User, std::move(user_part));
    return build_role_messages(std::move(parts));
}

}  // namespace infra::chat
