/*
 * Pins the JSON form of the stored records and the way a transcript is cut into paragraphs. For
 * the JSON, expect_form checks writing and reading together, while refusal returns the error text
 * of a read that should fail. Further cases read input that differs from the written form, such as
 * other key orders or null fields, and check the record that comes out. The splitting tests cover
 * blank lines, trimming and the upper limit of the paragraph index.
 */
#include "domain/common/records.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace domain {
namespace {

// Shared by the tests below. The parse result is dereferenced unchecked while the program starts,
// so the literal has to be a valid hyphenated id.
const ids::Uuid document_id = *ids::Uuid::parse_hyphenated("6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b");
// The last argument is in nanoseconds: 120,000,000 of them are 0.120 s, which is written as ".120"
// in the expected JSON.
const datetime::Instant extracted_at = datetime::Instant::from_civil(2025, 3, 4, 9, 15, 2, 120'000'000);

// Writes `record`, expects `json` exactly, and reads it back to an equal record.
template <class T>
void expect_form(const T& record, std::string_view json) {
    // Compares text and not parsed JSON, so the order of keys and the absence of empty fields are
    // part of the form.
    EXPECT_EQ(jsonio::write_json(record), json);
    auto back = jsonio::read_json<T>(json);
    // A failed ASSERT leaves this helper but not the test that called it, so the later forms are
    // still checked. It also keeps the next line from dereferencing an error.
    ASSERT_TRUE(back) << json << ": " << message(back.error());
    EXPECT_EQ(*back, record) << json;
}

template <class T>
std::string refusal(std::string_view json) {
    auto r = jsonio::read_json<T>(json);
    // An input that is read after all gives "<read>", which matches none of the expected messages,
    // so the comparison fails and shows why.
    return r ? std::string("<read>") : message(r.error());
}

TEST(Records, ExtractionForms) {
    // One paragraph has a clause number and the other has none, so a single round trip covers both
    // the written and the omitted key.
    const Paragraph numbered{1, 0, "1.1", "Definitions apply."};
    // The tab and the double quotes must be escaped in JSON, while the slash and the accented
    // letter are written as they are.
    const Paragraph plain{2, 1, std::nullopt, "Tab\there \"quoted\" / é"};
    expect_form(
        Extraction{3, {ExtractionOutcome::Text{{numbered, plain}, std::nullopt, std::nullopt}}, extracted_at},
        R"({"pageCount":3,"outcome":{"type":"text","paragraphs":[)"
        R"({"page":1,"index":0,"clauseNumber":"1.1","text":"Definitions apply."},)"
        R"({"page":2,"index":1,"text":"Tab\there \"quoted\" / é"}]},"extractedAt":"2025-03-04T09:15:02.120Z"})");
    // The running header and footer are optional and follow the paragraphs. An empty paragraph
    // list is still written, as [].
    expect_form(ExtractionOutcome{ExtractionOutcome::Text{{}, "ACME LLP", "Page"}},
                R"({"type":"text","paragraphs":[],"runningHeader":"ACME LLP","runningFooter":"Page"})");
    expect_form(ExtractionOutcome{ExtractionOutcome::Ocr{{plain}, "anthropic/model-x", std::nullopt}},
                R"({"type":"ocr","paragraphs":[{"page":2,"index":1,"text":"Tab\there \"quoted\" / é"}],)"
                R"("engine":"anthropic/model-x"})");
    // 255 is the largest value the confidence field can hold; the refusals below try 256.
    expect_form(ExtractionOutcome{ExtractionOutcome::Ocr{{}, "e", 255}},
                R"({"type":"ocr","paragraphs":[],"engine":"e","meanConfidence":255})");
    // What a partial or page-blind transcript says of itself comes last, and only when it holds.
    expect_form(ExtractionOutcome{ExtractionOutcome::Ocr{{plain}, "e", std::nullopt, {3, 41, 42}, false}},
                R"({"type":"ocr","paragraphs":[{"page":2,"index":1,"text":"Tab\there \"quoted\" / é"}],)"
                R"("engine":"e","missingPages":[3,41,42]})");
    expect_form(ExtractionOutcome{ExtractionOutcome::Ocr{{}, "e", 9, {}, true}},
                R"({"type":"ocr","paragraphs":[],"engine":"e","meanConfidence":9,"pagesUnknown":true})");
    // A variant without fields is written as its type tag alone.
    expect_form(ExtractionOutcome{ExtractionOutcome::NoTextLayer{}}, R"({"type":"noTextLayer"})");
    expect_form(ExtractionOutcome{ExtractionOutcome::Failed{"the file is damaged"}},
                R"({"type":"failed","reason":"the file is damaged"})");
    // An instant on a whole second gets no fraction, unlike the ".120Z" above. A page count of
    // zero is still written.
    expect_form(Extraction{0, {ExtractionOutcome::NoTextLayer{}}, datetime::Instant::from_civil(2025, 1, 1, 0, 0, 0)},
                R"({"pageCount":0,"outcome":{"type":"noTextLayer"},"extractedAt":"2025-01-01T00:00:00Z"})");
}

// Each case gives a JSON input, the record it must produce and the text written from that record.
// Input may vary in form, but it is written back in one form.
TEST(Records, ReadingIsLenientWhereTheFormAllows) {
    struct Case {
        std::string_view json;
        ExtractionOutcome outcome;
        std::string_view rewritten;
    };
    // The type tag may come last, and null for an optional field means the same as leaving it out.
    // Keys that the chosen variant doesn't use are skipped whatever their type: "paragraphs":[1]
    // would be refused for a text outcome, yet passes under noTextLayer. An empty missingPages and
    // a false pagesUnknown equal their defaults, so they vanish on writing.
    for (const auto& c : std::initializer_list<Case>{
             {R"({"paragraphs":[],"runningHeader":null,"type":"text"})",
              {ExtractionOutcome::Text{}},
              R"({"type":"text","paragraphs":[]})"},
             {R"({"type":"noTextLayer","paragraphs":[1],"reason":5})",
              {ExtractionOutcome::NoTextLayer{}},
              R"({"type":"noTextLayer"})"},
             {R"({"type":"failed","reason":"r","engine":7,"unknown":{"a":[]}})",
              {ExtractionOutcome::Failed{"r"}},
              R"({"type":"failed","reason":"r"})"},
             {R"({"type":"ocr","paragraphs":[],"engine":"e","meanConfidence":null})",
              {ExtractionOutcome::Ocr{{}, "e", std::nullopt}},
              R"({"type":"ocr","paragraphs":[],"engine":"e"})"},
             {R"({"type":"ocr","paragraphs":[],"engine":"e","missingPages":null,"pagesUnknown":null})",
              {ExtractionOutcome::Ocr{{}, "e", std::nullopt}},
              R"({"type":"ocr","paragraphs":[],"engine":"e"})"},
             {R"({"type":"ocr","paragraphs":[],"engine":"e","missingPages":[],"pagesUnknown":false})",
              {ExtractionOutcome::Ocr{{}, "e", std::nullopt}},
              R"({"type":"ocr","paragraphs":[],"engine":"e"})"},
         }) {
        auto outcome = jsonio::read_json<ExtractionOutcome>(c.json);
        ASSERT_TRUE(outcome) << c.json << ": " << message(outcome.error());
        EXPECT_EQ(*outcome, c.outcome) << c.json;
        EXPECT_EQ(jsonio::write_json(*outcome), c.rewritten);
    }
    // 01:00 at offset +01:00 is the same instant as 00:00 UTC. The offset itself is not kept, so
    // the time is written back with Z.
    auto offset = jsonio::read_json<Extraction>(
        R"({"extractedAt":"2025-01-01T01:00:00+01:00","outcome":{"type":"noTextLayer"},"pageCount":1})");
    ASSERT_TRUE(offset) << message(offset.error());
    EXPECT_EQ(jsonio::write_json(*offset),
              R"({"pageCount":1,"outcome":{"type":"noTextLayer"},"extractedAt":"2025-01-01T00:00:00Z"})");
}

// The messages are compared word for word, so a change in the reader's wording fails here even if
// the same inputs are still refused.
TEST(Records, ExtractionRefusals) {
    struct Case {
        std::string json;
        std::string_view message;
    };
    constexpr std::string_view at = R"("extractedAt":"2025-01-01T00:00:00Z")";
    // Builds an otherwise valid record around the two parts given, so that an error comes from the
    // part under test.
    const auto extraction = [&](std::string_view page_count, std::string_view outcome) {
        return std::string(R"({"pageCount":)") + std::string(page_count) + R"(,"outcome":)" + std::string(outcome) +
               "," + std::string(at) + "}";
    };
    // The numbers lie just outside their types: 4294967296 is 2^32, one past the largest u32, and
    // 256 is one past the largest u8. A fraction is reported as a wrong type, not as a wrong
    // value. Tags match by exact case, so "Text" is unknown. In the last row the record fills
    // columns 1 to 85 and a space takes 86, so the stray brace is reported at column 87.
    for (const auto& c : std::initializer_list<Case>{
             {extraction("-1", R"({"type":"noTextLayer"})"), "invalid value: integer `-1`, expected u32"},
             {extraction("4294967296", R"({"type":"noTextLayer"})"),
              "invalid value: integer `4294967296`, expected u32"},
             {extraction("1.5", R"({"type":"noTextLayer"})"), "invalid type: floating point `1.5`, expected u32"},
             {extraction("1", R"({"type":"Text","paragraphs":[]})"),
              "unknown variant `Text`, expected one of `text`, `ocr`, `noTextLayer`, `failed`"},
             {extraction("1", R"({"paragraphs":[]})"), "missing field `type`"},
             {extraction("1", R"({"type":"text","type":"text","paragraphs":[]})"), "duplicate field `type`"},
             {extraction("1", R"({"type":"text"})"), "missing field `paragraphs`"},
             {extraction("1", R"({"type":"ocr","paragraphs":[]})"), "missing field `engine`"},
             {extraction("1", R"({"type":"ocr","paragraphs":[],"engine":"e","meanConfidence":256})"),
              "invalid value: integer `256`, expected u8"},
             {extraction("1", R"({"type":"ocr","paragraphs":[],"engine":"e","meanConfidence":80.5})"),
              "invalid type: floating point `80.5`, expected u8"},
             {extraction("1", R"({"type":"ocr","paragraphs":[],"engine":"e","missingPages":[-1]})"),
              "invalid value: integer `-1`, expected u32"},
             {extraction("1", R"({"type":"failed"})"), "missing field `reason`"},
             {extraction("1", R"("text")"),
              R"(invalid type: string "text", expected internally tagged enum ExtractionOutcome)"},
             {extraction("1", R"({"type":"text","paragraphs":[{"page":1,"index":0}]})"), "missing field `text`"},
             {extraction("1", R"({"type":"text","paragraphs":[{"page":1,"index":0,"text":"a","text":"b"}]})"),
              "duplicate field `text`"},
             {extraction("1", R"({"type":"text","paragraphs":[7]})"),
              "invalid type: integer `7`, expected struct Paragraph"},
             {extraction("1", R"({"type":"text","paragraphs":[],"runningHeader":1})"),
              "invalid type: integer `1`, expected a string"},
             {R"({"pageCount":1,"outcome":{"type":"noTextLayer"}})", "missing field `extractedAt`"},
             {R"({"pageCount":1,"outcome":{"type":"noTextLayer"},"extractedAt":"yesterday"})",
              R"(invalid value: string "yesterday", expected an RFC 3339 formatted date and time string)"},
             {R"([1,{"type":"noTextLayer"},"2025-01-01T00:00:00Z"])",
              "invalid type: sequence, expected struct Extraction"},
             {extraction("1", R"({"type":"noTextLayer"})") + " {}",
              "parse error at line 1, column 87: syntax error while parsing value - unexpected '{'; "
              "expected end of input"},
         }) {
        EXPECT_EQ(refusal<Extraction>(c.json), c.message) << c.json;
    }
}

TEST(Records, TabularColumnForms) {
    // Format values are written in camel case, so YesNo becomes "yesNo".
    const TabularColumn column{document_id, "Term", "How long does it run?", ColumnFormat::YesNo};
    expect_form(column,
                R"({"id":"6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b","name":"Term","prompt":"How long does it run?",)"
                R"("format":"yesNo"})");
    // Hex digits may be upper case and the keys may come in another order; the id still equals the
    // lower-case one.
    auto upper = jsonio::read_json<TabularColumn>(
        R"({"format":"yesNo","prompt":"How long does it run?","name":"Term","id":"6F1C2A9E-3B4D-4E5F-8A7B-0C1D2E3F4A5B"})");
    ASSERT_TRUE(upper) << message(upper.error());
    EXPECT_EQ(*upper, column);

    // Format names must match exactly. The message lists the accepted spellings, so a new format
    // changes this text.
    EXPECT_EQ(refusal<TabularColumn>(
                  R"({"id":"6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b","name":"n","prompt":"p","format":"yes-no"})"),
              "unknown variant `yes-no`, expected one of `text`, `yesNo`, `date`, `currency`");
    // The same 32 digits without hyphens are refused: this field takes the hyphenated form.
    EXPECT_EQ(
        refusal<TabularColumn>(R"({"id":"6f1c2a9e3b4d4e5f8a7b0c1d2e3f4a5b","name":"n","prompt":"p","format":"text"})"),
        R"(invalid value: string "6f1c2a9e3b4d4e5f8a7b0c1d2e3f4a5b", expected a formatted UUID string)");
    EXPECT_EQ(refusal<TabularColumn>(R"({"id":"6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b","name":"n","format":"text"})"),
              "missing field `prompt`");
    // An empty array is a valid list of columns and reads as an empty vector, not as an error.
    EXPECT_EQ(jsonio::read_json<std::vector<TabularColumn>>("[]"), std::vector<TabularColumn>{});
}

TEST(Records, CitationForms) {
    // Without a document id or a span, both keys are left out and not written as null.
    expect_form(CitationRef{1, "[1]", std::nullopt, std::nullopt}, R"({"number":1,"label":"[1]"})");
    expect_form(CitationRef{2, "[2]", document_id, "the term is five years"},
                R"({"number":2,"label":"[2]","documentId":"6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b",)"
                R"("span":"the term is five years"})");
    // Verification values use hyphens, unlike the camel case of the column formats. The empty
    // passage and the two false flags leave no keys behind.
    expect_form(
        VerifiedCitation{
            {3, "[3]", document_id, std::nullopt}, CitationVerification::VerifiedFromOcr, {}, false, false},
        R"({"citation":{"number":3,"label":"[3]","documentId":"6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b"},)"
        R"("verification":"verified-from-ocr"})");
    // What the lawyer is shown of a check is written only when it says something.
    expect_form(VerifiedCitation{{1, "[1]", document_id, "shall ... be liable for any loss"},
                                 CitationVerification::Verified,
                                 {{"The Landlord shall", false}, {" not ", true}, {"be liable for any loss", false}},
                                 false,
                                 false},
                R"({"citation":{"number":1,"label":"[1]","documentId":"6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b",)"
                R"("span":"shall ... be liable for any loss"},"verification":"verified","passage":[)"
                R"({"text":"The Landlord shall","leftOut":false},{"text":" not ","leftOut":true},)"
                R"({"text":"be liable for any loss","leftOut":false}]})");
    // A flag that is set is written as true after the verification, while the other flag, being
    // false, is left out.
    expect_form(
        VerifiedCitation{{2, "[2]", document_id, "pay the rent"}, CitationVerification::NotFound, {}, true, false},
        R"({"citation":{"number":2,"label":"[2]","documentId":"6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b",)"
        R"("span":"pay the rent"},"verification":"not-found","tooShort":true})");
    expect_form(VerifiedCitation{{4, "[4]", std::nullopt, "a ... b"}, CitationVerification::NotFound, {}, false, true},
                R"({"citation":{"number":4,"label":"[4]","span":"a ... b"},"verification":"not-found",)"
                R"("tooElided":true})");
    // A missing leftOut reads as false. The writer does put it on each piece, as the passage above
    // shows, so this concerns reading alone.
    auto piece = jsonio::read_json<PassagePiece>(R"({"text":"not"})");
    ASSERT_TRUE(piece) << message(piece.error());
    EXPECT_EQ(*piece, (PassagePiece{"not", false}));

    // Null for the document id and the span reads the same as leaving the keys out.
    auto no_document = jsonio::read_json<CitationRef>(R"({"documentId":null,"label":"[1]","number":1,"span":null})");
    ASSERT_TRUE(no_document) << message(no_document.error());
    EXPECT_EQ(*no_document, (CitationRef{1, "[1]", std::nullopt, std::nullopt}));

    // The underscore spelling is refused, as a value has to match the hyphenated name exactly.
    EXPECT_EQ(
        refusal<VerifiedCitation>(R"({"citation":{"number":1,"label":"[1]"},"verification":"verified_from_ocr"})"),
        "unknown variant `verified_from_ocr`, expected one of `verified`, `verified-from-ocr`, `not-found`, "
        "`pending`");
    // The citation must be an object; its bare label is not enough to stand for one.
    EXPECT_EQ(refusal<VerifiedCitation>(R"({"citation":"[1]","verification":"verified"})"),
              R"(invalid type: string "[1]", expected struct CitationRef)");
    // A span or label is free text, but a document id that is present must be a proper UUID.
    EXPECT_EQ(refusal<CitationRef>(R"({"number":1,"label":"[1]","documentId":"doc"})"),
              R"(invalid value: string "doc", expected a formatted UUID string)");
}

TEST(Records, PlaybookOriginForms) {
    // The authored form is the workflows table's column default.
    expect_form(PlaybookOrigin{PlaybookOrigin::Authored{}}, R"({"kind":"authored"})");
    // The version and the hash are plain strings here, written after the kind tag.
    expect_form(PlaybookOrigin{PlaybookOrigin::Shipped{"2025.1", "sha256:ab"}},
                R"({"kind":"shipped","catalogVersion":"2025.1","contentHash":"sha256:ab"})");
    // The kind comes after the fields that depend on it, so reading can't rely on meeting the tag
    // first.
    auto later_tag = jsonio::read_json<PlaybookOrigin>(R"({"contentHash":"h","catalogVersion":"v","kind":"shipped"})");
    ASSERT_TRUE(later_tag);
    EXPECT_EQ(*later_tag, (PlaybookOrigin{PlaybookOrigin::Shipped{"v", "h"}}));

    struct Case {
        std::string_view json;
        std::string_view message;
    };
    // The tag for this record is "kind", so an object with "type" counts as having no tag at all.
    // A repeated tag is refused even when both values agree. With two variants the message says "a
    // or b", where the four outcomes above are introduced by "one of".
    for (const auto& c : std::initializer_list<Case>{
             {R"({"kind":"shipped","catalogVersion":"v"})", "missing field `contentHash`"},
             {R"({"kind":"Authored"})", "unknown variant `Authored`, expected `authored` or `shipped`"},
             {R"({"type":"authored"})", "missing field `kind`"},
             {R"({"kind":"authored","kind":"authored"})", "duplicate field `kind`"},
             {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
             {R"(null)", "invalid type: null, expected internally tagged enum PlaybookOrigin"},
         }) {
        EXPECT_EQ(refusal<PlaybookOrigin>(c.json), c.message) << c.json;
    }
}

// Lines end at a line feed. White space is trimmed from both ends of a line, and a line with
// nothing left gives no paragraph.
TEST(SplitTranscript, OneParagraphPerNonBlankLine) {
    struct Case {
        std::string_view transcript;
        std::vector<std::string_view> texts;
    };
    // A carriage return before a line feed goes as outer white space, but one in the middle of a
    // line neither splits it nor is removed, so "one\rtwo" stays a single paragraph.
    for (const auto& c : std::initializer_list<Case>{
             {"", {}},
             {"\n\n \n", {}},
             {" \t\xC2\xA0\n\xE3\x80\x80", {}},  // spaces, tabs, no-break and ideographic spaces
             {"First\n\n\nSecond", {"First", "Second"}},
             {" padded \r\nnext", {"padded", "next"}},
             {"one\rtwo\n", {"one\rtwo"}},
             {"\r\n\r\nlast line\r", {"last line"}},
             {"\xE2\x80\x8Bzero width\xE2\x80\x8B", {"\xE2\x80\x8Bzero width\xE2\x80\x8B"}},  // U+200B is kept
         }) {
        // Page 4 and first index 5 differ from zero and from each other, so swapping or ignoring
        // the arguments would show.
        const auto split = split_transcript_into_paragraphs(c.transcript, 4, 5);
        ASSERT_TRUE(split);
        const auto& paragraphs = *split;
        // The sizes must agree before the loop uses the same index on both lists.
        ASSERT_EQ(paragraphs.size(), c.texts.size()) << c.transcript;
        for (std::size_t i = 0; i < paragraphs.size(); ++i) {
            // The index counts the paragraphs kept, not the lines: "First\n\n\nSecond" gives 5 and
            // 6, although the second stands on the fourth line. The page is the same for each, and
            // no clause number is set.
            EXPECT_EQ(paragraphs[i],
                      (Paragraph{4, static_cast<std::uint32_t>(5 + i), std::nullopt, std::string(c.texts[i])}))
                << c.transcript;
        }
    }
}

TEST(SplitTranscript, IndexesNeverWrapPastTheLargest) {
    // 4294967295 is 2^32 - 1, the largest index. A single paragraph still fits, as it takes the
    // starting index itself.
    const auto last = split_transcript_into_paragraphs("only", 1, 4294967295U);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->front().index, 4294967295U);
    // The second paragraph would need index 4294967296, which would wrap to 0 in 32 bits. The
    // whole split fails, so the caller doesn't get a shortened list.
    const auto over = split_transcript_into_paragraphs("one\n\ntwo", 1, 4294967295U);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), too_many_paragraphs_message);
}

}  // namespace
}  // namespace domain
