/*
 * Turns a document's bytes into paragraphs, or into a reason for having none, by way of the DOCX
 * reader or the PDF reader. The entry point turns away cancelled and oversized requests before
 * anything is parsed, then picks the path by kind. A reader's error comes back inside the
 * ExtractedText as a Failed outcome. The stop token reaches the PDF path alone; a DOCX read, once
 * begun, runs to its end.
 */
#include "extraction/extract.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "extraction/docx.h"
#include "extraction/pdf.h"
#include "pdf_paragraphs.h"

namespace extraction {
namespace {

constexpr std::size_t mebibyte = std::size_t{1024} * 1024;

[[nodiscard]] ExtractedText failed(std::string reason, std::uint32_t page_count = 0) {
    return ExtractedText{domain::ExtractionOutcome{domain::ExtractionOutcome::Failed{std::move(reason)}}, page_count};
}

// A DOCX is read in passes linear in its parts, each at most 64 MiB, so only its text is
// weighed; labels count with the text they open.
[[nodiscard]] ExtractedText extract_docx(std::string_view bytes, const ExtractionLimits& limits) {
    auto paragraphs = read_docx(bytes);
    if (!paragraphs) return failed(std::move(paragraphs.error()));
    std::size_t total = 0;
    for (const auto& paragraph : *paragraphs) {
        // Bytes, not characters: the label "2.1" before a text of 10 bytes adds 13.
        total += paragraph.text.size() + (paragraph.clause_number ? paragraph.clause_number->size() : 0);
    }
    if (total > limits.document_text_bytes) return failed(stop_reason(Stop::DocumentText, limits));
    return ExtractedText{domain::ExtractionOutcome{domain::ExtractionOutcome::Text{std::move(*paragraphs), {}, {}}}, 0};
}

[[nodiscard]] ExtractedText extract_pdf(std::string_view bytes, const ExtractionLimits& limits, std::stop_token stop) {
    auto pdf = read_pdf(bytes, limits, std::move(stop));
    if (!pdf) return failed(fmt::format("this PDF could not be read: {}", pdf.error()));
    // A limit that stopped the reader wins over the password and text errors below, and is
    // reported with a page count of 0.
    if (pdf->stopped) return failed(stop_reason(*pdf->stopped, limits));
    const std::uint32_t page_count = pdf->page_count;
    if (pdf->needs_password)
        return failed("this PDF is password-protected; Quillmere cannot read its text", page_count);
    if (pdf->text_error)
        return failed(fmt::format("this PDF's text could not be read: {}", *pdf->text_error), page_count);

    // Moves the pages out; page_count was copied and page_draws_image is a member of its own, so
    // both stay usable below.
    auto text = paragraphs_from_pages(std::move(pdf->pages), page_count);
    if (!text.any_line) {
        // No text anywhere: a page that draws a picture makes it a scan.
        if (std::ranges::any_of(pdf->page_draws_image, [](bool draws) { return draws; })) {
            return ExtractedText{domain::ExtractionOutcome{domain::ExtractionOutcome::NoTextLayer{}}, page_count};
        }
        // Blank pages without pictures are a success with no paragraphs, not a failure.
        return ExtractedText{domain::ExtractionOutcome{domain::ExtractionOutcome::Text{}}, page_count};
    }
    return ExtractedText{
        domain::ExtractionOutcome{domain::ExtractionOutcome::Text{
            std::move(text.paragraphs), std::move(text.running_header), std::move(text.running_footer)}},
        page_count};
}

}  // namespace

std::string too_large_to_process_message(std::size_t size_bytes) {
    // Rounds up so that a file one byte over the limit does not read as equal to it: 10 MiB plus
    // one byte gives 11.
    const std::size_t rounded_up = size_bytes / mebibyte + (size_bytes % mebibyte != 0 ? 1 : 0);
    return fmt::format("too large to process ({} MB); the limit is {} MB", rounded_up, max_extract_bytes / mebibyte);
}

ExtractedText extract_document_text(std::string_view bytes, domain::DocumentKind kind, const ExtractionLimits& limits,
                                    std::stop_token stop) {
    if (stop.stop_requested()) return failed(stop_reason(Stop::Cancelled, limits));
    if (bytes.size() > max_extract_bytes) return failed(too_large_to_process_message(bytes.size()));
    switch (kind) {
        case domain::DocumentKind::Docx: return extract_docx(bytes, limits);
        case domain::DocumentKind::Pdf: return extract_pdf(bytes, limits, std::move(stop));
    }
    // Reached by a kind that matches neither case.
    return failed("this file is neither a PDF nor a DOCX");
}

}  // namespace extraction
