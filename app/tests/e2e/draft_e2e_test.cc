// A draft run end to end through the headless driver: a matter with one extracted DOCX, a
// draft of two sections drafted by a loopback provider (one answer, one refusal), the section
// events as the window receives them, and the view with its numbered text and review markers;
// a section whose text the lawyer wrote is marked so in the view, across a relaunch, until a run
// drafts it again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "driver_support.h"
#include "extraction/docx.h"
#include "headless_process.h"
#include "jsonio/value.h"
#include "sqldb/address.h"
#include "sqldb/pool.h"
#include "support/document_fixtures.h"
#include "support/temp_dir.h"
#include "tavix_llm_testing/fake_provider.h"
#include "test_support/read_file.h"

namespace {

using namespace qlmr::testing;
using tavix::llm::testing::FakeProvider;

// Puts a scripted provider on the loopback in place of the real model and points the driver at it
// through its environment. Each test makes a matter and a draft, routes the "drafting" role to a
// model, runs the draft, and then looks at what the provider was sent, what the view shows or what
// the export wrote. The role has to be set before a run can succeed. Two of the tests start a
// second process on the same data directory to see what outlives the first.
tavix::llm::testing::ScriptedResponse reply(std::string_view text) { return FakeProvider::anthropic_text(text); }

// The draft events seen so far, once `count` of them have arrived (they may trail the answer).
std::vector<std::string> draft_events(HeadlessProcess& app, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + hang_guard;
    std::vector<std::string> seen;
    while (std::chrono::steady_clock::now() < deadline) {
        // Every pass reads app.events() from its beginning, so the lines kept from the last pass
        // must go or they would be counted twice.
        seen.clear();
        for (const auto& line : app.events()) {
            // The prefix stops before the last word of the event's name, so started, done and
            // failed sections all match and other events are left out.
            if (line.starts_with(R"({"event":"draft-section-)")) seen.push_back(line);
        }
        if (seen.size() >= count) break;
        (void)app.call("list_matters");
    }
    // After the deadline this returns the events it has, perhaps fewer than `count`, so callers
    // must check the size before they index. It can also return more than `count`.
    return seen;
}

TEST(HeadlessDraft, ARunDraftsEachSectionAndTheViewNumbersWhatWasWritten) {
    FakeProvider fake;
    // This is the answer for a call that matches neither title below. It would show up as
    // "Unscripted." in a section's text and fail the comparison of events.
    fake.script("POST", "/v1/messages", {reply("Unscripted.")});
    // The double backslash leaves a backslash and a "t" in the search text, which is how a tab is
    // written inside a JSON string, so this matches the request body as sent. Choosing the reply
    // by section title keeps the outcome fixed whichever call arrives first.
    fake.script_for("POST", "/v1/messages", "SECTION_TITLE\\tParties", {reply("Between A and B [citation needed].")});
    fake.script_for("POST", "/v1/messages", "SECTION_TITLE\\tPrice",
                    {FakeProvider::json(400, R"({"type":"error","error":{"message":"prompt is too long"}})")});
    TempDir data;
    TempDir folder;
    write_bytes(folder.path() / "Memo.docx", make_docx({"Board memo.", "The price is ten pounds."}));
    HeadlessProcess app(data.path(), anthropic_env(fake.base_url(), "sk-test-drafting"));

    const std::string matter = matter_with_folder(app, folder.path(), "Share sale", "Harbour Holdings Ltd");
    (void)attach_and_extract(app, matter, "Memo.docx");

    const jsonio::Value draft = parse_ok(
        app.call("create_draft", fmt::format(R"({{"matterId":"{}","title":"Share purchase agreement"}})", matter)));
    const std::string id = at(draft, "id").text();
    const std::string parties =
        at(parse_ok(app.call("add_section",
                             fmt::format(R"({{"draftId":"{}","title":"Parties","brief":"Who they are"}})", id))),
           "id")
            .text();
    const std::string price = at(parse_ok(app.call("add_section", fmt::format(R"({{"draftId":"{}","title":"Price",)"
                                                                              R"("brief":"What is paid"}})",
                                                                              id))),
                                 "id")
                                  .text();
    // With no model routed, the run is refused with advice for the user. The count of two model
    // calls further down also shows that this attempt sent nothing to the provider.
    EXPECT_EQ(app.call("run_draft", fmt::format(R"({{"draftId":"{}"}})", id)).error,
              "No model is set for writing draft sections. Open Settings → Model access and route this job to a "
              "provider and model.");
    ASSERT_TRUE(app.call("set_role_selection",
                         R"({"role":"drafting","selection":{"provider":"anthropic","model":"claude-drafter"}})")
                    .ok);

    const Reply ran = app.call("run_draft", fmt::format(R"({{"draftId":"{}"}})", id));
    // A run counts as successful even though one of its sections fails; the failure of "Price" is
    // told by its own event, not by this answer.
    ASSERT_TRUE(ran.ok) << ran.error;
    EXPECT_EQ(ran.json, "null");

    const auto requests = model_calls(fake);
    // One call for each section: the refusal for "Price" is not followed by a second try.
    ASSERT_EQ(requests.size(), 2U);
    for (const auto& request : requests) {
        EXPECT_NE(request.body.find("The price is ten pounds."), std::string::npos);
        EXPECT_NE(request.body.find("This matter is governed by the law of England and Wales."), std::string::npos);
    }
    // The start that all four payloads share, left open after the comma. Each expected line adds
    // its own members and closes both braces.
    const std::string head = fmt::format(R"("payload":{{"draftId":"{}",)", id);
    // Both marks first; then each section as soon as its call returns, whichever ends first.
    auto seen = draft_events(app, 4);
    // The first two events stay as they arrived, so their order is really tested. The other two
    // are sorted as text, where "draft-section-done" comes before "draft-section-failed". The size
    // check keeps begin() + 2 inside the vector.
    if (seen.size() == 4) std::sort(seen.begin() + 2, seen.end());
    // The document's estimate moves with the digits of its random id, which its block carries.
    constexpr std::string_view about = "(about ";
    for (std::string& line : seen) {
        const std::size_t at = line.find(about);
        // A line without "(about " passes its npos on to `end` and stays as it is. Otherwise only
        // the digits are replaced: with "(about 57 tokens)" at 100, the text before the number is
        // 7 long and `end` is 109, so 109 - 100 - 7 = 2 characters from 107 become "N".
        const std::size_t end = at == std::string::npos ? at : line.find(" tokens)", at);
        if (end != std::string::npos) line.replace(at + about.size(), end - at - about.size(), "N");
    }
    EXPECT_EQ(
        seen,
        (std::vector<std::string>{
            R"({"event":"draft-section-started",)" + head + fmt::format(R"("sectionId":"{}"}}}})", parties),
            R"({"event":"draft-section-started",)" + head + fmt::format(R"("sectionId":"{}"}}}})", price),
            R"({"event":"draft-section-done",)" + head +
                fmt::format(
                    R"("content":{{"sectionId":"{}","state":"done","text":"Between A and B [citation needed]."}}}}}})",
                    parties),
            R"({"event":"draft-section-failed",)" + head +
                fmt::format(R"("sectionId":"{}","error":"the matter's documents are too long for the model )"
                            R"(chosen for drafting — leave out Memo.docx (about N tokens) to draft from the rest"}}}})",
                            price),
        }));

    const jsonio::Value view = parse_ok(app.call("get_draft_view", fmt::format(R"({{"draftId":"{}"}})", id)));
    const auto& numbered = at(view, "numbered").items();
    // Only "Parties" has text, so only it gets a number. "Price" failed and is not numbered, yet
    // it still has an entry among the two in "sectionsContent".
    ASSERT_EQ(numbered.size(), 1U);
    EXPECT_EQ(at(numbered[0], "number").text(), "1.");
    const auto& warnings = at(view, "warnings").items();
    // The warning comes from the "[citation needed]" that the scripted answer carries in its text.
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(at(warnings[0], "kind").text(), "citationNeeded");
    EXPECT_EQ(at(view, "sectionsContent").items().size(), 2U);
    const jsonio::Value listed = parse_ok(app.call("list_drafts", fmt::format(R"({{"matterId":"{}"}})", matter)));
    ASSERT_EQ(listed.items().size(), 1U);
    EXPECT_EQ(at(listed.items()[0], "sections").items().size(), 2U);
}

// The view's section contents as the window reads them, a line each in section order: every
// key with its value, a boolean as true or false.
std::string contents_of(HeadlessProcess& app, const std::string& draft, const std::vector<std::string>& sections) {
    const jsonio::Value view = parse_ok(app.call("get_draft_view", fmt::format(R"({{"draftId":"{}"}})", draft)));
    std::string out;
    // The outer loop follows the caller's list, so the lines come in that order whatever order the
    // view uses, and ids that change with each run become "section 1", "section 2". A section with
    // no content in the view gives no line at all.
    for (std::size_t i = 0; i < sections.size(); ++i) {
        for (const auto& content : at(view, "sectionsContent").items()) {
            if (at(content, "sectionId").text() != sections[i]) continue;
            out += "section " + std::to_string(i + 1);
            for (const auto& [key, value] : content.members()) {
                if (key == "sectionId") continue;
                const bool flag = value.kind() == jsonio::Value::Kind::Boolean;
                out += " " + key + "=" + (flag ? (value.as_bool() ? "true" : "false") : value.text());
            }
            out += "\n";
        }
    }
    return out;
}

TEST(HeadlessDraft, ALawyersTextIsMarkedAcrossARelaunchUntilARunDraftsItAgain) {
    FakeProvider fake;
    // This one reply serves the calls for both sections, which is why both end with the same text.
    fake.script("POST", "/v1/messages", {reply("Drafted anew.")});
    TempDir data;
    TempDir folder;
    const auto env = anthropic_env(fake.base_url(), "sk-test-drafting");
    std::string draft;
    std::vector<std::string> sections;
    {
        HeadlessProcess app(data.path(), env);
        const std::string matter = matter_with_folder(app, folder.path(), "Share sale", "Harbour Holdings Ltd");
        draft =
            at(parse_ok(app.call("create_draft", fmt::format(R"({{"matterId":"{}","title":"SPA"}})", matter))), "id")
                .text();
        for (const std::string_view title : {"Parties", "Price"}) {
            sections.push_back(at(parse_ok(app.call("add_section", fmt::format(R"({{"draftId":"{}","title":"{}",)"
                                                                               R"("brief":"What is agreed"}})",
                                                                               draft, title))),
                                  "id")
                                   .text());
        }
        ASSERT_TRUE(app.call("edit_section_text", fmt::format(R"({{"draftId":"{}","sectionId":"{}",)"
                                                              R"("text":"Acme Ltd and Bree LLP."}})",
                                                              draft, sections[0]))
                        .ok);
        // Writing the text by hand is enough to make the section "done", without a run. "Price"
        // has no content yet and so has no line.
        EXPECT_EQ(contents_of(app, draft, sections), "section 1 state=done text=Acme Ltd and Bree LLP. edited=true\n");
        // The driver has to be gone before the test opens the read model itself and before another
        // process starts on this directory.
        EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
    }
    // The read model as an older program left it: its content table knew no mark.
    {
        auto pool = sqldb::Pool::connect(sqldb::Address(
            sqldb::SqliteAddress{(data.path() / "quillmere.sqlite3").string(), sqldb::SqliteMode::ReadWrite}));
        ASSERT_TRUE(pool);
        // Dropping the table takes the text away along with the mark, and the table made next has
        // neither the "edited" column nor any rows. What the view shows after the relaunch must
        // therefore be restored from outside this table.
        ASSERT_TRUE((*pool)->execute("DROP TABLE draft_section_content", {}));
        ASSERT_TRUE(
            (*pool)->execute("CREATE TABLE draft_section_content ( draft_id TEXT NOT NULL, section_id TEXT "
                             "NOT NULL, state TEXT NOT NULL, text TEXT, error TEXT, "
                             "PRIMARY KEY (draft_id, section_id) )",
                             {}));
        // This moves the changes from the write-ahead file into the database file and empties the
        // former, so the next process finds the altered table in the main file.
        ASSERT_TRUE((*pool)->execute("PRAGMA wal_checkpoint(TRUNCATE)", {}));
    }

    HeadlessProcess again(data.path(), env);
    EXPECT_EQ(contents_of(again, draft, sections), "section 1 state=done text=Acme Ltd and Bree LLP. edited=true\n");
    ASSERT_TRUE(again
                    .call("set_role_selection",
                          R"({"role":"drafting","selection":{"provider":"anthropic","model":"claude-drafter"}})")
                    .ok);
    ASSERT_TRUE(again.call("run_draft", fmt::format(R"({{"draftId":"{}"}})", draft)).ok);
    // Drafted over, the lawyer's text is no longer marked as theirs.
    EXPECT_EQ(contents_of(again, draft, sections),
              "section 1 state=done text=Drafted anew.\nsection 2 state=done text=Drafted anew.\n");
    EXPECT_EQ(again.wait_exit(), 0) << again.stderr_text();
}

// A section that the view shows as two paragraphs came out of Word as one.
TEST(HeadlessDraft, TheExportedWordDraftKeepsEachParagraphOfASection) {
    FakeProvider fake;
    // The blank line in the middle should split the text into two paragraphs, and the line feed at
    // the end should not add an empty third one.
    fake.script("POST", "/v1/messages",
                {reply("The Seller sells the Shares.\n\nThe Buyer pays the Price within that period.\n")});
    TempDir data;
    // Nothing is put into this folder, so the matter has no documents; the run below has to
    // succeed without them.
    TempDir folder;
    TempDir out;
    HeadlessProcess app(data.path(), anthropic_env(fake.base_url(), "sk-test-drafting"));
    const std::string matter = matter_with_folder(app, folder.path(), "Share sale", "Harbour Holdings Ltd");
    ASSERT_TRUE(app.call("set_role_selection",
                         R"({"role":"drafting","selection":{"provider":"anthropic","model":"claude-drafter"}})")
                    .ok);
    const std::string id =
        at(parse_ok(app.call("create_draft", fmt::format(R"({{"matterId":"{}","title":"SPA"}})", matter))), "id")
            .text();
    for (const std::string_view title : {"Sale", "Price"}) {
        ASSERT_TRUE(app.call("add_section",
                             fmt::format(R"({{"draftId":"{}","title":"{}","brief":"What is agreed"}})", id, title))
                        .ok);
    }
    ASSERT_TRUE(app.call("run_draft", fmt::format(R"({{"draftId":"{}"}})", id)).ok);

    const std::filesystem::path path = out.path() / "spa.docx";
    const Reply exported =
        app.call("export_draft", fmt::format(R"({{"draftId":"{}","path":{}}})", id, json_string(path.string())));
    ASSERT_TRUE(exported.ok) << exported.error;
    // The exported file is read back with the extraction code for DOCX, so the check is on
    // paragraphs as a reader finds them, not on the file's bytes.
    auto read = extraction::read_docx(test_support::read_file(path));
    ASSERT_TRUE(read) << read.error();
    std::vector<std::string> texts;
    for (const auto& paragraph : *read) texts.push_back(paragraph.text);
    // The draft's title comes first, then two paragraphs for each section, 1 + 2 × 2 = 5. The
    // number stands only before a section's first paragraph, and the section titles "Sale" and
    // "Price" do not appear.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "SPA",
                         "1. The Seller sells the Shares.",
                         "The Buyer pays the Price within that period.",
                         "2. The Seller sells the Shares.",
                         "The Buyer pays the Price within that period.",
                     }));
}

}  // namespace

// The documents a draft draws on, chosen through the headless driver: a draft made before any
// chat scope has no choice and carries every read document; a new draft starts from the chat
// scope; the choice is what the run sends, and the read model rebuilt at relaunch keeps it.
TEST(HeadlessDraft, ARunSendsTheDocumentsChosenForTheDraftAndTheChoiceOutlivesARelaunch) {
    FakeProvider fake;
    fake.script("POST", "/v1/messages", {reply("Drafted.")});
    TempDir data;
    TempDir folder;
    write_bytes(folder.path() / "Memo.docx", make_docx({"The price is ten pounds."}));
    write_bytes(folder.path() / "Lease.docx", make_docx({"The rent is due monthly."}));
    const auto env = anthropic_env(fake.base_url(), "sk-test-drafting");
    // Both ids are declared outside the block because they are needed again after the first
    // process is gone.
    std::string older;
    std::string memo;
    {
        HeadlessProcess app(data.path(), env);
        const std::string matter = matter_with_folder(app, folder.path(), "Share sale", "Harbour Holdings Ltd");
        memo = attach_and_extract(app, matter, "Memo.docx");
        const std::string lease = attach_and_extract(app, matter, "Lease.docx");
        ASSERT_TRUE(app.call("set_role_selection",
                             R"({"role":"drafting","selection":{"provider":"anthropic","model":"claude-drafter"}})")
                        .ok);
        const jsonio::Value first =
            parse_ok(app.call("create_draft", fmt::format(R"({{"matterId":"{}","title":"SPA"}})", matter)));
        older = at(first, "id").text();
        // No choice is shown by the key being absent, which is different from an empty list: the
        // run that follows sends the text of both documents.
        EXPECT_EQ(jsonio::first_member(first, "documentIds"), nullptr);
        ASSERT_TRUE(app.call("run_draft", fmt::format(R"({{"draftId":"{}"}})", older)).ok);
        // No section was added to this draft, and its run still makes one model call. With one
        // call a run, index 0 below is the first run and index 1 the second.
        ASSERT_EQ(model_calls(fake).size(), 1U);
        EXPECT_NE(model_calls(fake)[0].body.find("ten pounds"), std::string::npos);
        EXPECT_NE(model_calls(fake)[0].body.find("due monthly"), std::string::npos);

        // The scope is set after the first draft was made and before the second, so only the
        // second can start from it.
        ASSERT_TRUE(
            app.call("set_chat_scope", fmt::format(R"({{"matterId":"{}","documentIds":["{}"]}})", matter, lease)).ok);
        const jsonio::Value second =
            parse_ok(app.call("create_draft", fmt::format(R"({{"matterId":"{}","title":"Notice"}})", matter)));
        const auto& chosen = at(second, "documentIds").items();
        ASSERT_EQ(chosen.size(), 1U);
        EXPECT_EQ(chosen[0].text(), lease);

        // Something that is not a document id is refused. The valid choice that follows names the
        // memo, while the chat scope still names the lease, so the two cannot be mistaken for each
        // other.
        const Reply refused =
            app.call("set_draft_documents", fmt::format(R"({{"draftId":"{}","documentIds":["not an id"]}})", older));
        EXPECT_FALSE(refused.ok);
        ASSERT_TRUE(
            app.call("set_draft_documents", fmt::format(R"({{"draftId":"{}","documentIds":["{}"]}})", older, memo)).ok);
        ASSERT_TRUE(app.call("run_draft", fmt::format(R"({{"draftId":"{}"}})", older)).ok);
        ASSERT_EQ(model_calls(fake).size(), 2U);
        EXPECT_NE(model_calls(fake)[1].body.find("ten pounds"), std::string::npos);
        // The lease is still attached and extracted; only the draft's choice keeps its text out of
        // this request.
        EXPECT_EQ(model_calls(fake)[1].body.find("due monthly"), std::string::npos);
    }
    HeadlessProcess again(data.path(), env);
    const jsonio::Value view = parse_ok(again.call("get_draft_view", fmt::format(R"({{"draftId":"{}"}})", older)));
    // In the view the draft is nested under "draft", whereas create_draft answers with the draft
    // itself, so the ids are one level deeper here.
    const auto& kept = at(at(view, "draft"), "documentIds").items();
    ASSERT_EQ(kept.size(), 1U);
    // The memo, not the lease, shows that the draft's own choice came back and not the matter's
    // chat scope.
    EXPECT_EQ(kept[0].text(), memo);
}
