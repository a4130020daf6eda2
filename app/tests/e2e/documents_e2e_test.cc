// The document road end to end through the headless driver: a matter, a trusted folder of
// a PDF, a DOCX and a spreadsheet, attach all, extract each, read the text back, detach, and
// the deletion of the matter with what remains; attach all taking the files in name order.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "driver_support.h"
#include "headless_process.h"
#include "jsonio/value.h"
#include "support/document_fixtures.h"
#include "test_support/scratch_dir.h"

namespace {

using namespace qlmr::testing;
using test_support::ScratchDir;

// The steps run in one process and hand ids along: the matter's id goes into every matter command,
// and the ids read from list_documents go into the document commands. The order carries meaning.
// The folder is trusted before attach all looks for files, both documents are extracted before
// their text is read, and only Memo.docx is detached by hand, so that Lease.pdf is still there for
// delete_matter to take. The activity checks at the end count on exactly these steps.
TEST(HeadlessDocuments, AttachExtractReadAndDetach) {
    ScratchDir data;
    ScratchDir folder;
    write_bytes(folder.path() / "Lease.pdf",
                make_text_pdf({{"1. Term", "The term is five years."}, {"2. Rent", "The Tenant shall pay the rent."}}));
    write_bytes(folder.path() / "Memo.docx", make_docx({"Board memo.", "The lease was signed."}));
    // Two bytes will do, because the spreadsheet is listed but not attached: list_matter_files
    // counts three files, while attach_all_documents reports this one under "skipped" and leaves
    // "failed" empty.
    write_bytes(folder.path() / "Rents.xlsx", "PK");
    HeadlessProcess app(data.path());

    const jsonio::Value created = parse_ok(app.call(
        "create_matter",
        R"({"new":{"title":"Lease of Unit 4","client":"Harbour Foods Ltd","governingLaw":"GB-EW","jurisdictions":["GB-EW"]}})"));
    // The answer is a bare JSON string holding the id, not an object with an "id" member.
    const std::string matter = created.text();
    const std::string matter_arg = fmt::format(R"({{"matterId":"{}"}})", matter);

    // The placeholder for the path has no quotes round it, since json_string supplies them along
    // with the escaping.
    const Reply trusted = app.call("trust_matter_directory", fmt::format(R"({{"matterId":"{}","path":{}}})", matter,
                                                                         json_string(folder.path().string())));
    ASSERT_TRUE(trusted.ok) << trusted.error;
    EXPECT_EQ(trusted.json, "null");
    EXPECT_EQ(parse_ok(app.call("list_matter_files", matter_arg)).items().size(), 3U);

    const Reply all = app.call("attach_all_documents", matter_arg);
    ASSERT_TRUE(all.ok) << all.error;
    EXPECT_EQ(all.json, R"({"attached":2,"skipped":1,"failed":[]})");

    const jsonio::Value listed = parse_ok(app.call("list_documents", matter_arg));
    ASSERT_EQ(listed.items().size(), 2U);
    std::map<std::string, std::string> ids;  // title → id
    for (const auto& document : listed.items()) {
        ids[at(document, "title").text()] = at(document, "id").text();
        const Reply extracted =
            app.call("extract_document", fmt::format(R"({{"documentId":"{}"}})", at(document, "id").text()));
        EXPECT_TRUE(extracted.ok) << extracted.error;
        EXPECT_EQ(extracted.json, "null");
    }
    // Two entries mean two different titles. The lookups below use operator[], which would quietly
    // add an empty id for a title that is not in the map.
    ASSERT_EQ(ids.size(), 2U);

    const auto paragraphs_of = [&](const std::string& title, std::uint64_t pages) {
        const jsonio::Value document =
            parse_ok(app.call("get_document", fmt::format(R"({{"documentId":"{}"}})", ids[title])));
        const jsonio::Value& extraction = at(document, "extraction");
        EXPECT_EQ(at(extraction, "pageCount").as_unsigned(), pages) << title;
        const jsonio::Value& outcome = at(extraction, "outcome");
        EXPECT_EQ(at(outcome, "type").text(), "text") << title;
        std::vector<std::string> texts;
        for (const auto& p : at(outcome, "paragraphs").items()) texts.push_back(at(p, "text").text());
        return texts;
    };
    // Each inner list given to make_text_pdf is a page, and the lines of a page come back joined
    // by a space as one paragraph: "1. Term" and "The term is five years." give one text. Two
    // lists therefore mean a page count of 2, while the DOCX reports 0 pages.
    EXPECT_EQ(paragraphs_of("Lease.pdf", 2),
              (std::vector<std::string>{"1. Term The term is five years.", "2. Rent The Tenant shall pay the rent."}));
    EXPECT_EQ(paragraphs_of("Memo.docx", 0), (std::vector<std::string>{"Board memo.", "The lease was signed."}));

    const Reply bytes = app.call("read_document_bytes", fmt::format(R"({{"documentId":"{}"}})", ids["Lease.pdf"]));
    ASSERT_TRUE(bytes.ok) << bytes.error;
    EXPECT_TRUE(bytes.json.starts_with("[37,80,68,70,"));  // "%PDF"

    // The match ignores case: "tenant" finds "Tenant". "The " takes four characters, so the slice
    // starts at 4, and "Tenant shall pay" is 6 + 1 + 5 + 1 + 3 = 16 long, which ends it at 20, the
    // end of the run.
    const Reply located =
        app.call("locate_quote_in_runs", R"({"runs":["The Tenant shall pay"],"quote":"tenant shall pay"})");
    EXPECT_EQ(located.json, R"({"slices":[{"runIndex":0,"charStart":4,"charLen":16}]})");

    const std::string memo_arg = fmt::format(R"({{"documentId":"{}"}})", ids["Memo.docx"]);
    EXPECT_EQ(app.call("detach_document", memo_arg).json, "null");
    EXPECT_EQ(app.call("get_document", memo_arg).error, "document not found: " + ids["Memo.docx"]);
    EXPECT_EQ(parse_ok(app.call("list_documents", matter_arg)).items().size(), 1U);
    EXPECT_EQ(app.call("list_review_rows", matter_arg).json, "[]");

    // Deleting the matter takes its remaining document with it, detached before the matter goes.
    EXPECT_EQ(app.call("delete_matter", matter_arg).json, "null");
    const std::string lease_arg = fmt::format(R"({{"documentId":"{}"}})", ids["Lease.pdf"]);
    EXPECT_EQ(app.call("get_document", lease_arg).error, "document not found: " + ids["Lease.pdf"]);
    // Listing the documents of a deleted matter gives an empty list, not an error. The storage
    // count next is for the whole data directory, which was new, so 0 means that neither document
    // is left.
    EXPECT_EQ(app.call("list_documents", matter_arg).json, "[]");
    EXPECT_EQ(at(at(parse_ok(app.call("get_system_status")), "storage"), "documents").as_unsigned(), 0U);
    std::vector<std::string> kinds;
    const jsonio::Value activity = parse_ok(app.call("list_activity"));
    for (const auto& entry : activity.items()) kinds.push_back(at(entry, "kind").text());
    const auto deleted = std::ranges::find(kinds, "matterDeleted");
    // If no deletion were recorded, the search that follows would start at the end of the list and
    // cover nothing, so the test stops here instead.
    ASSERT_NE(deleted, kinds.end());
    EXPECT_NE(std::find(deleted, kinds.end(), "documentDetached"), kinds.end());  // older, so later in the list
    // One detach was asked for by command, the other came from deleting the matter.
    EXPECT_EQ(std::ranges::count(kinds, "documentDetached"), 2);
    // Reading and detaching name the document and its matter, as attaching does.
    std::multiset<std::string> named;
    for (const auto& entry : activity.items()) {
        const std::string kind = at(entry, "kind").text();
        if (kind != "documentRead" && kind != "documentDetached") continue;
        // The entries keep the matter's id even though the matter itself has been deleted by now.
        EXPECT_EQ(at(entry, "matterId").text(), matter) << kind;
        named.insert(kind + " " + at(entry, "subject").text());
    }
    // A multiset ignores the order but counts repeats. One documentRead is expected for each
    // document, although Lease.pdf was extracted, fetched and had its bytes read.
    EXPECT_EQ(named, (std::multiset<std::string>{"documentRead Lease.pdf", "documentRead Memo.docx",
                                                 "documentDetached Lease.pdf", "documentDetached Memo.docx"}));
    EXPECT_EQ(app.wait_exit(), 0);
}

TEST(HeadlessDocuments, AttachAllListsTheDocumentsByName) {
    ScratchDir data;
    ScratchDir folder;
    // Neither the writing order nor the file types follow the names, and the capitals are mixed in
    // on purpose: sorted by bytes, "Zeta.pdf" would come third, ahead of "contract.pdf". The
    // expected list puts it last, so the order has to ignore case.
    const std::vector<std::string> names = {"lease-b.pdf", "Annex.docx", "lease-a.pdf", "memo.docx",
                                            "Zeta.pdf",    "deed.pdf",   "Brief.docx",  "contract.pdf"};
    for (const auto& name : names) {
        write_bytes(folder.path() / name,
                    name.ends_with(".pdf") ? make_text_pdf({{"1. Term"}}) : make_docx({"Board memo."}));
    }
    HeadlessProcess app(data.path());
    const std::string matter =
        parse_ok(app.call("create_matter", R"({"new":{"title":"Folder order","client":"Harbour",)"
                                           R"("governingLaw":"GB-EW","jurisdictions":["GB-EW"]}})"))
            .text();
    const std::string matter_arg = fmt::format(R"({{"matterId":"{}"}})", matter);
    ASSERT_TRUE(app.call("trust_matter_directory",
                         fmt::format(R"({{"matterId":"{}","path":{}}})", matter, json_string(folder.path().string())))
                    .ok);
    ASSERT_TRUE(app.call("attach_all_documents", matter_arg).ok);
    std::vector<std::string> titles;
    const jsonio::Value listed = parse_ok(app.call("list_documents", matter_arg));
    for (const auto& document : listed.items()) {
        titles.push_back(at(document, "title").text());
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Annex.docx", "Brief.docx", "contract.pdf", "deed.pdf", "lease-a.pdf",
                                                "lease-b.pdf", "memo.docx", "Zeta.pdf"}));
    EXPECT_EQ(app.wait_exit(), 0);
}

}  // namespace
