// Small documents made by the tests themselves: a DOCX package (written with libzip) and a
// text PDF (one text line per string), saved into a folder for the document commands to
// attach and extract.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "docx_builder.h"
#include "pdf_fixtures.h"

namespace qlmr::testing {

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One "w:p" per paragraph text (plain text, no markup characters expected).
[[nodiscard]] inline std::string make_docx(const std::vector<std::string>& paragraphs) {
    std::string body;
    for (const auto& text : paragraphs) body += fmt::format("<w:p><w:r><w:t>{}</w:t></w:r></w:p>", text);
    return test_support::build_zip({{.name = "word/document.xml", .data = test_support::document_xml(body)}});
}

// A Word file as a word processor writes one, its parts named by the package's relationships,
// one "w:p" per paragraph.
[[nodiscard]] inline std::string make_word_file(const std::vector<std::string>& paragraphs) {
    std::string body;
    for (const auto& text : paragraphs) body += fmt::format("<w:p><w:r><w:t>{}</w:t></w:r></w:p>", text);
    const std::string relationships = "http://schemas.openxmlformats.org/package/2006/relationships";
    return test_support::build_zip({
        {.name = "[Content_Types].xml",
         .data = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
                 "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
                 "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
                 "ContentType=\"application/xml\"/><Override PartName=\"/word/document.xml\" "
                 "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></"
                 "Types>"},
        {.name = "_rels/.rels",
         .data = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"" + relationships +
                 "\"><Relationship Id=\"rId1\" "
                 "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
                 "Target=\"word/document.xml\"/></Relationships>"},
        {.name = "word/_rels/document.xml.rels",
         .data = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"" + relationships + "\"/>"},
        {.name = "word/document.xml", .data = test_support::document_xml(body)},
    });
}

// One page per element; each string is one line of text, 16 points below the last. An empty
// string leaves a taller gap, which the text extractor reads as a new block. Drawn by the
// tests' cairo generator (pdf_fixtures.h).
[[nodiscard]] inline std::string make_text_pdf(const std::vector<std::vector<std::string>>& pages) {
    std::vector<::extraction::testing::PdfPage> drawn;
    for (const auto& lines : pages) {
        ::extraction::testing::PdfPage& page = drawn.emplace_back();
        double y = 72;
        for (const auto& line : lines) {
            if (line.empty()) {
                y += 40;
                continue;
            }
            page.lines.push_back({72, y, line, 12});
            y += 16;
        }
    }
    return ::extraction::testing::cairo_pdf(drawn);
}

}  // namespace qlmr::testing
