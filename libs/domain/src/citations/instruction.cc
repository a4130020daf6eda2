/*
 * Assembles the chat system prompt from optional extras: the jurisdiction comes first, then the
 * citation paragraph if documents are in scope; with neither, the list is empty.
 */
#include "domain/citations/instruction.h"

#include <string>
#include <vector>

#include "domain/prompts/system_prompt.h"

namespace domain::citations {

std::string chat_system_prompt(const std::optional<std::string>& jurisdiction, bool documents_in_scope) {
    std::vector<std::string> extra;
    if (jurisdiction) extra.push_back(*jurisdiction);
    if (documents_in_scope) extra.emplace_back(citation_paragraph);
    return prompts::build_system_prompt(extra);
}

}  // namespace domain::citations
