// What a chat turn asks of the model: the system prompt, and in it, when documents are in
// scope, how to write the citations block that `split_citations` (protocol.h) cuts off the
// answer and reads back. Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "domain/citations/protocol.h"

namespace domain::citations {

// How to cite and how to write the citations block (933 bytes).
inline constexpr std::string_view citation_paragraph =
    "When your answer relies on a document in scope, cite it.\n"
    "After your answer \u2014 and only at the very end \u2014 write a citation block:\n\n"
    "<<<CITATIONS>>>"
    "\n1\t<document id>\t<verbatim quote>\n2\t<document id>\t<verbatim quote>\n"
    "<<<END CITATIONS>>>"
    "\n\nOne citation per line: its number, a tab, the document's id exactly as given in its `id=` attribute above, a "
    "tab, then the quote.\n\nThe quote must be copied WORD FOR WORD from that document. It is checked against the "
    "document automatically, and a quote whose words do not appear there is shown to the lawyer as unverified. "
    "Spacing, case and punctuation may differ; the words may not. Use \u2026 to elide a middle portion if the passage "
    "is long \u2014 each part on either side is checked separately.\n\nRefer to a citation in your answer as [1], [2]. "
    "If nothing in scope supports a statement, say so rather than citing something that does not support it. Write "
    "no citation block at all if you cited nothing.";

// The block the model is shown is the one the reader cuts.
static_assert(citation_paragraph.find(citations_open_marker) != std::string_view::npos);
static_assert(citation_paragraph.find(citations_close_marker) != std::string_view::npos);

// The base system prompt, the matter's jurisdiction paragraph when there is one, then the
// citation paragraph only when the turn puts documents in front of the model.
[[nodiscard]] std::string chat_system_prompt(const std::optional<std::string>& jurisdiction, bool documents_in_scope);

}  // namespace domain::citations
