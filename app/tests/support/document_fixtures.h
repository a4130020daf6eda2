// Small documents made by the tests themselves: a DOCX package (written with libzip) and a
// text PDF (written by hand, one text line per string, with a correct cross-reference
// table), saved into a folder for the document commands to attach and extract.
#pragma once

#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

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

// One page per element; each string is one line of Helvetica text, 16 points below the last.
// An empty string leaves a taller gap, which the text extractor reads as a new block.
[[nodiscard]] inline std::string make_text_pdf(const std::vector<std::vector<std::string>>& pages) {
    std::vector<std::string> objects;  // object i + 1
    const std::size_t page_count = pages.size();
    std::string kids;
    for (std::size_t i = 0; i < page_count; ++i) kids += fmt::format("{} 0 R ", 4 + 2 * i);
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, page_count));
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (std::size_t i = 0; i < page_count; ++i) {
        std::string content = "BT /F1 12 Tf 72 720 Td 16 TL\n";
        for (const auto& line : pages[i]) {
            if (line.empty()) {
                content += "0 -40 Td\n";
                continue;
            }
            content += fmt::format("({}) Tj T*\n", line);
        }
        content += "ET";
        objects.push_back(fmt::format(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
            "/Contents {} 0 R >>",
            5 + 2 * i));
        objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
    }
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    const std::size_t xref = out.size();
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    for (std::size_t offset : offsets) out += fmt::format("{:010} 00000 n \n", offset);
    out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
    return out;
}

}  // namespace qlmr::testing
