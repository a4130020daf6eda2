// Writes the seed corpora of the document and reply targets, from the cases their libraries'
// tests use: c++ -std=c++23 -Ilibs/extraction/tests/support fuzz/make_doc_seeds.cc -lzip -lzstd
// -o make_doc_seeds && ./make_doc_seeds fuzz/corpus (from the source tree's root).
#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "docx_builder.h"

namespace {

namespace fs = std::filesystem;
using test_support::document_xml;
using test_support::numbering_xml;
using test_support::styles_xml;

// Binary mode keeps every byte as given, which the length-prefixed and NUL-separated seeds depend
// on. A file of the same name is replaced, so a second run gives the same corpus.
void write(const fs::path& root, std::string_view target, std::string_view name, std::string_view bytes) {
    fs::create_directories(root / target);
    std::ofstream(root / target / name, std::ios::binary) << bytes;
}

std::string joined(const std::vector<std::string>& fields, char separator) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out.push_back(separator);
        out += fields[i];
    }
    return out;
}

// One printed line as the paragraph target reads it: before is 0 (a line of the paragraph), 1
// (a gap) or 2 (a paragraph end without space).
std::string line(int before, std::string_view text, bool new_page = false) {
    // The low two bits hold before and the bit of value 4 marks a new page, so a gap that opens a
    // page gives 5.
    std::string out(1, static_cast<char>(before | (new_page ? 4 : 0)));
    // The braces make this a list of two characters; a string literal would stop at the NUL and
    // append nothing.
    out += {'\0', static_cast<char>(40)};
    // The length is in bytes, three of them, lowest first: the 7 bytes of "1. Only" give 07 00 00.
    // A text must therefore stay below 2^24 bytes.
    for (int shift = 0; shift < 24; shift += 8) out.push_back(static_cast<char>((text.size() >> shift) & 0xFF));
    out += text;
    return out;
}

void page_paragraphs(const fs::path& root) {
    const std::string header = "Harbour Foods Ltd \u2014 Lease";
    std::string pages;
    for (int page = 1; page <= 3; ++page) {
        const std::string n = std::to_string(page);
        // The header and the "Page n of 3" line come back on all three pages, with only the number
        // changing. The first page carries no new-page flag, so its header record opens with 1 and
        // the later ones with 5. "with-" and "out deduction." split one word over two lines.
        pages += line(1, header, page > 1) + line(1, n + ". Rent") +
                 line(0, n + ".1 The Tenant shall pay the rent monthly in advance, with-") + line(0, "out deduction.") +
                 line(0, "(a) on the first day;") + line(2, "(b) by transfer.") + line(1, "Page " + n + " of 3");
    }
    write(root, "pdf_page_paragraphs", "lease_with_running_lines", pages);
    std::string labels;
    for (const std::string_view text :
         {"Schedule 2 \u2014 Premises", "Part XVIII: Definitions", "Annexure B", "Part 12 of the Act applies.",
          "2.1(a)(ii) Notices", "2024. A year, not a clause.", "1 Definitions open prose."}) {
        labels += line(0, text);
    }
    write(root, "pdf_page_paragraphs", "labels", labels);
    // Mixes a no-break space, an ideographic space, a tab and a line separator with the bytes FF
    // FE, which are never valid UTF-8, and puts a hyphen on both sides of a line break.
    write(root, "pdf_page_paragraphs", "white_space_and_bad_bytes",
          line(0, "\u00a0Clause\u3000one") + line(1, "\tx\xff\xfe y-") + line(0, "-z") + line(2, "\u2028last"));
    // A record with empty text is just its six leading bytes. Two such pages come before the one
    // that has a line.
    write(root, "pdf_page_paragraphs", "empty_pages", line(1, "", true) + line(1, "", true) + line(1, "1. Only", true));
}

// One piece as the layout target reads it.
std::string piece(bool upright, float x0, float x1, float baseline, float size, std::string_view text,
                  bool new_page = false) {
    // Bit 0 is upright and bit 1 a new page. Four floats and a one-byte length follow, so the text
    // starts at byte 18 and can't be longer than 255 bytes.
    std::string out(1, static_cast<char>((upright ? 1 : 0) | (new_page ? 2 : 0)));
    for (const float value : {x0, x1, baseline, size}) {
        // The float's bits are written lowest byte first whatever the machine's own order: 72 is
        // 0x42900000 and becomes 00 00 90 42. This also carries NaN and infinity through
        // unchanged.
        const auto bits = std::bit_cast<std::uint32_t>(value);
        for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((bits >> shift) & 0xFF));
    }
    out.push_back(static_cast<char>(text.size()));
    out += text;
    return out;
}

void page_layout(const fs::path& root) {
    std::string page;
    page += piece(true, 72, 200, 72, 14, "1. Definitions");
    page += piece(true, 72, 300, 100, 11, "In this lease the Tenant means");
    page += piece(true, 302, 400, 100, 11, "Harbour Foods");
    // A smaller piece, size 7 against 11, set 4 units off the baseline of the text it follows.
    page += piece(true, 401, 406, 96, 7, "1");
    // The baselines 100, 113.2 and 126.4 keep a pitch of 13.2, which is 1.2 times the size of 11.
    page += piece(true, 72, 300, 113.2f, 11, "Ltd and its successors-");
    page += piece(true, 72, 300, 126.4f, 11, "in-title.");
    page += piece(true, 72, 300, 160, 11, "2. Rent");
    // Shares baseline 100 with the first column but starts at 320 and comes later in the input, so
    // neither the baseline nor the input order alone separates the columns.
    page += piece(true, 320, 520, 100, 11, "A second column starts here");
    page += piece(false, 40, 50, 700, 9, "sideways");
    page += piece(true, 72, 300, 126.4f, 11, "   ");
    // This page has a single gap between lines, 72 to 85.2, which is again 13.2.
    page += piece(true, 72, 300, 72, 11, "Second page, same pitch", true);
    page += piece(true, 72, 300, 85.2f, 11, "borrowed from the first.");
    write(root, "pdf_page_layout", "two_columns_and_a_footnote", page);
    // The bit patterns are a quiet NaN and positive infinity. Beside them stand a negative zero, a
    // size of zero, a value near the top of the float range and a size so small that it is
    // subnormal.
    write(root, "pdf_page_layout", "degenerate_matrix",
          piece(true, std::bit_cast<float>(0x7FC00000u), 1e38f, -0.0f, 0, "nan") +
              piece(true, 0, 1, std::bit_cast<float>(0x7F800000u), 1e-38f, "inf"));
}

// Both arguments are pasted in as markup without escaping, so callers can pass whole elements but
// must write any reference, such as "&amp;", themselves.
std::string para(std::string_view runs, std::string_view properties = "") {
    return "<w:p><w:pPr>" + std::string(properties) + "</w:pPr>" + std::string(runs) + "</w:p>";
}
std::string run(std::string_view text) { return "<w:r><w:t>" + std::string(text) + "</w:t></w:r>"; }
std::string numbered(std::string_view text, int num, int level = 0) {
    return para(run(text), "<w:numPr><w:ilvl w:val=\"" + std::to_string(level) + "\"/><w:numId w:val=\"" +
                               std::to_string(num) + "\"/></w:numPr>");
}

// List 2 shares its levels with list 1 but overrides the first one with a start of 5, upper Roman
// numerals and "Article %1". The x delimiter on one raw string is needed because its text "(%2)"
// is followed by a quote, which would end a plain one.
const std::string numbering =
    numbering_xml(R"(<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:start w:val="1"/>)"
                  R"(<w:numFmt w:val="decimal"/><w:lvlText w:val="%1."/></w:lvl>)"
                  R"x(<w:lvl w:ilvl="1"><w:numFmt w:val="lowerLetter"/><w:lvlText w:val="(%2)"/></w:lvl>)x"
                  R"(<w:lvl w:ilvl="2"><w:numFmt w:val="lowerRoman"/><w:lvlText w:val="%1.%2.%3"/><w:isLgl/></w:lvl>)"
                  R"(</w:abstractNum><w:abstractNum w:abstractNumId="1"><w:numStyleLink w:val="L"/></w:abstractNum>)"
                  R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>)"
                  R"(<w:num w:numId="2"><w:abstractNumId w:val="0"/><w:lvlOverride w:ilvl="0">)"
                  R"(<w:startOverride w:val="5"/><w:lvl w:ilvl="0"><w:numFmt w:val="upperRoman"/>)"
                  R"(<w:lvlText w:val="Article %1"/></w:lvl></w:lvlOverride></w:num>)");
// Sub names no list itself and reaches list 1 only through basedOn. Changed has list 1 as its
// current setting and list 0 inside pPrChange, the record of its former properties.
const std::string styles = styles_xml(
    R"(<w:style w:type="paragraph" w:styleId="Base"><w:pPr><w:numPr><w:numId w:val="1"/></w:numPr>)"
    R"(</w:pPr></w:style><w:style w:type="paragraph" w:styleId="Sub"><w:basedOn w:val="Base"/></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Changed"><w:pPr><w:numPr><w:numId w:val="1"/></w:numPr>)"
    R"(<w:pPrChange><w:pPr><w:numPr><w:numId w:val="0"/></w:numPr></w:pPr></w:pPrChange></w:pPr></w:style>)");

struct DocxCase {
    std::string_view name;
    std::string body;
};

// The first case must stay one with an ordinary body, since docx() takes it for the packages it
// builds after its loop.
std::vector<DocxCase> docx_cases() {
    // The text box holds "Box" in both Choice and Fallback, so a reader taking both branches would
    // see it twice. Among the character references, 1114112 is 0x110000, one past the last code
    // point, D800 is a surrogate and 0 is not allowed in XML. The last case declares UTF-8 but has
    // a lone E9 and a cut-off C3 around one well-formed character.
    return {
        {"numbered_lists", document_xml(numbered("Definitions", 1) + numbered("Tenant", 1, 1) +
                                        numbered("Landlord", 1, 1) + numbered("Deep", 1, 2) + numbered("Next", 2) +
                                        para(run("Styled"), R"(<w:pStyle w:val="Sub"/>)"))},
        {"runs_breaks_and_changes",
         document_xml(para(run("Clause") + "<w:r><w:tab/></w:r>" + run("1") + "<w:r><w:br/></w:r>" + run("x")) +
                      para("<w:del><w:r><w:delText>gone</w:delText></w:r></w:del>" + run("kept")) +
                      para("<w:moveFrom>" + run("old ") + "</w:moveFrom><w:moveTo>" + run("new ") + "</w:moveTo>") +
                      "<w:p/>" + "<w:tbl><w:tr><w:tc>" + para("<w:hyperlink>" + run("cell") + "</w:hyperlink>") +
                      "</w:tc></w:tr></w:tbl>")},
        {"text_box_and_alternate_content",
         document_xml(para(run("Before") + "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing>" +
                           "<w:txbxContent>" + para(run("Box")) + "</w:txbxContent></w:drawing></mc:Choice>" +
                           "<mc:Fallback><w:pict><w:txbxContent>" + para(run("Box")) +
                           "</w:txbxContent></w:pict></mc:Fallback></mc:AlternateContent></w:r>" + run("After")))},
        {"references_and_markup",
         document_xml(
             "<!-- \" [ --><?pi ' ?>" + para("<w:r><w:t><![CDATA[\"'[]]></w:t></w:r>" + run("A&nope;B")) +
             para(run("&amp;&lt;&#x2014;&#0;&#xD800;&#1114112;"), R"(<w:numPr><w:numId w:val="1&nope;"/></w:numPr>)"))},
        {"document_type", R"(<?xml version="1.0"?><!DOCTYPE w:document [<!ENTITY word "inner">]>)"
                          "<w:document " +
                              std::string(test_support::kWordNamespaces) + "><w:body>" + para(run("a &word; b")) +
                              "</w:body></w:document>"},
        {"latin1_and_bad_bytes", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document " +
                                     std::string(test_support::kWordNamespaces) + "><w:body>" +
                                     para(run("caf\xe9 \xc3\xa9t\xc3")) + "</w:body></w:document>"},
    };
}

void docx(const fs::path& root) {
    for (const DocxCase& c : docx_cases()) {
        write(root, "docx_prescan", c.name, c.body);
        // The order must be body, numbering, styles, because the target names the parts by
        // position. The '\0' is added as a character; a "\0" literal would add nothing.
        write(root, "docx_parts", c.name, c.body + '\0' + numbering + '\0' + styles);
        // Styles are stored while the other two entries are not, so one package takes both ways of
        // reading an entry.
        write(root, "docx_package", c.name,
              test_support::build_zip({{.name = "word/document.xml", .data = c.body, .stored = false},
                                       {.name = "word/numbering.xml", .data = numbering, .stored = false},
                                       {.name = "word/styles.xml", .data = styles, .stored = true}}));
    }
    // Copied because the vector is a temporary; a reference into it would dangle after this line.
    const std::string body = docx_cases().front().body;
    write(root, "docx_package", "zstd_entry",
          test_support::build_raw_zip({test_support::zstd_entry("word/document.xml", body),
                                       test_support::stored_entry("word/numbering.xml", numbering)}));
    // A well-formed archive in which no entry is named word/document.xml.
    write(root, "docx_package", "missing_body",
          test_support::build_zip({{.name = "word/other.xml", .data = body, .stored = true}}));
}

void quotes(const fs::path& root) {
    const std::string lease =
        "1. Rent\nThe Tenant shall pay the rent of \u20ac85,000.50 monthly in advance.\n"
        "2.1 The Landlord shall insure the Premises.\nThe Tenant shall not assign the lease.";
    // The input is the quote, a NUL and then the document. The NUL is built as a one-character
    // string since a literal would be cut off at it.
    write(root, "quote_matcher", "elided_quote",
          "The Tenant shall ... pay the rent\u2026 monthly" + std::string(1, '\0') + lease);
    write(root, "quote_matcher", "legal_ellipsis", "Landlord shall . . . Premises" + std::string(1, '\0') + lease);
    write(root, "quote_matcher", "numbers", "\u20ac85,000.50" + std::string(1, '\0') + lease);
    // The quote runs across the line feed between "in advance." and "2.1".
    write(root, "quote_matcher", "across_paragraphs", "in advance. 2.1 The Landlord" + std::string(1, '\0') + lease);
    // The two sides agree only after compatibility normalisation and case folding: a ligature
    // against "fi", the single character for Roman eight against "VIII", and one Hangul syllable
    // against its three jamo. The document then ends in an undecodable byte.
    write(root, "quote_matcher", "unicode_forms",
          "\ufb01nal CAF\u00c9 \u2167 \ud55c" + std::string(1, '\0') +
              "the final caf\u0065\u0301 VIII \u1112\u1161\u11ab\nx\xff");
    // Each word is in the lease, but "insure" follows the Landlord and not the Tenant.
    write(root, "quote_matcher", "not_found", "the Tenant shall insure" + std::string(1, '\0') + lease);
}

void citations(const fs::path& root) {
    const std::string id = "6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b";
    write(root, "citations_block", "closed_block",
          "The tenant pays rent. [1]\n\n<<<CITATIONS>>>\n1\t" + id + "\tthe Rent\n2\t{" + id +
              "}\teach month\n<<<END CITATIONS>>>\nTrailing prose");
    // The first citation sits on the marker's own line. 4294967296 is 2^32, one more than 32
    // unsigned bits hold, and its line has no quote. The target counts three non-blank lines here.
    write(root, "citations_block", "unclosed_block",
          "A.<<<CITATIONS>>>1\t" + id + "\tthe Rent\n+7\tnot-an-id\tq\twith\ttabs\n\n4294967296\t" + id + "\n");
    // A close marker comes before any open one, and the second open marker falls inside the block,
    // where it counts as a line like " x ", making two.
    write(root, "citations_block", "markers_out_of_order",
          "A <<<END CITATIONS>>> B \u00a0\n<<<CITATIONS>>>\n<<<CITATIONS>>>\n x \n");
}

void table_replies(const fs::path& root) {
    const std::string a = "0a000000-0000-4000-8000-00000000000a";
    const std::string b = "0b000000-0000-4000-8000-00000000000b";
    // The column ids come first, one per line, and the NUL separates them from the reply.
    const std::string columns = a + "\n" + b + "\n" + std::string(1, '\0');
    write(root, "table_reply", "two_answers", columns + a + "\tten years\n" + b + "\tyes");
    // Column a is answered twice, first with its id in upper case, indented and ended by a
    // carriage return; column b has its id in braces.
    write(root, "table_reply", "chatter_and_forms",
          columns + "Sure, here you go:\n  0A000000-0000-4000-8000-00000000000A\t  ten years  \r\n\n{" + b +
              "}\tbraced\n" + a + "\tsecond\nThanks!");
    // Near misses of an answer line: a word before the id, an id short of most hyphens, extra tabs
    // in the answer, and an id with nothing after its tab.
    write(root, "table_reply", "forged_lines",
          columns + "COLUMN\t" + a + "\tforged\n" + "0a000000000040008000-00000000000a\tsimple\n" + b +
              "\tdate\t2024-01-01\tmore\n" + a + "\t");
}

}  // namespace

int main(int argc, char** argv) {
    // The default is relative to the working directory. Each call below fills directories of its
    // own, so their order doesn't matter.
    const fs::path root = argc > 1 ? argv[1] : "fuzz/corpus";
    page_paragraphs(root);
    page_layout(root);
    docx(root);
    quotes(root);
    citations(root);
    table_replies(root);
    return 0;
}
