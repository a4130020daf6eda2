#include "infra/chat/context.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "domain/text.h"
#include "infra/repository/matters.h"

namespace infra::chat {

using tavix::llm::MessagePart;
using tavix::llm::MessageRole;
using tavix::llm::RequestMessage;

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

namespace {

// Every non-overlapping `from`, scanning from the left, becomes `to`.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (std::size_t found = text.find(from); found != std::string_view::npos; found = text.find(from, at)) {
        out.append(text, at, found - at);
        out += to;
        at = found + from.size();
    }
    out.append(text, at);
    return out;
}

// Zero-width and bidirectional formatting characters: a reader, or a model, passes over them.
constexpr std::array<std::string_view, 16> invisible_marks = {
    "\u200b", "\u200c", "\u200d", "\u200e", "\u200f", "\u202a", "\u202b", "\u202c",
    "\u202d", "\u202e", "\u2060", "\u2066", "\u2067", "\u2068", "\u2069", "\ufeff"};

// Every mark's first byte is one of these two.
constexpr std::string_view invisible_mark_lead_bytes = "\xe2\xef";

std::size_t invisible_mark_at(std::string_view text, std::size_t at) {
    if (at >= text.size() || invisible_mark_lead_bytes.find(text[at]) == std::string_view::npos) return 0;
    for (std::string_view mark : invisible_marks) {
        if (text.substr(at).starts_with(mark)) return mark.size();
    }
    return 0;
}

// Drops the invisible characters standing between two '<' or two '>': "<\u200b<<" reads as
// "<<<" and is neutralised as one.
std::string join_bracket_runs(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = at;
        for (std::size_t length = 0; (length = invisible_mark_at(text, end)) > 0;) end += length;
        if (end == at) {
            // No mark can start before the next lead byte: copy the run up to it at once.
            const std::size_t next = text.find_first_of(invisible_mark_lead_bytes, at + 1);
            const std::size_t stop = next == std::string_view::npos ? text.size() : next;
            out.append(text, at, stop - at);
            at = stop;
            continue;
        }
        const char before = out.empty() ? '\0' : out.back();
        const bool between_brackets = (before == '<' || before == '>') && end < text.size() && text[end] == before;
        if (!between_brackets) out.append(text, at, end - at);
        at = end;
    }
    return out;
}

}  // namespace

std::string neutralise_block_markers(std::string_view text) {
    return replace_all(replace_all(join_bracket_runs(text), "<<<", "\u2039\u2039\u2039"), ">>>", "\u203a\u203a\u203a");
}

std::string sanitize_block_attribute(std::string_view text) {
    std::string out = neutralise_block_markers(text);
    std::ranges::replace(out, '"', '\'');
    return out;
}

std::string format_document_block(const repository::Document& document,
                                  const std::vector<domain::Paragraph>& paragraphs,
                                  const std::optional<std::string>& ocr_engine) {
    std::string body;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        if (i > 0) body += '\n';
        body += paragraphs[i].text;
    }
    std::string block = "<<<DOCUMENT id=" + document.document_id.to_string();
    block += " title=\"" + sanitize_block_attribute(document.title) + "\"";
    if (ocr_engine) block += " source=\"ocr:" + sanitize_block_attribute(*ocr_engine) + "\"";
    block += ">>>\n";
    block += neutralise_block_markers(body);
    block += "\n<<<END DOCUMENT>>>";
    return block;
}

std::optional<std::string> render_document_block(const repository::Document& document) {
    if (!document.extraction) return std::nullopt;
    const auto& outcome = document.extraction->outcome.value;
    if (const auto* text = std::get_if<domain::ExtractionOutcome::Text>(&outcome)) {
        return format_document_block(document, text->paragraphs, std::nullopt);
    }
    if (const auto* ocr = std::get_if<domain::ExtractionOutcome::Ocr>(&outcome)) {
        return format_document_block(document, ocr->paragraphs, ocr->engine);
    }
    return std::nullopt;
}

std::optional<std::string> join_documents_context(const std::vector<std::string_view>& blocks) {
    if (blocks.empty()) return std::nullopt;
    // Sized once: a context of many long documents runs to megabytes.
    std::size_t size = documents_preamble.size() + blocks.size() - 1;
    for (std::string_view block : blocks) size += block.size();
    std::string context;
    context.reserve(size);
    context += documents_preamble;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0) context += '\n';
        context += blocks[i];
    }
    return context;
}

std::optional<std::string> build_documents_context(const std::vector<repository::Document>& documents) {
    std::vector<std::string> blocks;
    for (const repository::Document& document : documents) {
        if (auto block = render_document_block(document)) blocks.push_back(std::move(*block));
    }
    return join_documents_context({blocks.begin(), blocks.end()});
}

std::string build_system_prompt(const std::vector<std::string>& extra_paragraphs) {
    std::string prompt(base_system_prompt);
    for (const std::string& paragraph : extra_paragraphs) {
        if (domain::is_blank(paragraph)) continue;
        prompt += "\n\n";
        prompt += paragraph;
    }
    return prompt;
}

std::string_view jurisdiction_prose_name(domain::Jurisdiction jurisdiction) {
    using enum domain::Jurisdiction;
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

std::string jurisdiction_paragraph(const repository::Matter& matter) {
    const std::string_view governing = jurisdiction_prose_name(matter.governing_law);
    std::string paragraph = "This matter is governed by the law of " + std::string(governing) + ".";
    std::string others;
    for (const domain::Jurisdiction jurisdiction : matter.jurisdictions) {
        const std::string_view name = jurisdiction_prose_name(jurisdiction);
        // The governing law is itself in scope; it is named once.
        if (name == governing) continue;
        if (!others.empty()) others += ", ";
        others += name;
    }
    if (!others.empty()) paragraph += " Other jurisdictions are in scope for this deal: " + others + ".";
    paragraph +=
        " Draft and answer under the governing law named above. Where another jurisdiction's law is relevant, say "
        "which one you are relying on rather than blending them.";
    return paragraph;
}

std::optional<std::string> matter_jurisdiction_context(sqldb::Pool& pool, const ids::Uuid& matter_id) {
    auto matter = repository::find_matter(pool, matter_id);
    if (!matter || !*matter) return std::nullopt;
    return jurisdiction_paragraph(**matter);
}

std::vector<RequestMessage> build_role_messages(std::vector<RolePart> parts) {
    std::vector<RequestMessage> messages;
    for (auto& [role, part] : parts) {
        if (!messages.empty() && messages.back().role == role) {
            messages.back().parts.push_back(std::move(part));
        } else {
            messages.push_back(RequestMessage{.role = role, .parts = {}});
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
