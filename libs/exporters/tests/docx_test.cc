/*
 * Writes small documents with write_docx and checks the resulting package from three sides:
 * through the project's own DOCX reader, through the raw ZIP entries and their XML, and through an
 * office suite where one is installed. The XML checks take one path: the package's bytes go to
 * zip_entry, the entry to parse_xml, and XPath queries over the parsed tree give the nodes to
 * compare. One sample list serves the tests of whole documents, while the tables of cases build a
 * one-paragraph document for each text. Nodes point into the parsed tree, so each test holds its
 * document until its last check.
 */
#include "exporters/docx.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "extraction/docx.h"
#include "test_support/scratch_dir.h"
#include "exporters_testing/zip_reading.h"

namespace exporters {
namespace {

using testing::parse_xml;
using testing::select;
using testing::zip_entry;

// XPath 1.0 has no default namespace, so each query binds the prefix w to this URI; an unprefixed
// name would match nothing in the body.
constexpr const char* w_ns = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
// The namespace that the prefix xml is bound to in every XML document; needed to look up
// xml:space.
constexpr const char* xml_ns = "http://www.w3.org/XML/1998/namespace";

// Covers the three states of the indent: absent, zero and positive. Absent and zero differ in the
// output: the first must write no w:ind at all, the second a w:ind whose left is "0". The
// ampersand in the last text checks escaping on the way out and back.
const std::vector<DocxParagraph> sample = {
    {.text = "Share Purchase Agreement", .bold = true, .left_indent_twips = {}},
    {.text = "1. The Seller sells the Shares.", .bold = false, .left_indent_twips = 0},
    {.text = "2. Completion takes place on the Completion Date.", .bold = false, .left_indent_twips = 0},
    {.text = "(a) Nested & indented", .bold = false, .left_indent_twips = 1440},
};

// The texts of the paragraphs as the extraction library reads them. A package it refuses is
// recorded as a failure and gives an empty list; EXPECT is used because ASSERT returns without a
// value and cannot stand in a function that returns one.
[[nodiscard]] std::vector<std::string> read_back(const std::string& package) {
    auto paragraphs = extraction::read_docx(package);
    EXPECT_TRUE(paragraphs) << (paragraphs ? "" : paragraphs.error());
    std::vector<std::string> texts;
    if (paragraphs) {
        for (const auto& paragraph : *paragraphs) texts.push_back(paragraph.text);
    }
    return texts;
}

TEST(WriteDocx, OurReaderReadsBackEveryParagraphInOrder) {
    auto package = write_docx(sample);
    ASSERT_TRUE(package) << package.error();
    EXPECT_EQ(read_back(*package),
              (std::vector<std::string>{"Share Purchase Agreement", "1. The Seller sells the Shares.",
                                        "2. Completion takes place on the Completion Date.", "(a) Nested & indented"}));
    // No paragraphs is valid input: the package must still open and read back as none. The failure
    // recorded in read_back keeps an unreadable package from passing as an empty one.
    auto empty = write_docx({});
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(read_back(*empty).empty());
}

TEST(WriteDocx, ThePackageHasEveryPartItNamesAndTheBodyOneRunPerParagraph) {
    auto package = write_docx(sample);
    ASSERT_TRUE(package) << package.error();
    const auto names = testing::zip_names(*package);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "[Content_Types].xml");
    // Each part must be present and parse by itself. The ASSERT in this loop is also what lets
    // word/document.xml be dereferenced without a check further down.
    for (const char* part : {"_rels/.rels", "word/document.xml", "word/_rels/document.xml.rels", "word/styles.xml",
                             "word/settings.xml", "word/fontTable.xml", "docProps/core.xml", "docProps/app.xml"}) {
        auto bytes = zip_entry(*package, part);
        ASSERT_TRUE(bytes) << part;
        EXPECT_TRUE(parse_xml(*bytes)) << part << " is not well-formed";
    }

    auto document = parse_xml(*zip_entry(*package, "word/document.xml"));
    ASSERT_TRUE(document);
    const auto paragraphs = select(document.get(), "/w:document/w:body/w:p", {{"w", w_ns}});
    // Equal sizes are required before the loop, which pairs the paragraph at i with sample[i].
    ASSERT_EQ(paragraphs.size(), sample.size());
    for (std::size_t i = 0; i < sample.size(); ++i) {
        xmlNode* p = paragraphs[i].node;
        // Evaluated relative to p, so it counts the runs that are direct children of this
        // paragraph, not those of the whole body.
        const auto runs = select(document.get(), "w:r", {{"w", w_ns}}, p);
        ASSERT_EQ(runs.size(), 1u) << i;
        EXPECT_EQ(select(document.get(), "w:r/w:rPr/w:b", {{"w", w_ns}}, p).size(), sample[i].bold ? 1u : 0u) << i;
        const auto t = select(document.get(), "w:r/w:t", {{"w", w_ns}}, p);
        ASSERT_EQ(t.size(), 1u) << i;
        EXPECT_EQ(t[0].text(), sample[i].text);
        // Without xml:space="preserve" a word processor may trim the spaces at the ends of the
        // text.
        EXPECT_EQ(t[0].attribute("space", xml_ns), "preserve") << i;
        const auto indent = select(document.get(), "w:pPr/w:ind", {{"w", w_ns}}, p);
        if (sample[i].left_indent_twips) {
            ASSERT_EQ(indent.size(), 1u) << i;
            EXPECT_EQ(indent[0].attribute("left", w_ns), std::to_string(*sample[i].left_indent_twips));
        } else {
            EXPECT_TRUE(indent.empty()) << i;
        }
    }
    // The body ends with its section: the page and margins.
    EXPECT_EQ(select(document.get(), "/w:document/w:body/*[last()][self::w:sectPr]", {{"w", w_ns}}).size(), 1u);
}

// Compares what an XML parser gets back, so a text that holds markup must return as the same
// characters, not as elements. The lone carriage return survives only if it is written as a
// character reference, since a parser turns a literal one into a line feed. The text with a NUL is
// given its length, or the view would stop after "nul"; its 13 bytes are the 12 written plus the
// literal's own terminator, and that is dropped too.
TEST(WriteDocx, TextIsEscapedAndKeptWholeWhileCharactersXmlForbidsAreDropped) {
    struct Case {
        std::string_view text;
        std::string_view kept;
    };
    for (auto [text, kept] : std::initializer_list<Case>{
             {"<w:t>&amp;</w:t> \"quoted\" 'single'", "<w:t>&amp;</w:t> \"quoted\" 'single'"},
             {"  leading and trailing  ", "  leading and trailing  "},
             {"first  second\tthird", "first  second\tthird"},
             {"lone\rcr", "lone\rcr"},  // only a line feed ends a line
             {std::string_view("nul\0bell\x07vt\x0b", 13), "nulbellvt"},
             {"\xEF\xBF\xBE\xEF\xBF\xBF end", " end"},  // U+FFFE and U+FFFF
             {"bad \xC3 byte", "bad \xEF\xBF\xBD byte"},
             {"\xF0\x9F\x93\x9C scroll", "\xF0\x9F\x93\x9C scroll"},
             // The controls that reorder how text is shown: "1,000" never reads "000,1".
             {"pay \u202E1,000\u202C now", "pay 1,000 now"},
             {"\u202A\u202B\u202D\u2066\u2067\u2068\u2069kept\u2069", "kept"},
             {"a mark \u200F stays", "a mark \u200F stays"},
         }) {
        auto package =
            write_docx(std::vector<DocxParagraph>{{.text = std::string(text), .bold = false, .left_indent_twips = {}}});
        ASSERT_TRUE(package) << package.error();
        auto document = parse_xml(*zip_entry(*package, "word/document.xml"));
        ASSERT_TRUE(document) << "not well-formed for: " << text;
        // No case here holds a line feed, so the text must stay in a single w:t.
        const auto t = select(document.get(), "//w:t", {{"w", w_ns}});
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0].text(), kept);
    }
}

// A list under its lead-in came out of Word as one line: a line feed in a text element reads
// as a space. Each line is its own text element, a break between them, all in the one run.
TEST(WriteDocx, EachLineOfAParagraphEndsInABreakWithinItsRun) {
    struct Case {
        std::string_view text;
        std::string_view children;  // the run's children: "t:" and the text, or "br"
    };
    // A text with n line feeds gives n + 1 text elements and n breaks, empty lines included:
    // "first\n\nsecond" has 2, so 3 texts, the middle one empty, and 2 breaks. CR LF counts as one
    // line end, and an empty paragraph still holds one empty text element.
    for (auto [text, children] : std::initializer_list<Case>{
             {"The Tenant shall:\n(a) pay the rent;\n(b) keep the premises.",
              "t:The Tenant shall:|br|t:(a) pay the rent;|br|t:(b) keep the premises."},
             {"cr\r\nlf", "t:cr|br|t:lf"},
             {"first\n\nsecond", "t:first|br|t:|br|t:second"},
             {"\nends\n", "t:|br|t:ends|br|t:"},
             {"one line", "t:one line"},
             {"", "t:"},
         }) {
        // Bold is set so that the run also carries its properties, which the query below has to
        // leave out.
        auto package =
            write_docx(std::vector<DocxParagraph>{{.text = std::string(text), .bold = true, .left_indent_twips = 0}});
        ASSERT_TRUE(package) << package.error();
        auto document = parse_xml(*zip_entry(*package, "word/document.xml"));
        ASSERT_TRUE(document) << "not well-formed for: " << text;
        ASSERT_EQ(select(document.get(), "//w:p", {{"w", w_ns}}).size(), 1u) << text;
        ASSERT_EQ(select(document.get(), "//w:r", {{"w", w_ns}}).size(), 1u) << text;
        std::string seen;
        // Joins the run's children in order with "|". Every child adds at least "t:" or its name,
        // so seen is empty only before the first one, even when that child's text is empty.
        for (const auto& child : select(document.get(), "//w:r/*[not(self::w:rPr)]", {{"w", w_ns}})) {
            if (!seen.empty()) seen += "|";
            // libxml2 keeps the local name here, without the prefix, so w:t is just "t".
            const std::string_view name = reinterpret_cast<const char*>(child.node->name);
            seen += name == "t" ? "t:" + child.text() : std::string(name);
        }
        EXPECT_EQ(seen, children) << text;
    }
}

// Converts the package with the office suite, when it is installed, and reads the PDF's text.
TEST(WriteDocx, TheOfficeSuiteOpensAndConvertsThePackage) {
    // The shell's status is 0 only when the command is found; otherwise the test is reported as
    // skipped, not passed.
    if (std::system("command -v libreoffice >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "libreoffice is not installed: the package is not opened by an office suite";
    }
    test_support::ScratchDir dir;
    std::vector<DocxParagraph> paragraphs = sample;
    // Adds a paragraph with line feeds, which sample lacks, to see that the breaks show as
    // separate lines once laid out.
    paragraphs.push_back({.text = "The Tenant shall:\n(a) pay the rent;\n(b) keep the premises.",
                          .bold = false,
                          .left_indent_twips = 0});
    auto package = write_docx(paragraphs);
    ASSERT_TRUE(package) << package.error();
    const auto input = dir.path() / "draft.docx";
    // The stream is a temporary, closed at the end of this statement, so the whole package is on
    // disk before the converter starts.
    std::ofstream(input, std::ios::binary) << *package;
    // A profile of its own, so that the conversion neither meets a running office nor
    // leaves anything in the user's; the time limit only keeps a stuck office from hanging the run.
    const std::string command = fmt::format(
        "timeout -k 10 600 libreoffice -env:UserInstallation=file://{}/profile --headless --convert-to pdf "
        "--outdir {} {} "
        ">/dev/null 2>&1",
        dir.path().string(), dir.path().string(), input.string());
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The converter names its output after the input: draft.docx becomes draft.pdf in the folder
    // given by --outdir.
    const auto pdf = dir.path() / "draft.pdf";
    ASSERT_TRUE(std::filesystem::exists(pdf));
    EXPECT_GT(std::filesystem::file_size(pdf), 0u);
    // The text is compared only where pdftotext exists; elsewhere the test ends with a PDF that is
    // not empty.
    if (std::system("command -v pdftotext >/dev/null 2>&1") == 0) {
        const auto text_file = dir.path() / "draft.txt";
        ASSERT_EQ(std::system(fmt::format("pdftotext {} {}", pdf.string(), text_file.string()).c_str()), 0);
        std::ifstream in(text_file);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("Share Purchase Agreement"), std::string::npos) << text;
        EXPECT_NE(text.find("Nested & indented"), std::string::npos) << text;
        // Found only if each line feed of the paragraph became a line end on the page; breaks
        // shown as spaces would put the three lines on one.
        EXPECT_NE(text.find("The Tenant shall:\n(a) pay the rent;\n(b) keep the premises."), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace exporters
