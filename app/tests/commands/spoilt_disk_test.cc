// A data folder whose disk fills or turns read-only: every change says so in the lawyer's words,
// naming what it could not save, where it once answered in the database's own ("database or
// disk is full", "disk I/O error").
#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actors/command/messages.h"
#include "commands/chat.h"
#include "commands/draft.h"
#include "commands/draft_run.h"
#include "commands/documents.h"
#include "commands/files.h"
#include "commands/matters.h"
#include "commands/settings.h"
#include "commands/tabular.h"
#include "commands/tabular_run.h"
#include "commands/workflows.h"
#include "domain/common/records.h"
#include "domain/matters/matter_details.h"
#include "jsonio/value.h"
#include "runtime/executor.h"
#include "support/backend.h"
#include "support/document_fixtures.h"
#include "support/spoilt_disks.h"
#include "test_support/scratch_dir.h"
#include "tavix_llm_testing/fake_model_client.h"

namespace qlmr::commands {
namespace {

using domain::Jurisdiction;

// What each change of the table below works on, made while the disk was sound.
struct Made {
    // The two reads below the matter hang on it: closing the matter, attaching to it and scoping
    // its chat all name this id.
    ids::Uuid matter;
    ids::Uuid document;
    ids::Uuid table;
    // The draft that holds `section`; editing the section's text names both ids.
    ids::Uuid draft;
    ids::Uuid section;
};

// Folds the two arms of an answer into one string, so a change that wrongly succeeds is compared,
// and printed, in the same way as a refusal.
[[nodiscard]] std::string text(const Answer& answer) { return answer ? *answer : answer.error(); }

// With no key the whole answer must be the id as a JSON string, as `create_matter` and
// `attach_document` give it; with a key the answer is an object and the id is that member's text.
// Failures are recorded without stopping the test, and a default id comes back, so the setup runs
// on and may fail again further down.
[[nodiscard]] ids::Uuid id_in(const Answer& answer, std::string_view key = {}) {
    EXPECT_TRUE(answer) << text(answer);
    const auto parsed = jsonio::parse(answer ? *answer : "null");
    if (!parsed) return {};
    const jsonio::Value* value = key.empty() ? &*parsed : jsonio::first_member(*parsed, key);
    if (value == nullptr) {
        ADD_FAILURE() << "no id in " << text(answer);
        return {};
    }
    auto id = ids::Uuid::parse(value->text());
    EXPECT_TRUE(id) << text(answer);
    return id.value_or(ids::Uuid{});
}

// A matter with a trusted folder and one document read, a table with a column, a draft with a
// section, and a model for the runs.
[[nodiscard]] Made make_matter(const AppState& state, const std::filesystem::path& folder) {
    // Both files are written now, but only the lease is attached below. The deed stays unattached
    // so that the table's `attach_document` has a new file to work on once the disk is spoilt.
    testing::write_bytes(folder / "Lease.docx", testing::make_docx({"The term is five years."}));
    testing::write_bytes(folder / "Deed.docx", testing::make_docx({"The deed."}));
    Made made;
    made.matter = id_in(create_matter(
        state,
        domain::matters::NewMatter{"Warehouse lease", "Harbour Foods Ltd", Jurisdiction::GbEw, {Jurisdiction::GbEw}}));
    EXPECT_EQ(text(trust_matter_directory(state, made.matter, folder.string())), "null");
    made.document = id_in(attach_document(state, made.matter, "Lease.docx"));
    // The text is recorded by sending the command actor its message directly, with a one-page,
    // one-paragraph result made up here, so the document's text does not depend on what the file
    // holds.
    testing::ask_ok<void>(state, [&](actors::command::Reply<void> reply) -> actors::command::CommandMessage {
        domain::ExtractionOutcome::Text read;
        read.paragraphs.push_back(domain::Paragraph{.page = 1, .index = 0, .clause_number = {}, .text = "Five years."});
        return actors::command::message::RecordExtraction{
            made.document, domain::Extraction{.page_count = 1, .outcome = {std::move(read)}, .extracted_at = {}},
            std::move(reply)};
    });
    made.table = id_in(create_table(state, made.matter, "Leases"), "id");
    (void)id_in(add_column(state, made.table, "Term", "What is the term?", domain::ColumnFormat::Text), "id");
    made.draft = id_in(create_draft(state, made.matter, "Advice"), "id");
    made.section = id_in(add_section(state, made.draft, "Term", "The term"), "id");
    // The same selection serves both roles. It only has to exist: the client maker in `changes`
    // ignores the selection it is handed and returns a fake.
    for (const auto role : {domain::ModelRole::Extraction, domain::ModelRole::Drafting}) {
        EXPECT_EQ(text(set_role_selection(state, role, domain::settings::ProviderSelection{"anthropic", "claude"})),
                  "null");
    }
    return made;
}

// Each change, with what its refusal says it could not save.
struct Change {
    // Only labels the failure trace; the call itself is in `send`.
    std::string_view command;
    // Goes word for word into "could not save the {what}: ", so "section's text" expects "could
    // not save the section's text: ". Rewording a refusal means changing it here too.
    std::string_view what;
    // Takes the state and the ids when it is called, so the table can be built without touching
    // the disk.
    std::function<Answer(const AppState&, const Made&)> send;
};

// The two runs keep a reference to `pool`, so it must outlive the returned list; the client maker
// and the new details are copied in. Closing the matter stands last, so every other change is sent
// while the matter is still open.
[[nodiscard]] std::vector<Change> changes(runtime::BlockingPool& pool) {
    const ModelClientFor client =
        [](const RequiredSelection&) -> std::expected<tavix::llm::SharedModelClient, std::string> {
        // Making the client succeeds and the model would answer "x", so neither can be the reason
        // a run is refused.
        return std::make_shared<tavix::llm::testing::FakeModelClient>(
            [](const tavix::llm::ModelRequest&) -> std::expected<std::string, tavix::llm::ToolError> { return "x"; },
            true);
    };
    // Differs from what `make_matter` stored in the matter's name only, which makes the edit a
    // real change rather than a repeat of the same details.
    const domain::matters::MatterDetails details{
        "Warehouse lease (renewal)", "Harbour Foods Ltd", Jurisdiction::GbEw, {Jurisdiction::GbEw}};
    return {
        {"create_matter", "matter",
         [](const AppState& s, const Made&) {
             return create_matter(
                 s, domain::matters::NewMatter{"Second", "Client", Jurisdiction::GbEw, {Jurisdiction::GbEw}});
         }},
        {"edit_matter", "matter",
         [details](const AppState& s, const Made& m) { return edit_matter(s, m.matter, details); }},
        {"create_table", "table", [](const AppState& s, const Made& m) { return create_table(s, m.matter, "Deeds"); }},
        {"add_column", "column",
         [](const AppState& s, const Made& m) {
             return add_column(s, m.table, "Parties", "Who are the parties?", domain::ColumnFormat::Text);
         }},
        {"set_draft_brief", "brief",
         [](const AppState& s, const Made& m) { return set_draft_brief(s, m.draft, "Advise on the term."); }},
        {"edit_section_text", "section's text",
         [](const AppState& s, const Made& m) { return edit_section_text(s, m.draft, m.section, "Five years."); }},
        {"set_chat_scope", "chat's scope",
         [](const AppState& s, const Made& m) { return set_chat_scope(s, m.matter, {m.document}); }},
        {"create_workflow", "workflow",
         [](const AppState& s, const Made&) { return create_workflow(s, "Lease review", "Read each lease."); }},
        {"run_table", "run",
         [&pool, client](const AppState& s, const Made& m) {
             return run_table_with(s, pool, m.table, client, false, true);
         }},
        {"run_draft", "run",
         [&pool, client](const AppState& s, const Made& m) {
             return run_draft_with(s, pool, m.draft, client, false, true);
         }},
        {"attach_document", "document",
         [](const AppState& s, const Made& m) { return attach_document(s, m.matter, "Deed.docx"); }},
        {"close_matter", "matter's closing",
         [](const AppState& s, const Made& m) { return close_matter(s, m.matter); }},
    };
}

// Every change on the spoilt disk answers "could not save the {what}: " and one of `words`.
void expect_said_plainly(const std::filesystem::path& disk, const std::function<void()>& spoil,
                         const std::vector<std::string_view>& words) {
    // The lawyer's documents live in a scratch folder apart from the disk under test. Spoiling the
    // disk therefore touches the data folder alone, and "Deed.docx" can still be read when it is
    // attached.
    test_support::ScratchDir folder;
    testing::TestBackend backend(disk / "data");
    // Everything the changes need is stored before `spoil` runs; made afterwards, the setup itself
    // would be refused.
    const Made made = make_matter(backend.state(), folder.path());
    runtime::BlockingPool pool(4);
    // Spoilt once for the whole table: each change meets the same bad disk, with the backend still
    // open on it.
    spoil();
    for (const Change& change : changes(pool)) {
        SCOPED_TRACE(change.command);
        const std::string said = text(change.send(backend.state(), made));
        const std::string lead = "could not save the " + std::string(change.what) + ": ";
        // The lead is tested first, so `substr` is reached only when the answer is long enough for
        // it. What follows the lead must equal one of `words` in full: "could not save the run:
        // the disk is full" passes, while the same text with the database's message added at its
        // end does not.
        EXPECT_TRUE(said.starts_with(lead) &&
                    std::ranges::find(words, std::string_view(said).substr(lead.size())) != words.end())
            << said;
    }
}

TEST(SpoiltDisk, EveryChangeOnAFullDiskSaysTheDiskIsFull) {
    // Declared here so that the disk outlives the backend, which is gone by the time
    // `expect_said_plainly` returns.
    testing::SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    expect_said_plainly(disk.path(), [&] { disk.fill(); }, {"the disk is full"});
}

// Two endings are accepted because either may come first, and it may differ from one change to the
// next. The check inside the spoiling step reports a disk that did not turn read-only, which would
// otherwise show up only as changes that succeed.
TEST(SpoiltDisk, EveryChangeOnADiskTurnedReadOnlySaysTheDataFolderCannotBeWritten) {
    testing::LoopDisk disk;
    if (!disk.ready()) GTEST_SKIP() << "an ext4 loop device that can be turned read-only cannot be made here";
    // The file system turns read-only under the open database: SQLite meets it as a failed write
    // or, once it reopens its files, as a read-only database.
    expect_said_plainly(disk.path(), [&] { EXPECT_TRUE(disk.turn_read_only()); },
                        {"the data folder could not be written", "the data folder is read-only"});
}

}  // namespace
}  // namespace qlmr::commands
