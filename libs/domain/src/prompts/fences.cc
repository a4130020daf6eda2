/*
 * Renders attached documents as marked blocks for a prompt and keeps their text from posing as
 * markers. build_documents_context renders each document that has extracted text, then joins the
 * blocks behind a preamble. Titles, engine names and bodies are neutralised before the real "<<<"
 * and ">>>" are put around them; doing it afterwards would destroy the frame.
 */
#include "domain/prompts/fences.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace domain::prompts {

namespace {

// Every non-overlapping `from`, scanning from the left, becomes `to`.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    // Scanning resumes after each match, so "<<<<" gives one replacement and a single '<'. An
    // empty `from` would match at the same place forever.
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

// Returns the byte length of the mark starting at this position, or 0 if there is none or the text
// has ended. The full comparison is needed because other characters, such as "‹", share a lead
// byte with the marks.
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
        // Takes in the whole run of neighbouring marks, so that two or more between brackets are
        // judged as one.
        for (std::size_t length = 0; (length = invisible_mark_at(text, end)) > 0;) end += length;
        if (end == at) {
            // No mark can start before the next lead byte: copy the run up to it at once.
            const std::size_t next = text.find_first_of(invisible_mark_lead_bytes, at + 1);
            // The search began one byte further on because the current byte may be the lead byte
            // of an ordinary character; otherwise the copy could be empty and the loop would never
            // advance.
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
    // Invisible marks must go first, or a split "<<<" would escape the replacement. Runs of one or
    // two brackets stay as they are.
    return replace_all(replace_all(join_bracket_runs(text), "<<<", "\u2039\u2039\u2039"), ">>>", "\u203a\u203a\u203a");
}

std::string sanitize_block_attribute(std::string_view text) {
    std::string out = neutralise_block_markers(text);
    // The value is placed between double quotes, so an inner one would end it early: The "Plan"
    // becomes The 'Plan'.
    std::ranges::replace(out, '"', '\'');
    return out;
}

std::string format_document_block(const documents::AttachedDocument& document, const std::vector<Paragraph>& paragraphs,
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

std::optional<std::string> render_document_block(const documents::AttachedDocument& document) {
    if (!document.extraction) return std::nullopt;
    const auto& outcome = document.extraction->outcome.value;
    if (const auto* text = std::get_if<ExtractionOutcome::Text>(&outcome)) {
        return format_document_block(document, text->paragraphs, std::nullopt);
    }
    if (const auto* ocr = std::get_if<ExtractionOutcome::Ocr>(&outcome)) {
        return format_document_block(document, ocr->paragraphs, ocr->engine);
    }
    // Any other outcome has no text to show, so the document is left out, just like one without an
    // extraction.
    return std::nullopt;
}

std::optional<std::string> join_documents_context(const std::vector<std::string_view>& blocks) {
    // Besides avoiding a preamble that introduces nothing, this guarantees at least one block for
    // the newline count, blocks.size() - 1.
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

std::optional<std::string> build_documents_context(const std::vector<documents::AttachedDocument>& documents) {
    std::vector<std::string> blocks;
    for (const documents::AttachedDocument& document : documents) {
        if (auto block = render_document_block(document)) blocks.push_back(std::move(*block));
    }
    // The views point into the local strings, which outlive the call; the joined context is its
    // own copy.
    return join_documents_context({blocks.begin(), blocks.end()});
}

}  // namespace domain::prompts
