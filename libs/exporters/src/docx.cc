/*
 * Builds a word-processing package in memory: the paragraphs become the main document's XML, which
 * is zipped by libzip together with a set of constant parts. Text passes through append_run_text,
 * which splits it at line feeds, and xml_text, which filters and escapes each piece. The archive
 * is written into a memory source that outlives it, and the finished bytes are read back from
 * there. The part names, content types and relationships refer to each other, so a part is added
 * or renamed in all of them at once.
 */
#include "exporters/docx.h"

#include <array>
#include <iterator>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <zip.h>

#include "reordering_controls.h"
#include "result/try.h"
#include "utf8/utf8.h"

namespace exporters {
namespace {

// The characters XML 1.0 permits. The gaps between the ranges leave out most control characters,
// the surrogates, and U+FFFE and U+FFFF. U+FFFD lies inside a range, so the replacement for
// ill-formed input is not filtered out again.
[[nodiscard]] bool allowed_in_xml(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Gives the type of every part. The .rels files are covered by their extension, the others by an
// override whose name is the archive path from write_docx with a leading slash. A part that is
// missed here falls back to plain application/xml, and a reader would not know its role.
constexpr std::string_view content_types =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>)"
    R"(<Override PartName="/word/settings.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml"/>)"
    R"(<Override PartName="/word/fontTable.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.fontTable+xml"/>)"
    R"(<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>)"
    R"(<Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>)"
    R"(</Types>)";

// The way into the package: a reader finds the main document and the two property parts through
// these targets, which are relative to the package root.
constexpr std::string_view package_relationships =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>)"
    R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties" Target="docProps/app.xml"/>)"
    R"(</Relationships>)";

// These targets are relative to the folder of word/document.xml, hence "styles.xml" without
// "word/". The ids need to be unique within this part alone, so rId1 may occur in the package
// relationships too.
constexpr std::string_view document_relationships =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings" Target="settings.xml"/>)"
    R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/fontTable" Target="fontTable.xml"/>)"
    R"(</Relationships>)";

// Used where the document is formatted. The constant parts below spell the same address out, and
// all of them have to agree for the elements to be recognised.
constexpr std::string_view wordprocessing_namespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

constexpr std::string_view styles =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
    R"(<w:docDefaults><w:rPrDefault><w:rPr>)"
    R"(<w:rFonts w:ascii="Calibri" w:hAnsi="Calibri" w:eastAsia="Calibri" w:cs="Calibri"/>)"
    R"(<w:sz w:val="22"/><w:szCs w:val="22"/><w:lang w:val="en-GB"/>)"
    R"(</w:rPr></w:rPrDefault>)"
    R"(<w:pPrDefault><w:pPr><w:spacing w:after="160" w:line="259" w:lineRule="auto"/></w:pPr></w:pPrDefault>)"
    R"(</w:docDefaults>)"
    R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:qFormat/></w:style>)"
    R"(<w:style w:type="character" w:default="1" w:styleId="DefaultParagraphFont">)"
    R"(<w:name w:val="Default Paragraph Font"/><w:uiPriority w:val="1"/><w:semiHidden/><w:unhideWhenUsed/></w:style>)"
    R"(</w:styles>)";

// The tab stop is in twentieths of a point: 720 is half an inch.
constexpr std::string_view settings =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<w:settings xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
    R"(<w:defaultTabStop w:val="720"/><w:characterSpacingControl w:val="doNotCompress"/><w:compat>)"
    R"(<w:compatSetting w:name="compatibilityMode" w:uri="http://schemas.microsoft.com/office/word" w:val="15"/>)"
    R"(</w:compat></w:settings>)";

// Describes the font that the styles name, without embedding it. A different font there needs its
// entry here.
constexpr std::string_view font_table =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<w:fonts xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
    R"(<w:font w:name="Calibri"><w:panose1 w:val="020F0502020204030204"/><w:charset w:val="00"/>)"
    R"(<w:family w:val="swiss"/><w:pitch w:val="variable"/></w:font>)"
    R"(</w:fonts>)";

// Holds no creation or modification time, so the part is the same for every export.
constexpr std::string_view core_properties =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" )"
    R"(xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" )"
    R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><dc:creator>Quillmere</dc:creator>)"
    R"(</cp:coreProperties>)";

constexpr std::string_view app_properties =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties">)"
    R"(<Application>Quillmere</Application></Properties>)";

// A4, one-inch margins.
constexpr std::string_view section_properties =
    R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/>)"
    R"(<w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="708" w:footer="708" w:gutter="0"/>)"
    R"(</w:sectPr>)";

// The run's text, a break element at each line end: a word processor shows a line feed
// inside a text element as a space, so the lines of a list would run together.
void append_run_text(std::string& xml, std::string_view text) {
    // Has no end condition because the last line returns from inside. "a\r\nb" gives the text "a",
    // a break and the text "b"; an empty text gives one empty element, and a final line feed gives
    // a break followed by an empty element.
    for (std::size_t at = 0;;) {
        const std::size_t line_feed = text.find('\n', at);
        std::string_view line =
            text.substr(at, line_feed == std::string_view::npos ? text.size() - at : line_feed - at);
        // Drops a carriage return just when a line feed follows it. One that stands elsewhere, or
        // ends the text, is kept and goes on to xml_text.
        if (line_feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        // Without this attribute a reader may trim spaces at the ends of the element, and
        // indentation made of spaces would be lost.
        xml += "<w:t xml:space=\"preserve\">";
        xml += xml_text(line);
        xml += "</w:t>";
        if (line_feed == std::string_view::npos) return;
        xml += "<w:br/>";
        at = line_feed + 1;
    }
}

// The order of elements is fixed by the format: paragraph properties before the run, run
// properties before its text, and the section properties last in the body.
[[nodiscard]] std::string document_xml(std::span<const DocxParagraph> paragraphs) {
    std::string xml = fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document xmlns:w=\"{}\"><w:body>",
        wordprocessing_namespace);
    for (const DocxParagraph& paragraph : paragraphs) {
        xml += "<w:p>";
        // Tests for presence, not for a value above zero: an indent of 0 is written out as an
        // explicit 0, and just an absent one leaves the element away.
        if (paragraph.left_indent_twips) {
            fmt::format_to(std::back_inserter(xml), "<w:pPr><w:ind w:left=\"{}\"/></w:pPr>",
                           *paragraph.left_indent_twips);
        }
        xml += "<w:r>";
        // The second element makes text in complex scripts, such as Arabic or Hebrew, bold as
        // well.
        if (paragraph.bold) xml += "<w:rPr><w:b/><w:bCs/></w:rPr>";
        append_run_text(xml, paragraph.text);
        xml += "</w:r></w:p>";
    }
    xml += section_properties;
    xml += "</w:body></w:document>";
    return xml;
}

// Serves the paths that give up early: discarding frees the archive without writing it. After a
// successful zip_close the pointer must be released first, or it would be freed twice.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
// Sources are counted by reference, so this gives up one reference and frees the source when it
// was the last.
struct SourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};

// Copies the message into a string, because the characters belong to the error object and go away
// with it or with its archive.
[[nodiscard]] std::string zip_error_text(zip_error_t* error) { return zip_error_strerror(error); }

// Adds one part to the open archive. On failure the archive is left to the caller, whose owner
// discards it.
[[nodiscard]] std::expected<void, std::string> add_part(zip_t* archive, const char* name, std::string_view bytes) {
    // libzip reads the part when the archive is closed, so the bytes must outlive this call:
    // every part is a literal or held by the caller.
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    if (source == nullptr) return std::unexpected(zip_error_text(zip_get_error(archive)));
    // The archive takes over the source when this succeeds. When it fails the source still belongs
    // to this function, which is why that branch alone frees it.
    const zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        return std::unexpected(zip_error_text(zip_get_error(archive)));
    }
    // Compression is set on the index just returned; the last argument 0 asks for the default
    // level.
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0) {
        return std::unexpected(zip_error_text(zip_get_error(archive)));
    }
    return {};
}

}  // namespace

// Works on code points, not bytes, so a multi-byte character is kept or dropped as a whole. For
// example "a<b" followed by a NUL byte becomes "a&lt;b".
std::string xml_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        // The start is remembered because the position moves on before the bytes are copied. The
        // loop ends since each decoded sequence advances it by its length.
        const utf8::Sequence sequence = utf8::decode(text, at);
        at += sequence.length;
        const char32_t c = sequence.code_point;
        // Dropped characters leave nothing behind, not even a replacement, so the text on both
        // sides closes up.
        if (!allowed_in_xml(c) || is_reordering_control(c)) continue;
        switch (c) {
            case U'&': out += "&amp;"; break;
            case U'<': out += "&lt;"; break;
            case U'>': out += "&gt;"; break;
            case U'\r': out += "&#13;"; break;
            default:
                // Well-formed characters are copied from the input bytes instead of being encoded
                // again; an ill-formed sequence is replaced as one unit.
                if (sequence.well_formed) {
                    out.append(text.substr(start, sequence.length));
                } else {
                    out.append(utf8::replacement);
                }
        }
    }
    return out;
}

// Either the whole package comes back or an error text, not a partial file. The steps depend on
// their order: memory source, archive over it, parts, close, and then reading the source.
std::expected<std::string, std::string> write_docx(std::span<const DocxParagraph> paragraphs) {
    zip_error_t error;
    zip_error_init(&error);
    // Declared before the archive so that it is destroyed after it. The finished package ends up
    // in this source.
    std::unique_ptr<zip_source_t, SourceFree> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer) {
        std::string text = zip_error_text(&error);
        zip_error_fini(&error);
        return std::unexpected(std::move(text));
    }
    // On success the archive takes over the reference it was given, so the one held by buffer must
    // be made good by the zip_source_keep below, before any path can return. On failure the source
    // stays with buffer, which frees it.
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
    if (!archive) {
        std::string text = zip_error_text(&error);
        zip_error_fini(&error);
        return std::unexpected(std::move(text));
    }
    zip_error_fini(&error);
    // Kept by the archive after it is closed, so that its bytes can be read back.
    zip_source_keep(buffer.get());

    // Held in a named variable because the list of parts merely points at its bytes, and libzip
    // reads them as late as zip_close.
    const std::string document = document_xml(paragraphs);
    // The size in the type has to grow with the list: a longer list does not compile, while a
    // shorter one would leave an entry with a null name.
    const std::array<std::pair<const char*, std::string_view>, 9> parts = {{
        {"[Content_Types].xml", content_types},
        {"_rels/.rels", package_relationships},
        {"word/document.xml", document},
        {"word/_rels/document.xml.rels", document_relationships},
        {"word/styles.xml", styles},
        {"word/settings.xml", settings},
        {"word/fontTable.xml", font_table},
        {"docProps/core.xml", core_properties},
        {"docProps/app.xml", app_properties},
    }};
    for (const auto& [name, bytes] : parts) {
        QLMR_TRY_VOID(add_part(archive.get(), name, bytes));
    }
    // Here the parts are compressed and the package is written into the memory source. If that
    // fails the archive stays open and still owned, so its error can be read and the owner then
    // discards it.
    if (zip_close(archive.get()) != 0) return std::unexpected(zip_error_text(zip_get_error(archive.get())));
    archive.release();  // closed: zip_close freed it

    zip_source_t* source = buffer.get();
    zip_stat_t stat;
    zip_stat_init(&stat);
    // Opening comes last in the chain, so when the size cannot be had there is no open source to
    // close.
    if (zip_source_stat(source, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0 || zip_source_open(source) != 0) {
        return std::unexpected(zip_error_text(zip_source_error(source)));
    }
    std::string bytes(static_cast<std::size_t>(stat.size), '\0');
    // The whole package is fetched in one call, and fewer bytes than the size reported above count
    // as a failure.
    const zip_int64_t read = zip_source_read(source, bytes.data(), bytes.size());
    // Closed before the result is judged, so that both outcomes leave the source closed.
    zip_source_close(source);
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) {
        return std::unexpected(zip_error_text(zip_source_error(source)));
    }
    return bytes;
}

}  // namespace exporters
