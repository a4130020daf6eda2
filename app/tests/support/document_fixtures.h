// Small documents made by the tests themselves: a DOCX package (written with libzip) and a
// text PDF (one text line per string), saved into a folder for the document commands to
// attach and extract.
#pragma once

#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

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
    const std::string document = fmt::format(
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>{})"
        R"(</w:body></w:document>)",
        body);
    const std::string content_types =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
        R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
        R"(<Default Extension="xml" ContentType="application/xml"/>)"
        R"(<Override PartName="/word/document.xml" )"
        R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
        R"(</Types>)";
    const std::string rels =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" )"
        R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" )"
        R"(Target="word/document.xml"/></Relationships>)";

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (buffer == nullptr) std::abort();
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (archive == nullptr) std::abort();
    zip_source_keep(buffer);
    const std::vector<std::pair<const char*, const std::string*>> parts = {
        {"[Content_Types].xml", &content_types}, {"_rels/.rels", &rels}, {"word/document.xml", &document}};
    for (const auto& [name, data] : parts) {
        zip_source_t* part = zip_source_buffer(archive, data->data(), data->size(), 0);
        if (part == nullptr || zip_file_add(archive, name, part, ZIP_FL_ENC_UTF_8) < 0) std::abort();
    }
    if (zip_close(archive) != 0) std::abort();

    std::string bytes;
    if (zip_source_open(buffer) != 0) std::abort();
    char chunk[4096];
    zip_int64_t n = 0;
    while ((n = zip_source_read(buffer, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(n));
    zip_source_close(buffer);
    zip_source_free(buffer);
    return bytes;
}

// One page per element; each string is one line of text, 16 points below the last. An empty
// string leaves a taller gap, which the text extractor reads as a new block. Drawn by the
// tests' cairo generator (pdf_fixtures.h).
[[nodiscard]] inline std::string make_text_pdf(const std::vector<std::vector<std::string>>& pages) {
    std::vector<::infra::testing::PdfPage> drawn;
    for (const auto& lines : pages) {
        ::infra::testing::PdfPage& page = drawn.emplace_back();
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
    return ::infra::testing::cairo_pdf(drawn);
}

}  // namespace qlmr::testing
