/*
 * Assembles the texts for drafting a section, estimates their tokens and checks the reply. A
 * request runs from the fixed instruction through the optional draft brief to the section's title
 * and brief, with the documents last. Titles and briefs go through neutralise_block_markers first,
 * so they cannot open or close a marked block.
 */
#include "domain/drafting/section_prompt.h"

#include <string>
#include <vector>

#include "domain/prompts/fences.h"
#include "domain/prompts/system_prompt.h"
#include "domain/text.h"
#include "tavix-llm/tokens.h"

namespace domain::drafting {

std::string whole_document_brief(std::string_view draft_title) {
    std::string brief = "Draft \"";
    brief += draft_title;
    brief +=
        "\" in full. Take the structure and the headings from the documents in scope, following the conventions of "
        "this kind of document, rather than imposing an outline of your own.";
    return brief;
}

std::string draft_system_prompt(const std::optional<std::string>& jurisdiction) {
    std::vector<std::string> extra;
    // Without a jurisdiction the list stays empty and the result is the base prompt alone.
    if (jurisdiction) extra.push_back(*jurisdiction);
    return prompts::build_system_prompt(extra);
}

std::string section_request_text(const std::optional<std::string>& draft_brief, const DraftSection& section,
                                 const std::optional<std::string>& documents_context) {
    std::string text(section_request_tag);
    text += section_instruction;
    if (draft_brief) {
        const std::string_view trimmed = trim_white_space(*draft_brief);
        // A brief of nothing but white space is dropped together with its heading.
        if (!trimmed.empty()) {
            text += "ABOUT THIS DOCUMENT: ";
            text += prompts::neutralise_block_markers(trimmed);
            text += "\n\n";
        }
    }
    text += "SECTION_TITLE\t";
    text += prompts::neutralise_block_markers(section.title);
    text += "\nBRIEF: ";
    text += prompts::neutralise_block_markers(section.brief);
    text += "\n";
    if (documents_context) {
        text += "\n";
        // Added unchanged: neutralising here would also rewrite the markers that frame the
        // document blocks.
        text += *documents_context;
    }
    return text;
}

std::uint64_t section_request_shared_tokens(const std::optional<std::string>& draft_brief,
                                            std::string_view system_prompt) {
    using tavix::llm::estimated_tokens;
    // The documents context is in neither this sum nor the section's own, so a caller budgeting a
    // whole request has to count it separately.
    return estimated_tokens(section_instruction) + estimated_tokens(draft_brief.value_or("")) +
           estimated_tokens(system_prompt);
}

std::uint64_t section_request_own_tokens(std::string_view title, std::string_view brief) {
    return tavix::llm::estimated_tokens(title) + tavix::llm::estimated_tokens(brief);
}

std::expected<std::string, std::string> read_section_reply(std::string reply) {
    // A reply without visible text becomes an error; any other is handed back untrimmed.
    if (!has_visible_text(reply)) return std::unexpected(std::string(no_text_returned));
    return reply;
}

}  // namespace domain::drafting
