/*
 * Pins the exact JSON text that the view writers produce and checks that the clone functions make
 * independent copies. Most expectations compare whole strings, so key order, escaping and left-out
 * keys all count. json_of runs a complete-value writer on a fresh jsonio::Writer, while the field
 * writers are called between begin_object and end_object because they add a key to an object the
 * caller has opened. The chat tests start from one shared user message and change their own copy
 * of it.
 */
#include "infra/repository/views.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace infra::repository {
namespace {

// Parsed and text forms of the same two ids: a must spell id_a and b must spell id_b, because the
// expected JSON is built from the strings.
const ids::Uuid id_a = *ids::Uuid::parse("0b7e7a52-5d0c-4c8e-9f61-1d2a3b4c5d6e");
const ids::Uuid id_b = *ids::Uuid::parse("7f1c2d3e-4a5b-4c6d-8e9f-a0b1c2d3e4f5");
const std::string a = "0b7e7a52-5d0c-4c8e-9f61-1d2a3b4c5d6e";
const std::string b = "7f1c2d3e-4a5b-4c6d-8e9f-a0b1c2d3e4f5";

// T is deduced from both the function pointer and the value, so the two must agree on the type; an
// overload or template that leaves T ambiguous won't compile here.
template <class T>
std::string json_of(void (*write)(jsonio::Writer&, const T&), const T& value) {
    jsonio::Writer w;
    write(w, value);
    return w.take();
}

TEST(ViewJson, SectionContentLeavesAbsentTextAndErrorAndAnUnsetMarkOut) {
    using domain::RunState;
    using domain::drafting::SectionContent;
    struct Case {
        SectionContent content;
        std::string json;
    };
    // Empty braces mean absent and drop the key, whereas "" is present and gives "text":"". The
    // edited key appears just in the case that sets it to true. In the raw strings, \" and \n are
    // literal backslash sequences, the escapes expected in the output.
    const std::vector<Case> cases = {
        {{id_a, RunState::Pending, {}, {}}, R"({"sectionId":")" + a + R"(","state":"pending"})"},
        {{id_a, RunState::Done, "", {}}, R"({"sectionId":")" + a + R"(","state":"done","text":""})"},
        {{id_a, RunState::Generating, "so far \"x\"\n", {}},
         R"({"sectionId":")" + a + R"(","state":"generating","text":"so far \"x\"\n"})"},
        {{id_a, RunState::Error, {}, "model timed out"},
         R"({"sectionId":")" + a + R"(","state":"error","error":"model timed out"})"},
        {{id_a, RunState::Error, "old", "both"},
         R"({"sectionId":")" + a + R"(","state":"error","text":"old","error":"both"})"},
        {{id_a, RunState::Done, "mine", {}, true},
         R"({"sectionId":")" + a + R"(","state":"done","text":"mine","edited":true})"},
    };
    for (const auto& c : cases) EXPECT_EQ(json_of(write_section_content, c.content), c.json);
}

TEST(ViewJson, TabularCellWritesKeysInOrderAndTheCitationAsRecorded) {
    using domain::RunState;
    using domain::tabular::TabularCell;
    // Shared opening of each expected object. It ends in a comma, so the cases continue straight
    // from the state key.
    const std::string ids = R"({"rowDocumentId":")" + a + R"(","columnId":")" + b + R"(",)";
    struct Case {
        TabularCell cell;
        std::string json;
    };
    // A missing value, citation or error loses its key, and the same holds inside a citation:
    // without document id and span, just number and label remain.
    const std::vector<Case> cases = {
        {{id_a, id_b, RunState::Generating, {}, {}, {}}, ids + R"("state":"generating"})"},
        {{id_a, id_b, RunState::Error, "partial", {}, "no answer"},
         ids + R"("state":"error","value":"partial","error":"no answer"})"},
        {{id_a, id_b, RunState::Done, "Yes", domain::CitationRef{2, "Lease", id_a, "renewal"}, {}},
         ids + R"("state":"done","value":"Yes","citation":{"number":2,"label":"Lease","documentId":")" + a +
             R"(","span":"renewal"}})"},
        {{id_a, id_b, RunState::Done, "No", domain::CitationRef{1, "A", {}, {}}, {}},
         ids + R"("state":"done","value":"No","citation":{"number":1,"label":"A"}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(json_of(write_tabular_cell, c.cell), c.json);
}

// Baseline with no provider, model, error or citations. It is returned by value, so a test can
// alter its message without affecting another.
ChatMessage user_turn() {
    return ChatMessage{id_a,
                       id_b,
                       domain::ChatRole::User,
                       "What is the term?",
                       domain::ChatStatus::Completed,
                       {},
                       {},
                       {},
                       {},
                       datetime::Instant::from_civil(2025, 3, 1, 9, 30, 0)};
}

TEST(ViewJson, ChatMessageAlwaysWritesContentAndCitations) {
    const std::string head = R"({"id":")" + a + R"(","matterId":")" + b + R"(",)";
    // Absent provider, model and error vanish, but an empty citation list is still written as [].
    EXPECT_EQ(json_of(write_chat_message, user_turn()),
              head + R"("role":"user","content":"What is the term?","status":"completed","citations":[],)"
                     R"("createdAt":"2025-03-01T09:30:00Z"})");

    // Content and model are set to "" and must still appear: for the optional model, being set
    // decides, not being non-empty. The final two members of each citation, empty and false here,
    // leave no key in the JSON.
    ChatMessage reply = user_turn();
    reply.role = domain::ChatRole::Assistant;
    reply.content = "";
    reply.status = domain::ChatStatus::Failed;
    reply.provider = "openai";
    reply.model = "";
    reply.error = "rate limited";
    reply.citations = {
        {domain::CitationRef{1, "Lease", id_b, "five years"}, domain::CitationVerification::Verified, {}, false},
        {domain::CitationRef{2, "Deed", {}, {}}, domain::CitationVerification::Pending, {}, false}};
    EXPECT_EQ(json_of(write_chat_message, reply),
              head +
                  R"("role":"assistant","content":"","status":"failed","provider":"openai","model":"",)"
                  R"("error":"rate limited","citations":[)"
                  R"({"citation":{"number":1,"label":"Lease","documentId":")" +
                  b +
                  R"(","span":"five years"},"verification":"verified"},)"
                  R"({"citation":{"number":2,"label":"Deed"},"verification":"pending"}],)"
                  R"("createdAt":"2025-03-01T09:30:00Z"})");
}

TEST(ViewJson, ChatMessageCreatedAtUsesTheShortestOfThreeSixOrNineFractionDigits) {
    struct Case {
        std::uint32_t nanos;
        std::string_view created_at;
    };
    // Fraction digits come in groups of three, as few as keep the value exact: 250'000'000 ns
    // gives .250, 250'500'000 needs six digits for .250500, 1 ns needs nine, and zero drops the
    // point as well.
    for (auto [nanos, created_at] : std::vector<Case>{{0, "2025-03-01T09:30:00Z"},
                                                      {250'000'000, "2025-03-01T09:30:00.250Z"},
                                                      {250'500'000, "2025-03-01T09:30:00.250500Z"},
                                                      {1, "2025-03-01T09:30:00.000000001Z"}}) {
        ChatMessage m = user_turn();
        m.created_at = datetime::Instant::from_civil(2025, 3, 1, 9, 30, 0, nanos);
        const std::string json = json_of(write_chat_message, m);
        // Matching the end, closing brace included, works because createdAt is the last key
        // written.
        EXPECT_TRUE(json.ends_with(R"("createdAt":")" + std::string(created_at) + R"("})")) << json;
    }
}

TEST(ViewJson, MessageFieldAndVerificationWriteInsideAnOpenObject) {
    jsonio::Writer w;
    w.begin_object();
    jsonio::write_field(w, "matterId", id_b);
    // Adds the "message" key itself, then the same object text that write_chat_message gives on
    // its own, as the comparison below confirms.
    write_message_field(w, user_turn());
    w.end_object();
    EXPECT_EQ(w.text(), R"({"matterId":")" + b + R"(","message":)" + json_of(write_chat_message, user_turn()) + "}");

    struct Case {
        domain::CitationVerification verification;
        std::string_view json;
    };
    // The key "v" comes from the caller; the function supplies the lower-case, hyphenated value,
    // such as "verified-from-ocr" for VerifiedFromOcr.
    for (auto [verification, json] :
         std::vector<Case>{{domain::CitationVerification::Verified, R"({"v":"verified"})"},
                           {domain::CitationVerification::VerifiedFromOcr, R"({"v":"verified-from-ocr"})"},
                           {domain::CitationVerification::NotFound, R"({"v":"not-found"})"},
                           {domain::CitationVerification::Pending, R"({"v":"pending"})"}}) {
        jsonio::Writer out;
        out.begin_object();
        write_citation_verification(out, "v", verification);
        out.end_object();
        EXPECT_EQ(out.text(), json);
    }
}

TEST(ViewCopies, ShareNoStorageWithTheirSource) {
    ChatMessage original = user_turn();
    original.provider = "anthropic";
    // Two citations, so that one can be changed in the copy while the other is checked for staying
    // equal.
    original.citations = {{domain::CitationRef{1, "A", id_a, "x"}, domain::CitationVerification::Verified, {}, false},
                          {domain::CitationRef{2, "B", {}, {}}, domain::CitationVerification::NotFound, {}, false}};
    auto copy = clone_chat_message(original);
    ASSERT_NE(copy, nullptr);
    // Equality has to be checked before the edits below, which make the copy differ on purpose.
    EXPECT_EQ(*copy, original);
    EXPECT_NE(copy->content.data(), original.content.data());
    EXPECT_NE(copy->citations.data(), original.citations.data());

    // Edits the copy at three depths: a direct string, a string inside an optional, and a label
    // inside a vector element. A buffer shared at one of these levels would let the change show in
    // the original.
    copy->content = "changed";
    copy->provider->append("!");
    copy->citations[0].citation.label = "Z";
    EXPECT_EQ(original.content, "What is the term?");
    EXPECT_EQ(original.provider, "anthropic");
    EXPECT_EQ(original.citations[0].citation.label, "A");
    EXPECT_EQ(copy->citations[1], original.citations[1]);

    const auto list = clone_verified_citations(original.citations);
    EXPECT_EQ(list, original.citations);
    // The cloned list has no spare room: two citations give a capacity of exactly two.
    EXPECT_EQ(list.capacity(), original.citations.size());
}

}  // namespace
}  // namespace infra::repository
