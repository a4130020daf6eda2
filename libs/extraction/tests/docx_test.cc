/*
 * Builds small .docx archives in memory, runs read_docx over them and compares the paragraph
 * texts, clause labels or error message that come back. The helpers nest: run makes a text run,
 * para wraps runs and properties, numbered adds list properties, and docx packs a body into an
 * archive, with list definitions and styles where given. Tests that need a wrong checksum, a false
 * size or another compression method fill in raw zip entries instead. texts and labels flatten the
 * result so that a whole document is checked in one comparison. What the tests share is constant,
 * so they can run in any order.
 */
#include "extraction/docx.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/docx_builder.h"

namespace extraction {
namespace {

using test_support::build_raw_zip;
using test_support::build_zip;
using test_support::document_xml;
using test_support::numbering_xml;
using test_support::styles_xml;
using test_support::ZipPart;

// Most bytes a part may expand to: 67,108,864. The braces make the product a std::size_t. The cap
// test expects a part of exactly this size to be read and one byte more to be refused, so this
// must move together with the reader's own limit.
constexpr std::size_t kCap = std::size_t{64} * 1024 * 1024;

// Both arguments go in as raw XML, so a caller can nest other elements in them and has to do its
// own escaping. The properties element is written even when it is empty.
std::string para(std::string_view runs, std::string_view properties = "") {
    return "<w:p><w:pPr>" + std::string{properties} + "</w:pPr>" + std::string{runs} + "</w:p>";
}

// The text is not escaped: references, undecodable bytes and a bare ampersand must reach the
// reader exactly as a case spells them.
std::string run(std::string_view text) { return "<w:r><w:t>" + std::string{text} + "</w:t></w:r>"; }

// Levels count from zero while the placeholders in a label pattern count from one, so level 1 is
// the one that "%2" stands for. num_id refers to a w:num in the list definitions; 0 means no list.
std::string numbered(std::string_view text, int num_id, int level = 0) {
    return para(run(text), "<w:numPr><w:ilvl w:val=\"" + std::to_string(level) + "\"/><w:numId w:val=\"" +
                               std::to_string(num_id) + "\"/></w:numPr>");
}

// A part that is not given is left out of the archive altogether rather than written empty, so
// most calls also show that list definitions and styles are optional.
std::string docx(std::string_view body, std::optional<std::string> numbering = {},
                 std::optional<std::string> styles = {}) {
    std::vector<ZipPart> parts{{.name = "word/document.xml", .data = document_xml(body), .stored = false}};
    if (numbering) {
        parts.push_back({.name = "word/numbering.xml", .data = numbering_xml(*numbering), .stored = false});
    }
    if (styles) {
        // Stored without compression while the other two parts are deflated, so that a document
        // with styles takes the reader through both kinds of entry.
        parts.push_back({.name = "word/styles.xml", .data = styles_xml(*styles), .stored = true});
    }
    return build_zip(parts);
}

// Keeps the order and the number of paragraphs, so a missing, extra or swapped paragraph fails the
// comparison as surely as a wrong text.
std::vector<std::string> texts(const std::vector<domain::Paragraph>& paragraphs) {
    std::vector<std::string> out;
    for (const auto& p : paragraphs) {
        out.push_back(p.text);
    }
    return out;
}

using Labels = std::vector<std::optional<std::string>>;

// A paragraph without a label stays in the list as nullopt, which keeps each label at the position
// of its paragraph and distinct from an empty one.
Labels labels(const std::vector<domain::Paragraph>& paragraphs) {
    Labels out;
    for (const auto& p : paragraphs) {
        out.push_back(p.clause_number);
    }
    return out;
}

TEST(DocxRead, BodyTextWithoutStylesOrNumbering) {
    struct Case {
        std::string_view what;
        std::string body;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases{
        {"runs joined", para(run("Hel") + run("lo")), {"Hello"}},
        {"tab, break, carriage return",
         para(run("Clause") + "<w:r><w:tab/></w:r>" + run("1") + "<w:r><w:br/></w:r>" + run("x") +
              "<w:r><w:cr/></w:r>" + run("y")),
         {"Clause 1 x y"}},
        {"only deleted text",
         para("<w:del><w:r><w:delText>gone</w:delText></w:r></w:del>") + para(run("kept")),
         {"kept"}},
        {"self-closing paragraph", para(run("one")) + "<w:p/>" + para(run("two")), {"one", "two"}},
        {"self-closing run and deletion", para(run("a") + "<w:t/><w:del/>" + run("b")), {"ab"}},
        {"moves and insertions",
         para("<w:moveFrom>" + run("old ") + "</w:moveFrom><w:moveTo>" + run("new ") + "</w:moveTo><w:ins>" +
              run("added") + "</w:ins><w:del>" + run("cut") + "</w:del>"),
         {"new added"}},
        {"field instructions", para("<w:r><w:instrText>PAGE</w:instrText></w:r>" + run("3")), {"3"}},
        {"references and white space",
         para(run("  A &amp; B &lt;&#65;&#x42;&gt;\u00a0 ") + run(" C ")),
         {"A & B <AB> C"}},
        {"a figure space alone between digits kept",
         para(run("EUR 1\u202f500\u202f000, 20\u00a0000, 3\u2007000 and 4\u2009500")),
         {"EUR 1\u202f500\u202f000, 20\u00a0000, 3\u2007000 and 4\u2009500"}},
        {"other white space between digits and figure spaces elsewhere made plain",
         para(run("1\u00a0\u00a0500, 2\t000, 3\u3000000, EUR\u00a0500 and 7\u202f")),
         {"1 500, 2 000, 3 000, EUR 500 and 7"}},
        {"tables and hyperlinks",
         "<w:tbl><w:tr><w:tc>" + para("<w:hyperlink>" + run("cell") + "</w:hyperlink>") + "</w:tc></w:tr></w:tbl>",
         {"cell"}},
        {"unclosed run text outside t", "<w:p><w:r>loose</w:r></w:p>", {}},
    };
    for (const Case& c : cases) {
        const auto read = read_docx(docx(c.body));
        // ASSERT rather than EXPECT, since the lines below dereference the result and it holds no
        // paragraphs after a failure.
        ASSERT_TRUE(read) << c.what << ": " << read.error();
        EXPECT_EQ(texts(*read), c.texts) << c.what;
        for (std::size_t i = 0; i < read->size(); ++i) {
            EXPECT_EQ((*read)[i].page, 0u);
            // The index is the position in the result, not in the XML: with "one", an empty
            // paragraph and "two", the last gets 1, because paragraphs left without text are
            // dropped before counting. The page stays 0 for this format.
            EXPECT_EQ((*read)[i].index, i);
            EXPECT_EQ((*read)[i].clause_number, std::nullopt) << c.what;
        }
    }
}

// Text box content is written twice, once per branch; only the first is read.
TEST(DocxRead, AlternateContentReadsTheFirstBranchOnly) {
    const std::string box = "<w:txbxContent>" + para(run("Box")) + "</w:txbxContent>";
    // The runs carry no spaces, so those in "Before Box After" come from the reader setting box
    // text apart as its own word. The second alternative stands between paragraphs and has an
    // empty first branch: even then the fallback is not used, and "Hidden" must not turn up.
    const std::string body = para(run("Before") + "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing>" +
                                  box + "</w:drawing></mc:Choice><mc:Fallback><w:pict>" + box +
                                  "</w:pict></mc:Fallback></mc:AlternateContent></w:r>" + run("After")) +
                             "<mc:AlternateContent><mc:Choice/><mc:Fallback>" + para(run("Hidden")) +
                             "</mc:Fallback></mc:AlternateContent>" + para(run("End"));
    const auto read = read_docx(docx(body));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(texts(*read), (std::vector<std::string>{"Before Box After", "End"}));
}

TEST(DocxRead, NestedParagraphsJoinTheOuterOneAsSeparateWords) {
    // A numbered paragraph followed by a plain one, inside an outer paragraph with no numbering of
    // its own. The label has to come from "One", and "Two", which has none, must not clear it
    // again.
    const std::string box = "<w:txbxContent>" + numbered("One", 1) + para(run("Two")) + "</w:txbxContent>";
    const std::string body =
        para(run("Anchor") + "<w:r><w:drawing>" + box + "</w:drawing></w:r>" + run("tail")) + para(run("Next"));
    const std::string numbering = R"(<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/>)"
                                  R"(<w:lvlText w:val="%1."/></w:lvl></w:abstractNum>)"
                                  R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>)";
    const auto read = read_docx(docx(body, numbering));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(texts(*read), (std::vector<std::string>{"Anchor One Two tail", "Next"}));
    // The nested paragraph's numbering acts on the outer one.
    EXPECT_EQ(labels(*read), (Labels{"1.", std::nullopt}));
}

// List definitions shared by several tests. Level 6 names no number format, and level 300 lies
// outside the nine levels a list can have and must not disturb level 7 after it. Level 7 gives its
// start after its pattern, so the order of the children must not matter. In list 2 the override
// for level 1 wraps a definition that calls itself level 7; the outer number counts, as the label
// "[1]" shows. List 4 points to no definition at all.
const std::string kNumbering =
    // 0: decimal, then lower letters, then "%1.%2" in upper roman at level 2 with legal numbering
    R"x(<w:abstractNum w:abstractNumId="0">)x"
    R"x(<w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:lvlText w:val="%1."/></w:lvl>)x"
    R"x(<w:lvl w:ilvl="1"><w:numFmt w:val="lowerLetter"/><w:lvlText w:val="(%2)"/></w:lvl>)x"
    R"x(<w:lvl w:ilvl="2"><w:numFmt w:val="upperRoman"/><w:isLgl/><w:lvlText w:val="%1.%2.%3"/></w:lvl>)x"
    R"x(<w:lvl w:ilvl="3"><w:numFmt w:val="lowerRoman"/><w:lvlText w:val="%4)"/></w:lvl>)x"
    R"x(<w:lvl w:ilvl="4"><w:numFmt w:val="bullet"/><w:lvlText w:val="o"/></w:lvl>)x"
    R"x(<w:lvl w:ilvl="5"><w:numFmt w:val="decimal"/><w:lvlRestart w:val="0"/><w:lvlText w:val="%6"/></w:lvl>)x"
    R"x(<w:lvl w:ilvl="6"><w:lvlText w:val="%7"/></w:lvl>)x"
    R"x(<w:lvl w:ilvl="300"><w:numFmt w:val="decimal"/></w:lvl>)x"
    R"x(<w:lvl w:ilvl="7"><w:numFmt w:val="upperLetter"/><w:lvlText w:val="%8."/><w:start w:val="27"/></w:lvl>)x"
    R"x(</w:abstractNum>)x"
    // 1: a list style's link: its levels are dropped
    R"x(<w:abstractNum w:abstractNumId="1"><w:numStyleLink w:val="ListStyle"/>)x"
    R"x(<w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/><w:lvlText w:val="%1."/></w:lvl></w:abstractNum>)x"
    R"x(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>)x"
    R"x(<w:num w:numId="2"><w:abstractNumId w:val="0"/>)x"
    R"x(<w:lvlOverride w:ilvl="0"><w:startOverride w:val="5"/></w:lvlOverride>)x"
    R"x(<w:lvlOverride w:ilvl="1"><w:lvl w:ilvl="7"><w:numFmt w:val="decimal"/><w:lvlText w:val="[%2]"/></w:lvl>)x"
    R"x(</w:lvlOverride></w:num>)x"
    R"x(<w:num w:numId="3"><w:abstractNumId w:val="1"/></w:num>)x"
    R"x(<w:num w:numId="4"/>)x";

TEST(DocxRead, ListLabelsFromTheListDefinitions) {
    // Covers, in order: counting on level 0, going deeper one level at a time, levels that give no
    // label, the return to level 0 and 1, then a second list and finally lists that cannot be
    // resolved. The counters carry on from one paragraph to the next, so inserting or moving an
    // item changes the labels expected after it.
    const std::string body = numbered("a", 1) + numbered("b", 1) + numbered("c", 1, 1) + numbered("d", 1, 1) +
                             numbered("e", 1, 2) + numbered("f", 1, 3) + numbered("g", 1, 3) + numbered("h", 1, 3) +
                             numbered("i", 1, 3) + numbered("j", 1, 4) + numbered("k", 1, 5) + numbered("l", 1, 6) +
                             numbered("m", 1, 7) + numbered("n", 1) + numbered("o", 1, 1) +
                             // the second instance counts on its own, from its start override
                             numbered("p", 2) + numbered("q", 2, 1) + numbered("r", 1) + numbered("s", 3) +
                             numbered("t", 4) + numbered("u", 9) + numbered("v", 0);
    const auto read = read_docx(docx(body, kNumbering));
    ASSERT_TRUE(read) << read.error();
    // Item e reads "2.2.1" and not "2.b.I" because legal numbering turns every number in the
    // pattern into decimal. Items j, k and l get no label: a bullet, a level with lvlRestart 0 and
    // a level without a format. Item m starts at 27, one past Z, hence "AA.". Item n continues
    // level 0 with 3, which restarts the letters for o at "(a)". Item r is "4." although list 2
    // counted in between. The last four name a linked list style, a list without a definition, an
    // unknown list and list 0.
    EXPECT_EQ(labels(*read),
              (Labels{"1.",  "2.",         "(a)",        "(b)",        "2.2.1",      "i)",        "ii)", "iii)",
                      "iv)", std::nullopt, std::nullopt, std::nullopt, "AA.",        "3.",        "(a)", "5.",
                      "[1]", "4.",         std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
}

TEST(DocxRead, NumberingFromTheStyleChain) {
    // Each style is one way to come by a list: Base names it directly without a level, which means
    // level 0, Sub inherits it, Deep replaces it with level 1, and Off cancels the inherited one
    // with list 0. Changed keeps a former list 0 inside its tracked change, which must not
    // override the current list 1.
    const std::string styles =
        R"(<w:style w:type="paragraph" w:styleId="Base"><w:pPr><w:numPr><w:numId w:val="1"/></w:numPr></w:pPr></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="Sub"><w:basedOn w:val="Base"/></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="Deep"><w:basedOn w:val="Sub"/><w:pPr><w:numPr><w:ilvl w:val="1"/>)"
        R"(<w:numId w:val="1"/></w:numPr></w:pPr></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="Off"><w:basedOn w:val="Base"/><w:pPr><w:numPr><w:numId w:val="0"/>)"
        R"(</w:numPr></w:pPr></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="Changed"><w:pPr><w:numPr><w:numId w:val="1"/></w:numPr>)"
        R"(<w:pPrChange><w:pPr><w:numPr><w:numId w:val="0"/></w:numPr></w:pPr></w:pPrChange></w:pPr></w:style>)";
    // The extra properties follow the style reference within the same paragraph properties, so
    // they act as direct formatting on top of the style.
    const auto styled = [](std::string_view text, std::string_view style, std::string_view more = "") {
        return para(run(text), "<w:pStyle w:val=\"" + std::string{style} + "\"/>" + std::string{more});
    };
    const std::string body = styled("a", "Sub") + styled("b", "Deep") + styled("c", "Off") + styled("d", "Base") +
                             styled("e", "Base", R"(<w:numPr><w:numId w:val="0"/></w:numPr>)") +
                             styled("f", "Missing") + styled("g", "Changed") +
                             // a tracked change keeps the former properties, which are not current
                             para(run("h"), R"(<w:pStyle w:val="Base"/><w:pPrChange><w:pPr><w:pStyle w:val="Off"/>)"
                                            R"(</w:pPr></w:pPrChange>)");
    const auto read = read_docx(docx(body, kNumbering, styles));
    ASSERT_TRUE(read) << read.error();
    // All styles share list 1, so its counter shows which paragraphs took part: a, d, g and h
    // count 1 to 4 on level 0, while b is the first on level 1. c, e and f neither show a number
    // nor use one up. e proves that list 0 on the paragraph beats the list of its style, f that an
    // unknown style is simply no style.
    EXPECT_EQ(labels(*read), (Labels{"1.", "(a)", std::nullopt, "2.", std::nullopt, std::nullopt, "3.", "4."}));
}

// List definitions and styles never fail the reading: what was read before a fault counts.
TEST(DocxRead, BrokenListDefinitionsAndStylesOnlyCostLabels) {
    // List 1 is complete before the fault. List 2 is opened but never gets a definition, and
    // neither it nor list 3 is closed, which makes the part ill-formed.
    const std::string numbering = std::string{R"(<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0">)"
                                              R"(<w:numFmt w:val="decimal"/><w:lvlText w:val="%1."/></w:lvl>)"
                                              R"(</w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/>)"
                                              R"(</w:num><w:num w:numId="2">)"} +
                                  // the reader hands on events a chunk at a time; those of a
                                  // chunk that holds the fault are lost with it
                                  "<!--" + std::string(8192, ' ') + "-->" + R"(<w:num w:numId="3">)";
    // Style T is complete and lies before the padding, so it survives. S comes after it and is
    // never closed, so it is lost.
    const std::string styles = std::string{R"(<w:style w:styleId="T"><w:pPr><w:numPr><w:numId w:val="1"/>)"
                                           R"(</w:numPr></w:pPr></w:style>)"} +
                               "<!--" + std::string(8192, ' ') + "-->" +
                               R"(<w:style w:styleId="S"><w:pPr><w:numPr><w:numId w:val="1"/></w:numPr></w:pPr>)";
    const std::string body = numbered("a", 1) + numbered("b", 2) + para(run("c"), R"(<w:pStyle w:val="S"/>)") +
                             para(run("d"), R"(<w:pStyle w:val="T"/>)");
    const auto read = read_docx(docx(body, numbering, styles));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(texts(*read), (std::vector<std::string>{"a", "b", "c", "d"}));
    // "d" gets "2." by way of style T, which shows both that the style was kept and that its list
    // went on counting from "a".
    EXPECT_EQ(labels(*read), (Labels{"1.", std::nullopt, std::nullopt, "2."}));

    // Here the fault is at the very first byte, so no definition can be saved. The body still has
    // to be read, with its one paragraph left unlabelled.
    const auto not_xml =
        build_zip({{.name = "word/document.xml", .data = document_xml(numbered("a", 1)), .stored = false},
                   {.name = "word/numbering.xml", .data = "\x01\x02garbage", .stored = false}});
    const auto plain = read_docx(not_xml);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(labels(*plain), Labels{std::nullopt});
}

TEST(DocxRead, EntitiesFromTheDocumentTypeAreNeitherLoadedNorExpanded) {
    struct Case {
        std::string_view what;
        std::string_view subset;
    };
    // In the first case both names are declared, one as an external file and one with its text
    // given in place; neither may leave anything in the output. In the second, "secret" is only a
    // parameter entity, so the reference to it in the text is to an undeclared name.
    const std::vector<Case> cases{
        {"general entities", R"(<!ENTITY secret SYSTEM "file:///etc/passwd"><!ENTITY word "inner">)"},
        // loaded, the file would be read as declarations and fail the part
        {"external parameter entity", R"(<!ENTITY % secret SYSTEM "file:///etc/passwd">%secret;<!ENTITY word "x">)"},
    };
    for (const Case& c : cases) {
        // Put together by hand because the document type has to stand between the XML declaration
        // and the root element, and document_xml takes only the body.
        const std::string xml = R"(<?xml version="1.0"?><!DOCTYPE w:document [)" + std::string{c.subset} + "]>" +
                                "<w:document " + std::string{test_support::kWordNamespaces} + "><w:body>" +
                                para(run("A&secret;&word;B")) + "</w:body></w:document>";
        const auto read = read_docx(build_zip({{.name = "word/document.xml", .data = xml, .stored = false}}));
        ASSERT_TRUE(read) << c.what << ": " << read.error();
        EXPECT_EQ(texts(*read), (std::vector<std::string>{"AB"})) << c.what;
    }
}

// A reference that names no character is dropped and the reading goes on.
TEST(DocxRead, UnusableReferencesAndUndecodableBytesAreDropped) {
    // Needed for the attribute case alone: once the two references are cut from the list number,
    // "1" remains and must still find this list. The other cases refer to no list and expect no
    // label.
    const std::string numbering = R"(<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/>)"
                                  R"(<w:lvlText w:val="%1."/></w:lvl></w:abstractNum>)"
                                  R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>)";
    struct Case {
        std::string_view what;
        std::string body;
        std::string text;
        std::optional<std::string> label;
    };
    // The numbers sit on the edges of what XML allows: 57343 is 0xDFFF, the last surrogate,
    // 0x110000 is one past the last code point, and the twenty nines overflow 64 bits, so a code
    // must not wrap round into a valid one. A capital X does not introduce a hexadecimal code. The
    // usable references beside the bad ones must survive, up to 0x10FFFF. Some literals are split
    // before "B" because a hexadecimal escape takes in every hex digit that follows, and "\x80B"
    // would be one escape too large for a char.
    const std::vector<Case> cases{
        {"undeclared entity", para(run("A&nope;B")), "AB", {}},
        {"undeclared entities with odd names", para(run("A&x.y-1;&_z;&été;B")), "AB", {}},
        {"code zero", para(run("A&#0;B")), "AB", {}},
        {"control character", para(run("A&#1;&#x1F;B")), "AB", {}},
        {"surrogate", para(run("A&#xD800;&#57343;B")), "AB", {}},
        {"non-characters", para(run("A&#xFFFE;&#xFFFF;B")), "AB", {}},
        {"beyond Unicode", para(run("A&#x110000;&#99999999999999999999;B")), "AB", {}},
        {"malformed codes", para(run("A&#xZZ;&#12a;&#X41;&#;&#x;B")), "AB", {}},
        {"beside usable ones", para(run("&lt;&#65;&nope;&#x1F600;&#0;&#x10FFFF;&amp;")), "<A\U0001F600\U0010FFFF&", {}},
        {"in an attribute", para(run("a"), R"(<w:numPr><w:numId w:val="1&nope;&#0;"/></w:numPr>)"), "a", "1."},
        {"a Latin-1 byte", para(run("Caf\xE9 au lait")), "Caf au lait", {}},
        {"bytes that never begin a character",
         para(run("A\xC0\xAF\xFF\x80"
                  "B")),
         "AB",
         {}},
        {"an encoded surrogate and a cut sequence",
         para(run("A\xED\xA0\x80\xE2\x82"
                  "B\xE2\x82\xAC")),
         "AB\u20AC",
         {}},
        // stray quotes and brackets there must not hide the reference after them
        {"after a comment, an instruction and CDATA",
         "<!-- \" [ --><?pi ' ?>" + para("<w:r><w:t><![CDATA[\"'[]]></w:t></w:r>" + run("A&nope;B")),
         "AB",
         {}},
    };
    for (const Case& c : cases) {
        const auto read = read_docx(docx(c.body, numbering));
        ASSERT_TRUE(read) << c.what << ": " << read.error();
        EXPECT_EQ(texts(*read), (std::vector<std::string>{c.text})) << c.what;
        EXPECT_EQ(labels(*read), Labels{c.label}) << c.what;
    }
}

// UTF-16 text holds bytes that read as "&A;" or as undecodable UTF-8 ("\u4126\u4e3b" is
// 26 41 3B 4E in little-endian order); the pre-scan once cut them out and with them the part
// in half.
TEST(DocxRead, AUtf16PartIsNotCutBetweenTheBytesOfACharacter) {
    struct Case {
        std::string_view what;
        bool little_endian;
        bool byte_order_mark;
        std::string text;
    };
    // The big-endian cases use other characters so that the bytes come out the same: U+2641 and
    // U+3B4E are 26 41 3B 4E in that order. The emoji in the first case lies beyond 0xFFFF and so
    // takes a surrogate pair in UTF-16.
    for (const Case& c : std::initializer_list<Case>{
             {"little-endian", true, true, "Lease \u4126\u4e3b term caf\u00e9 \U0001F600"},
             {"little-endian without a mark", true, false, "Lease \u4126\u4e3b term caf\u00e9"},
             {"big-endian", false, true, "Lease \u2641\u3b4e term caf\u00e9"},
             {"big-endian without a mark", false, false, "Lease \u2641\u3b4e term caf\u00e9"},
         }) {
        std::string xml = document_xml(para(run(c.text)));
        // The declaration has to agree with the encoding the part is about to get. This relies on
        // document_xml writing "UTF-8" in it; if it did not, find would return npos and replace
        // would throw.
        xml.replace(xml.find("UTF-8"), 5, "UTF-16");
        // The mark is added as a character before the conversion, so it comes out in the byte
        // order of the part: FF FE or FE FF.
        const std::string part = test_support::utf16((c.byte_order_mark ? "\uFEFF" : "") + xml, c.little_endian);
        const auto read = read_docx(build_zip({{.name = "word/document.xml", .data = part, .stored = false}}));
        ASSERT_TRUE(read) << c.what << ": " << read.error();
        EXPECT_EQ(texts(*read), (std::vector<std::string>{c.text})) << c.what;
    }
}

TEST(DocxRead, ZstandardEntriesAreDecoded) {
    using test_support::RawEntry;
    const std::string body = document_xml(numbered("Zed", 1));
    const std::string numbering = numbering_xml(kNumbering);
    // Both parts are compressed this way, so the label also shows that the list definitions went
    // through the same decoder as the body.
    auto read = read_docx(build_raw_zip({test_support::zstd_entry("word/document.xml", body),
                                         test_support::zstd_entry("word/numbering.xml", numbering)}));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(texts(*read), (std::vector<std::string>{"Zed"}));
    EXPECT_EQ(labels(*read), Labels{"1."});

    // Two frames one after the other are one part; the stated size is not believed.
    RawEntry two_frames = test_support::zstd_entry("word/document.xml", body.substr(0, 40));
    two_frames.data += test_support::zstd_compress(body.substr(40));
    // The checksum covers the joined output of both frames. Stopping after the first frame, or
    // after the 3 bytes stated below, would leave 40 bytes or fewer and no complete document.
    two_frames.crc = test_support::crc32(body);
    two_frames.size = 3;
    read = read_docx(build_raw_zip({two_frames}));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(texts(*read), (std::vector<std::string>{"Zed"}));
}

TEST(DocxRead, ErrorTexts) {
    using test_support::RawEntry;
    const std::string body = document_xml(para(run("x")));
    // Each entry below starts out valid and is then damaged in one respect, so that the message
    // can be traced to that cause. Bit 0 of the flags is what marks a zip entry as encrypted.
    RawEntry odd_method = test_support::stored_entry("word/document.xml", body);
    odd_method.method = 77;
    RawEntry encrypted = test_support::stored_entry("word/document.xml", body);
    encrypted.flags = 1;
    RawEntry bad_crc = test_support::stored_entry("word/document.xml", body);
    bad_crc.crc ^= 1;
    RawEntry bad_zstd = test_support::zstd_entry("word/document.xml", body);
    // Damaged in the middle and cut at the end as well, so decoding has to fail somewhere. Where
    // it does is up to the decoder, and the case therefore checks only the start of the message.
    bad_zstd.data[bad_zstd.data.size() / 2] = static_cast<char>(bad_zstd.data[bad_zstd.data.size() / 2] ^ 0x5A);
    bad_zstd.data.resize(bad_zstd.data.size() - 3);
    RawEntry cut_zstd = test_support::zstd_entry("word/document.xml", body);
    cut_zstd.data.resize(cut_zstd.data.size() - 4);
    // Decodes cleanly, to other bytes than the archive's checksum is for.
    RawEntry altered_zstd = test_support::zstd_entry("word/document.xml", body);
    altered_zstd.data = test_support::zstd_compress(document_xml(para(run("y"))));
    const std::string good = build_zip({{.name = "word/document.xml", .data = body, .stored = false}});

    struct Case {
        std::string_view what;
        std::string bytes;
        std::string message;  // a prefix where the detail is the reader's own text
        bool exact;
    };
    // In "cut short" the 30 bytes removed are more than the 22 of a zip end record, so the
    // archive's directory cannot be located. "no body" holds the part under a name that differs
    // only in case, which must not count as a match. "&1;" is not a reference, since a name cannot
    // begin with a digit, so it stays in the text and the parser refuses it.
    const std::vector<Case> cases{
        {"not a zip", "plain text, not an archive",
         "not a readable .docx: the file is not a valid zip archive (Not a zip archive)", true},
        {"empty", "", "not a readable .docx: the file is not a valid zip archive (Not a zip archive)", true},
        {"cut short", good.substr(0, good.size() - 30), "not a readable .docx: ", false},
        {"no body",
         build_zip({{.name = "word/styles.xml", .data = styles_xml(""), .stored = false},
                    {.name = "Word/Document.xml", .data = body, .stored = false}}),
         "not a .docx: word/document.xml is missing", true},
        {"odd method", build_raw_zip({odd_method}),
         "word/document.xml is unreadable: unsupported compression method (77)", true},
        {"encrypted", build_raw_zip({encrypted}),
         "word/document.xml is unreadable: unsupported archive (No password provided)", true},
        {"bad checksum", build_raw_zip({bad_crc}), "word/document.xml is corrupt: CRC error", true},
        {"bad zstd data", build_raw_zip({bad_zstd}), "word/document.xml is corrupt: ", false},
        {"truncated zstd data", build_raw_zip({cut_zstd}), "word/document.xml is corrupt: truncated zstd data", true},
        {"bad zstd checksum", build_raw_zip({altered_zstd}), "word/document.xml is corrupt: CRC error", true},
        {"bad xml",
         build_zip({{.name = "word/document.xml", .data = "<w:document><w:body></w:document>", .stored = true}}),
         "word/document.xml is not valid XML: ", false},
        // a dropped reference does not hide a real fault, nor is a bare "&" a reference
        {"undeclared entity and bad xml",
         build_zip({{.name = "word/document.xml", .data = "<w:document><w:body>&nope;</w:document>", .stored = true}}),
         "word/document.xml is not valid XML: ", false},
        {"bare ampersand",
         build_zip({{.name = "word/document.xml", .data = document_xml(para(run("A & B"))), .stored = true}}),
         "word/document.xml is not valid XML: ", false},
        {"reference without a name",
         build_zip({{.name = "word/document.xml", .data = document_xml(para(run("A &1; B"))), .stored = true}}),
         "word/document.xml is not valid XML: ", false},
    };
    for (const Case& c : cases) {
        const auto read = read_docx(c.bytes);
        ASSERT_FALSE(read) << c.what;
        if (c.exact) {
            EXPECT_EQ(read.error(), c.message) << c.what;
        } else {
            EXPECT_TRUE(read.error().starts_with(c.message)) << c.what << ": " << read.error();
            // A prefix alone is not enough: some detail has to follow it.
            EXPECT_GT(read.error().size(), c.message.size()) << c.what << ": " << read.error();
        }
    }
}

// A tiny entry that inflates past the cap is stopped there, whatever its header says.
TEST(DocxRead, PartsAreCappedAtSixtyFourMegabytes) {
    using test_support::RawEntry;
    const std::string head = document_xml(para(run("fits")));
    // The entry states a size of 100 and its checksum is not worked out. The error must name the
    // limit all the same, so neither field may be what decides. Method 93 is Zstandard in the zip
    // format.
    auto bomb = RawEntry{.name = "word/document.xml",
                         .data = test_support::zstd_compress_repeated(' ', kCap + 1),
                         .method = 93,
                         .crc = 0,
                         .size = 100,
                         .flags = 0};
    // Makes sure the entry really is tiny; otherwise the test would not show that the limit
    // applies to the expanded size.
    ASSERT_LT(bomb.data.size(), 64u * 1024);
    auto read = read_docx(build_raw_zip({bomb}));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "word/document.xml expands to more than the 64 MB limit");

    // Deflated: one byte over fails, exactly at the cap reads.
    // Padded with comments: the XML reader refuses a single text node of more than 10 MB.
    std::string padding;
    // Each comment is exactly 1 MiB: 4 characters to open, 2^20 - 7 spaces and 3 to close. The
    // loop runs only while that much room is left, so the unsigned subtraction cannot wrap. With a
    // head of 500 bytes, 63 comments fit and 1,048,076 bytes remain for the plain spaces below,
    // well under the limit for one text node.
    while (kCap - head.size() - padding.size() >= (1u << 20)) {
        padding += "<!--" + std::string((1u << 20) - 7, ' ') + "-->";
    }
    padding.append(kCap - head.size() - padding.size(), ' ');
    std::string at_cap = head;
    // Goes inside the root element but before the body, where white space and comments add size
    // without adding text.
    at_cap.insert(at_cap.find("<w:body>"), padding);
    ASSERT_EQ(at_cap.size(), kCap);
    read = read_docx(build_zip({{.name = "word/document.xml", .data = at_cap, .stored = false}}));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(texts(*read), (std::vector<std::string>{"fits"}));
    // One space more takes the same document to kCap + 1.
    at_cap.insert(at_cap.find("<w:body>"), " ");
    read = read_docx(build_zip({{.name = "word/document.xml", .data = at_cap, .stored = false}}));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "word/document.xml expands to more than the 64 MB limit");

    // Over the cap, the list definitions are left out and the body still reads.
    bomb.name = "word/numbering.xml";
    // The oversized entry now stands in for the list definitions, whose failure costs the label
    // but not the document.
    read =
        read_docx(build_raw_zip({test_support::zstd_entry("word/document.xml", document_xml(numbered("a", 1))), bomb}));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(labels(*read), Labels{std::nullopt});
}

}  // namespace
}  // namespace extraction
