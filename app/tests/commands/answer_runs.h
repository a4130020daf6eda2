// A started backend whose three jobs that take a model's reply (the draft run, the table run and
// a chat turn) go through the real provider clients to the loopback fake provider: a matter with
// text documents, a draft, a table, each provider's route and key, and what the window is told
// of a chat answer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "actors/command/messages.h"
#include "app_shell/notification.h"
#include "commands/chat.h"
#include "commands/draft.h"
#include "commands/draft_run.h"
#include "commands/matters.h"
#include "commands/settings.h"
#include "commands/tabular_run.h"
#include "domain/common/records.h"
#include "domain/drafting/section_content.h"
#include "domain/matters/matter_details.h"
#include "domain/tabular/records.h"
#include "fake_secret_store.h"
#include "infra/provider/model_client.h"
#include "infra/provider/registry.h"
#include "infra/repository/draft.h"
#include "infra/repository/tabular.h"
#include "infra/repository/views.h"
#include "jsonio/value.h"
#include "runtime/executor.h"
#include "support/backend.h"
#include "support/scoped_env.h"
#include "tavix_llm_testing/fake_provider.h"

namespace qlmr::testing {

// A provider as the runs reach it: its id, the model routed to it and the path of its call.
struct ProviderRoute {
    // The same id keys the entries in `keys_` and names the base URL overrides of the fixture, so
    // the three must agree for a call to find its key and reach the fake.
    std::string_view id;
    std::string_view model;
    // The full path on the fake's side: the version prefix from the base URL override plus what
    // the client appends, as "/v1" and "/messages" give "/v1/messages".
    std::string_view path;
};

inline constexpr ProviderRoute anthropic_route{"anthropic", "claude-test", "/v1/messages"};
inline constexpr ProviderRoute openai_route{"openai", "gpt-test", "/v1/chat/completions"};
// Gemini's path carries the model's name, so `model` and `path` have to change together.
inline constexpr ProviderRoute gemini_route{"gemini", "gemini-test",
                                            "/v1beta/models/gemini-test:streamGenerateContent"};

// The constructor stores keys and creates a matter but selects no model. A test calls `route_to`
// first, builds its documents, draft or table, starts a run, and reads the outcome back through
// `contents`, `cell` or `chat_end`. Writes go through commands, while drafts and grids are read
// straight from the repository's read pool.
class AnswerRuns : public ::testing::Test {
protected:
    // Members are already built when this body runs, so the backend is up and `create_matter` can
    // be answered; `matter_` is assigned here because its id exists only after that command.
    AnswerRuns() {
        keys_.entries["anthropic"] = "sk-test-answers";
        keys_.entries["openai"] = "sk-test-answers";
        keys_.entries["gemini"] = "gm-test-answers";
        matter_ = created_id(commands::create_matter(
            state(),
            domain::matters::NewMatter{
                "Warehouse lease", "Harbour Foods Ltd", domain::Jurisdiction::GbEw, {domain::Jurisdiction::GbEw}}));
    }

    [[nodiscard]] const AppState& state() const { return backend_.state(); }

    // Takes either shape of answer: an object, whose "id" member is used, or a bare JSON string
    // that is the id itself. A failed answer is recorded as a non-fatal test failure with its
    // error text, and the caller gets a default `Uuid` and carries on.
    [[nodiscard]] static ids::Uuid created_id(const commands::Answer& answer) {
        EXPECT_TRUE(answer) << (answer ? "" : answer.error());
        auto value = jsonio::parse(answer ? *answer : "\"\"");
        if (value && value->kind() == jsonio::Value::Kind::Object) value = *jsonio::first_member(*value, "id");
        if (!value) return ids::Uuid();
        auto id = ids::Uuid::parse(value->text());
        EXPECT_TRUE(id);
        return id ? *id : ids::Uuid();
    }

    // Every job's role on `route`.
    void route_to(const ProviderRoute& route) {
        for (const auto role :
             {domain::ModelRole::Drafting, domain::ModelRole::Extraction, domain::ModelRole::Conversation}) {
            // A failed ASSERT returns from `route_to` alone: the remaining roles stay unrouted and
            // the calling test continues unless it checks for fatal failures.
            ASSERT_TRUE(commands::set_role_selection(
                state(), role, domain::settings::ProviderSelection{std::string(route.id), std::string(route.model)}));
        }
    }

    [[nodiscard]] commands::ModelClientFor clients() {
        // The lambda holds `this` and reads `keys_` when it is called, so a key changed after
        // `clients()` returns still counts for clients built later. The fixture must outlive every
        // run that was given it.
        return [this](const commands::RequiredSelection& selection)
                   -> std::expected<tavix::llm::SharedModelClient, std::string> {
            auto client = infra::provider::build_model_client(keys_, selection.provider, selection.model);
            if (!client) return std::unexpected(infra::provider::provider_error_text(client.error()));
            return std::move(*client);
        };
    }

    // A document of the matter whose text layer was read as these paragraphs.
    ids::Uuid text_document(const std::string& title, const std::vector<std::string>& paragraphs) {
        // Attaching comes first because the extraction is recorded against the id this command
        // replies with.
        const auto id = ask_ok<ids::Uuid>(state(), [&](actors::command::Reply<ids::Uuid> reply) {
            return actors::command::CommandMessage{actors::command::message::AttachDocument{
                matter_, title + ".pdf", title, domain::DocumentKind::Pdf, 100, std::move(reply)}};
        });
        domain::ExtractionOutcome::Text text;
        for (const auto& p : paragraphs) {
            // `index` is the count before the push, so paragraphs number from 0 in the order
            // given: the third gets 2. All of them sit on page 1, matching the `page_count` of 1
            // below.
            text.paragraphs.push_back(domain::Paragraph{.page = 1,
                                                        .index = static_cast<std::uint32_t>(text.paragraphs.size()),
                                                        .clause_number = {},
                                                        .text = p});
        }
        ask_ok<void>(state(), [&](actors::command::Reply<void> reply) {
            // `text` is moved into the message, so this callback can build a complete message only
            // once.
            return actors::command::CommandMessage{actors::command::message::RecordExtraction{
                id,
                domain::Extraction{.page_count = 1,
                                   .outcome = domain::ExtractionOutcome{std::move(text)},
                                   .extracted_at = datetime::system_clock().now()},
                std::move(reply)}};
        });
        return id;
    }

    [[nodiscard]] ids::Uuid new_draft() { return created_id(commands::create_draft(state(), matter_, "Lease report")); }

    [[nodiscard]] ids::Uuid new_section(const ids::Uuid& draft, const std::string& title) {
        return created_id(commands::add_section(state(), draft, title, "Set out the " + title + "."));
    }

    // The result has two layers, the load itself and the draft inside it, and both must hold. If
    // either is missing the test is marked failed and the caller gets an empty list, not a crash.
    [[nodiscard]] std::vector<domain::drafting::SectionContent> contents(const ids::Uuid& draft) {
        auto loaded = infra::repository::load_draft_with_contents(*state().read_pool, draft);
        EXPECT_TRUE(loaded && *loaded);
        return loaded && *loaded ? (*loaded)->contents : std::vector<domain::drafting::SectionContent>{};
    }

    // `nullopt` means no content is stored for that section; a failed load also ends here, but
    // with the failure already recorded by `contents`.
    [[nodiscard]] std::optional<domain::drafting::SectionContent> content(const ids::Uuid& draft,
                                                                          const ids::Uuid& section) {
        for (auto& c : contents(draft)) {
            if (c.section_id == section) return c;
        }
        return std::nullopt;
    }

    // A table of the matter with one column; its id and the column's.
    [[nodiscard]] std::pair<ids::Uuid, ids::Uuid> new_table() {
        const auto table = ask_ok<domain::tabular::TabularTable>(
            state(), [&](actors::command::Reply<domain::tabular::TabularTable> reply) {
                return actors::command::CommandMessage{
                    actors::command::message::CreateTable{matter_, "Leases", std::move(reply)}};
            });
        // The column needs the table's id, so the table's reply has to arrive before this command
        // is built.
        const auto column =
            ask_ok<domain::TabularColumn>(state(), [&](actors::command::Reply<domain::TabularColumn> reply) {
                return actors::command::CommandMessage{actors::command::message::AddColumn{
                    table.id, "Term", "How long does the lease run?", domain::ColumnFormat::Text, std::move(reply)}};
            });
        // Table first, then column: both are `Uuid`, so the compiler will not catch a swapped
        // pair.
        return {table.id, column.id};
    }

    // The cell of that row and column: "state value-or-error", or "none".
    [[nodiscard]] std::string cell(const ids::Uuid& table, const ids::Uuid& row, const ids::Uuid& column) {
        auto grid = infra::repository::load_grid(*state().read_pool, table);
        EXPECT_TRUE(grid && *grid);
        if (!grid || !*grid) return "none";
        for (const auto& c : (*grid)->cells) {
            if (c.row_document_id == row && c.column_id == column) {
                // A value wins over an error. With neither, the text is the state and a trailing
                // space, which an exact comparison must include.
                return std::string(domain::to_text(c.state)) + " " + c.value.value_or(c.error.value_or(""));
            }
        }
        return "none";
    }

    [[nodiscard]] commands::Answer run_draft(const ids::Uuid& draft) {
        return commands::run_draft_with(state(), pool_, draft, clients());
    }
    [[nodiscard]] commands::Answer run_table(const ids::Uuid& table) {
        return commands::run_table_with(state(), pool_, table, clients());
    }
    // Unlike the draft and table runs, which use `pool_`, the caller picks the pool here. It is
    // taken by reference, so it must live as long as the turn's work on it.
    [[nodiscard]] commands::Answer send_chat(const std::string& content, runtime::BlockingPool& on) {
        return commands::send_chat_message_with(state(), on, matter_, content, clients());
    }

    // The chat answer's final notification: its message, and the error when it failed.
    struct ChatEnd {
        // Null when the wait timed out, so check it before reading through it.
        std::shared_ptr<const infra::repository::ChatMessage> message;
        // Empty for a completed answer and also after a timeout; only `message` tells those two
        // apart.
        std::optional<std::string> error;
    };
    // Takes notifications off the queue until one ends `message_id`. Those it passes over are
    // dropped, including the end of another chat message, so a test waiting for two answers must
    // ask for them in the order they end.
    [[nodiscard]] ChatEnd chat_end(const ids::Uuid& message_id) {
        namespace note = app_shell::notification;
        // A guard for a turn that never ends, not a measure of how long it takes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline) {
            auto next = backend_.notifications().try_receive();
            if (!next) {
                // Sleeps only when the queue is empty; waiting notifications are drained without a
                // pause.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            if (const auto* done = std::get_if<note::ChatCompleted>(&*next); done && done->message->id == message_id) {
                return {done->message, std::nullopt};
            }
            if (const auto* failed = std::get_if<note::ChatFailed>(&*next);
                failed && failed->message->id == message_id) {
                return {failed->message, failed->error};
            }
        }
        ADD_FAILURE() << "the answer never ended";
        return {};
    }

    // Declaration order matters from here down: members are built top to bottom and destroyed in
    // reverse. `fake_` must precede the overrides that read its `base_url()`, and the overrides
    // are in place before `backend_` starts.
    ScopedEnv env_;
    tavix::llm::testing::FakeProvider fake_;
    tavix::llm::testing::BaseUrlOverride anthropic_{"anthropic", fake_.base_url() + "/v1"};
    tavix::llm::testing::BaseUrlOverride openai_{"openai", fake_.base_url() + "/v1"};
    tavix::llm::testing::BaseUrlOverride gemini_{"gemini", fake_.base_url() + "/v1beta"};
    infra::testing::FakeSecretStore keys_;
    TestBackend backend_;
    // Declared after `backend_`, `keys_` and `fake_`, so it is destroyed before them, while what
    // its jobs use still exists.
    runtime::BlockingPool pool_{8};
    ids::Uuid matter_;
};

}  // namespace qlmr::testing
