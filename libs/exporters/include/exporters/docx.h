// A DOCX writer of our own: a word-processing package (OOXML, as Word and LibreOffice open it)
// whose body is a list of paragraphs, each one run of text, optionally bold, optionally with an
// explicit left indentation. Everything else is the writer's default for a new document: the
// styles, settings, font table, A4 page with one-inch margins, and document properties.
//
// The text goes into its run as given: characters that XML 1.0 forbids are dropped,
// ill-formed UTF-8 reads as U+FFFD, the rest is escaped, and white space is kept. A line feed
// (or CR LF) is a line break within the paragraph, as the writer of the text meant it.
//
// Builds the package in memory; safe from any thread, calls share nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace exporters {

struct DocxParagraph {
    std::string text;
    bool bold = false;
    std::optional<std::uint32_t> left_indent_twips;  // absent: no indentation element
};

// The package's bytes, or the ZIP writer's error text.
[[nodiscard]] std::expected<std::string, std::string> write_docx(std::span<const DocxParagraph> paragraphs);

// The text as XML character data: forbidden characters and the controls that reorder how text
// is shown (U+202A to U+202E, U+2066 to U+2069) dropped, "&", "<", ">" escaped, and a
// carriage return written as a character reference so that a reader does not fold it away.
[[nodiscard]] std::string xml_text(std::string_view text);

}  // namespace exporters
