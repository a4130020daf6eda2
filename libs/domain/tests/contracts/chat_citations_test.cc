// The chat turn's system prompt and the reading of the citations block that it asks for, side
// by side: each case gives what the turn knows (a jurisdiction paragraph, documents in scope),
// the system prompt that makes, and an answer with what the thread reader makes of it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/citations/instruction.h"
#include "domain/citations/protocol.h"
#include "domain/prompts/system_prompt.h"

namespace domain::citations {
namespace {

// The same text is written into the answers' citation lines and parsed into the id expected back,
// so the two cannot drift apart.
constexpr std::string_view lease_id = "6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b";
// The parse result is dereferenced unchecked, so lease_id has to stay a well-formed hyphenated
// UUID.
const ids::Uuid lease = *ids::Uuid::parse_hyphenated(lease_id);

constexpr std::string_view jurisdiction =
    "This matter is governed by the law of Ontario. Draft and answer under the governing law named above. Where "
    "another jurisdiction's law is relevant, say which one you are relying on rather than blending them.";

// Builds an expected citation, deriving the marker from the number: 1 gives "[1]". A null document
// stands for a line whose id did not parse.
CitationRef cite(std::uint32_t number, std::optional<ids::Uuid> document, std::optional<std::string> span) {
    return CitationRef{number, "[" + std::to_string(number) + "]", document, std::move(span)};
}

// One turn seen from both ends: the first fields feed chat_system_prompt and must give system,
// while answer alone feeds split_citations and must give read.
struct Case {
    std::string_view name;
    std::optional<std::string> jurisdiction;
    bool documents_in_scope = false;
    std::string system;  // the whole system prompt
    std::string answer;
    SplitAnswer read;
};

TEST(ChatCitationsContract, TheSystemPromptAsksForTheBlockThatTheThreadReaderCuts) {
    // These sizes count bytes, not characters, so a reworded prompt that changes length stops the
    // test before any case runs.
    ASSERT_EQ(prompts::base_system_prompt.size(), 907U);
    ASSERT_EQ(citation_paragraph.size(), 933U);
    // The example block the model is shown, between the instruction's other lines.
    EXPECT_TRUE(citation_paragraph.starts_with(
        "When your answer relies on a document in scope, cite it.\n"
        "After your answer \u2014 and only at the very end \u2014 write a citation block:\n\n"
        "<<<CITATIONS>>>\n1\t<document id>\t<verbatim quote>\n2\t<document id>\t<verbatim quote>\n"
        "<<<END CITATIONS>>>\n\nOne citation per line: its number, a tab, the document's id exactly as given in its "
        "`id=` attribute above, a tab, then the quote.\n\n"));
    // This closing rule is why an answer without a block is a normal reply, read below as text
    // with an empty citation list.
    EXPECT_TRUE(citation_paragraph.ends_with("Write no citation block at all if you cited nothing."));

    const std::string base(prompts::base_system_prompt);
    const std::string citing(citation_paragraph);
    // The comma inside the quote shows that only tabs separate the fields; the quote must come
    // back whole.
    const std::string block_line = "1\t" + std::string(lease_id) + "\tthe tenant shall pay the rent, monthly";
    const std::vector<Case> cases = {
        {"documents and a jurisdiction: a cited answer",
         std::string(jurisdiction),
         true,
         base + "\n\n" + std::string(jurisdiction) + "\n\n" + citing,
         "Rent is due monthly [1].\n\n<<<CITATIONS>>>\n" + block_line + "\n<<<END CITATIONS>>>\n",
         {"Rent is due monthly [1].", {cite(1, lease, "the tenant shall pay the rent, monthly")}}},
        {"documents without a jurisdiction: an answer that cites nothing writes no block",
         std::nullopt,
         true,
         base + "\n\n" + citing,
         "Nothing in scope says when rent is due.\n",
         {"Nothing in scope says when rent is due.", {}}},
        {"the instruction's own example lines name no document",
         std::nullopt,
         true,
         base + "\n\n" + citing,
         "A.\n<<<CITATIONS>>>\n1\t<document id>\t<verbatim quote>\n2\t<document id>\t<verbatim quote>\n"
         "<<<END CITATIONS>>>",
         {"A.", {cite(1, std::nullopt, "<verbatim quote>"), cite(2, std::nullopt, "<verbatim quote>")}}},
        {"an answer cut off inside its block keeps the lines that came",
         std::string(jurisdiction),
         true,
         base + "\n\n" + std::string(jurisdiction) + "\n\n" + citing,
         "Rent is due monthly [1].\n<<<CITATIONS>>>\n" + block_line,
         {"Rent is due monthly [1].", {cite(1, lease, "the tenant shall pay the rent, monthly")}}},
        {"no documents: no citation paragraph, and a block all the same is still cut",
         std::string(jurisdiction),
         false,
         base + "\n\n" + std::string(jurisdiction),
         "No documents are in scope.\n<<<CITATIONS>>>\n<<<END CITATIONS>>>",
         {"No documents are in scope.", {}}},
        {"neither: the base prompt alone", std::nullopt, false, base, "Plain.", {"Plain.", {}}},
    };
    for (const Case& c : cases) {
        // The parts come in a fixed order, base, jurisdiction, citation paragraph, with a blank
        // line between them; an absent part leaves no extra blank line behind.
        EXPECT_EQ(chat_system_prompt(c.jurisdiction, c.documents_in_scope), c.system) << c.name;
        // The reader is not told whether documents were in scope, so it cuts a block even when the
        // prompt never asked for one.
        EXPECT_EQ(split_citations(c.answer), c.read) << c.name;
    }
}

}  // namespace
}  // namespace domain::citations
