// A closed matter takes no paid work: each command that would call a model, attach or read a
// document is refused before it records anything or makes a call, and works again once the
// matter is reopened.
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actors/command/messages.h"
#include "chat_fixture.h"
#include "commands/chat.h"
#include "commands/documents.h"
#include "commands/draft_run.h"
#include "commands/matters.h"
#include "commands/ocr.h"
#include "commands/selection.h"
#include "commands/settings.h"
#include "commands/tabular_run.h"
#include "domain/common/value_sets.h"
#include "domain/tabular/records.h"
#include "infra/repository/draft.h"
#include "pdf_scans.h"
#include "runtime/executor.h"
#include "support/document_fixtures.h"
#include "tavix_llm_testing/fake_model_client.h"
#include "zoret-sql/event_db.h"

namespace qlmr::commands {
namespace {

using tavix::llm::ModelRequest;
using tavix::llm::ToolError;
using tavix::llm::testing::FakeModelClient;
namespace message = actors::command::message;

// The refusal's text, or "<ok>" and the answer.
[[nodiscard]] std::string outcome(const Answer& answer) { return answer ? "<ok> " + *answer : answer.error(); }

// Builds one open matter holding a lease with text, a scan without any, a table and a draft, so
// that the work in paid_work() has something real to act on. The test walks that list twice, first
// with the matter closed and then reopened. Two measures back up the answers: events_recorded()
// shows whether a command wrote to the log, and the requests kept by client_, which client_for()
// hands to the runs, show whether a model was reached.
class ClosedMatter : public testing::ChatFixture {
protected:
    ClosedMatter() {
        // With these roles selected, a refusal in the test cannot be put down to a missing model
        // choice.
        for (const auto role : {domain::ModelRole::Conversation, domain::ModelRole::Extraction,
                                domain::ModelRole::Drafting, domain::ModelRole::Reading}) {
            EXPECT_TRUE(set_role_selection(state(), role, domain::settings::ProviderSelection{"anthropic", "claude"}));
        }
        matter_ = matter("Warehouse lease");
        lease_ = text_document(matter_, "Lease.docx", {"The Tenant shall pay the rent."});
        // A scan without a text layer, read once so that it waits for its transcript.
        testing::write_bytes(folders_[matter_].path() / "Scan.pdf", extraction::testing::scan_pdf({{"LEASE"}}));
        scan_ = testing::answered_id(attach_document(state(), matter_, "Scan.pdf"));
        // extract() blocks until the answer is in, so the scan has been read before the test
        // closes the matter.
        EXPECT_EQ(outcome(extract(scan_)), "<ok> null");
        table_ =
            testing::ask_ok<domain::tabular::TabularTable>(state(), [&](auto reply) -> actors::command::CommandMessage {
                return message::CreateTable{matter_, "Leases", std::move(reply)};
            }).id;
        (void)testing::ask_ok<domain::TabularColumn>(state(), [&](auto reply) -> actors::command::CommandMessage {
            return message::AddColumn{table_, "Rent", "Who pays the rent?", domain::ColumnFormat::Text,
                                      std::move(reply)};
        });
        draft_ = testing::ask_ok<infra::repository::Draft>(state(), [&](auto reply) -> actors::command::CommandMessage {
                     return message::CreateDraft{.matter_id = matter_, .title = "Notice", .reply = std::move(reply)};
                 }).id;
        // Written to the folder but not attached, so that attaching it is still to be done when
        // the test runs.
        testing::write_bytes(folders_[matter_].path() / "Later.docx", testing::make_docx({"Signed later."}));
    }

    // Turns the callback into a blocking call. The lambda refers to the local promise, which stays
    // alive because get() returns only once a value is set; a completion that never ran would
    // block the test for good.
    [[nodiscard]] Answer extract(const ids::Uuid& document_id) {
        std::promise<Answer> answered;
        auto answer = answered.get_future();
        extract_document(state(), document_id, Completion([&](Answer a) { answered.set_value(std::move(a)); }));
        return answer.get();
    }

    [[nodiscard]] ModelClientFor client_for() const {
        // The lambda holds its own shared pointer, so a run still on the pool keeps the client
        // alive. Whatever the selection, the same fake is returned, which gathers all requests in
        // one place.
        return
            [client = client_](const RequiredSelection&) -> std::expected<tavix::llm::SharedModelClient, std::string> {
                return client;
            };
    }

    // Every event of the log, whatever its stream.
    [[nodiscard]] std::uint64_t events_recorded() const {
        auto streams = state().event_log->read_streams(zoret::sql::StreamsReadFilter{});
        // An ASSERT cannot be used in a function that returns a value, so a failed read is
        // reported here and the count stays 0.
        EXPECT_TRUE(streams);
        std::uint64_t count = 0;
        if (streams) {
            // Streams at versions 3 and 2 add up to 5; an append to either raises the sum.
            for (const auto& stream : *streams) count += stream.last_version;
        }
        return count;
    }

    struct Work {
        std::string_view what;
        std::function<Answer()> run;
    };

    // Building the list runs nothing. Each entry reads the fixture's members when called, so pool_
    // must still hold a pool at that point.
    [[nodiscard]] std::vector<Work> paid_work() {
        return {
            {"chat turn",
             [this] { return send_chat_message_with(state(), *pool_, matter_, "Who pays?", client_for()); }},
            {"table run", [this] { return run_table_with(state(), *pool_, table_, client_for()); }},
            {"draft run", [this] { return run_draft_with(state(), *pool_, draft_, client_for()); }},
            {"reading a scan", [this] { return ocr_document_with(state(), *pool_, scan_, client_for()); }},
            {"attaching a document", [this] { return attach_document(state(), matter_, "Later.docx"); }},
            {"attaching the folder", [this] { return attach_all_documents(state(), matter_); }},
            {"reading a document", [this] { return extract(lease_); }},
        };
    }

    std::shared_ptr<FakeModelClient> client_ = std::make_shared<FakeModelClient>(
        [](const ModelRequest&) -> std::expected<std::string, ToolError> { return "<<<PAGE 1>>>\nThe Tenant pays."; },
        true);
    // Reset to wait for the runs: the pool drains its queue as it goes.
    std::optional<runtime::BlockingPool> pool_{std::in_place, 4};
    ids::Uuid matter_;
    ids::Uuid lease_;
    ids::Uuid scan_;
    ids::Uuid table_;
    ids::Uuid draft_;
};

TEST_F(ClosedMatter, RefusesPaidWorkRecordingNothingAndCallingNoModelUntilReopened) {
    // Fatal on failure, since the loop below would otherwise start real runs on an open matter.
    ASSERT_TRUE(close_matter(state(), matter_));
    for (const auto& work : paid_work()) {
        // Counted afresh for each entry, so that events recorded by one are not blamed on the
        // next.
        const std::uint64_t before = events_recorded();
        EXPECT_EQ(outcome(work.run()), closed_matter_text) << work.what;
        EXPECT_EQ(events_recorded(), before) << work.what;
    }
    EXPECT_TRUE(client_->requests().empty());

    // Reading the matter and its work stays open.
    EXPECT_TRUE(get_matter(state(), matter_));
    EXPECT_TRUE(list_documents(state(), matter_));

    ASSERT_TRUE(reopen_matter(state(), matter_));
    for (const auto& work : paid_work()) {
        // For the runs that use the pool, this checks only the command's answer; their model calls
        // may still be under way.
        EXPECT_TRUE(outcome(work.run()).starts_with("<ok>")) << work.what;
    }
    // Must come before the requests are counted, or the count would race with the runs. No entry
    // that uses the pool can be called after it.
    pool_.reset();
    // The chat turn, the one cell, the draft's one section and the scan's whole-file reading.
    EXPECT_EQ(client_->requests().size(), 4U);
}

}  // namespace
}  // namespace qlmr::commands
