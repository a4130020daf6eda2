/*
 * Builds the system prompt from a fixed base text followed by optional paragraphs.
 * jurisdiction_paragraph writes a paragraph suited to that use, naming the governing law first and
 * then the others in scope. It relies on jurisdiction_prose_name both for the wording and for
 * telling the governing law from the rest.
 */
#include "domain/prompts/system_prompt.h"

#include <string>
#include <vector>

#include "domain/text.h"

namespace domain::prompts {

// Neighbouring literals are joined with nothing between them, so a piece that continues a sentence
// must keep its trailing space; line breaks come only from the written \n.
const std::string_view base_system_prompt =
    "You are drafting and answering for a practising lawyer who will rely on what you write.\n"
    "\n"
    "Do not invent facts. A party's name, a date, a figure, a clause number or a case citation that you cannot "
    "find in the documents provided is not something to estimate, complete from a similar document, or fill in "
    "from general knowledge. If a fact is needed and not available, write [LAWYER TO CONFIRM: <the specific "
    "question>] at that point and carry on. A question the lawyer can answer in ten seconds is worth more than a "
    "plausible sentence they have to catch.\n"
    "\n"
    "Do not soften this into a hedge. \"It appears that\" or \"typically\" attached to a fact you do not have is "
    "still asserting it.\n"
    "\n"
    "If the documents do not support what you were asked, say so plainly rather than producing something that "
    "looks like an answer.\n"
    "\n"
    "Write no preamble. Do not begin with \"Certainly\", \"Of course\", or \"Here is\". Start with the substance.";

std::string build_system_prompt(const std::vector<std::string>& extra_paragraphs) {
    std::string prompt(base_system_prompt);
    for (const std::string& paragraph : extra_paragraphs) {
        // Skipping blank entries avoids stray empty lines. The others keep their order and are
        // added untrimmed, each after one empty line as in the base text.
        if (is_blank(paragraph)) continue;
        prompt += "\n\n";
        prompt += paragraph;
    }
    return prompt;
}

// The names are worded to follow "the law of", hence the leading "the" in some. Each must stay
// distinct, because jurisdiction_paragraph compares names, not enumerators.
std::string_view jurisdiction_prose_name(Jurisdiction jurisdiction) {
    using enum Jurisdiction;
    switch (jurisdiction) {
        case In: return "India";
        case GbEw: return "England and Wales";
        case GbSct: return "Scotland";
        case GbNir: return "Northern Ireland";
        case Ie: return "Ireland";
        case UsDe: return "the State of Delaware";
        case UsNy: return "the State of New York";
        case Sg: return "Singapore";
        case Hk: return "Hong Kong SAR";
        case AeDifc: return "the Dubai International Financial Centre";
        case AeAdgm: return "the Abu Dhabi Global Market";
        case Mu: return "Mauritius";
        case Ky: return "the Cayman Islands";
        case Vg: return "the British Virgin Islands";
        case Bm: return "Bermuda";
        case Je: return "Jersey";
        case Gg: return "Guernsey";
        case Au: return "Australia";
        case Nz: return "New Zealand";
        case CaOn: return "Ontario";
        case My: return "Malaysia";
        case Za: return "South Africa";
    }
    return "";
}

std::string jurisdiction_paragraph(Jurisdiction governing_law, const std::vector<Jurisdiction>& jurisdictions) {
    const std::string_view governing = jurisdiction_prose_name(governing_law);
    std::string paragraph = "This matter is governed by the law of " + std::string(governing) + ".";
    std::string others;
    for (const Jurisdiction jurisdiction : jurisdictions) {
        const std::string_view name = jurisdiction_prose_name(jurisdiction);
        // The governing law is itself in scope; it is named once.
        if (name == governing) continue;
        // The comma goes in only once a name is present: governing India with {India, Singapore,
        // Hong Kong} gives "Singapore, Hong Kong SAR". A jurisdiction listed twice is named twice.
        if (!others.empty()) others += ", ";
        others += name;
    }
    // When the governing law is the only one in scope, this sentence is left out.
    if (!others.empty()) paragraph += " Other jurisdictions are in scope for this deal: " + others + ".";
    paragraph +=
        " Draft and answer under the governing law named above. Where another jurisdiction's law is relevant, say "
        "which one you are relying on rather than blending them.";
    return paragraph;
}

}  // namespace domain::prompts
