// The lawyer's hold on a table or draft run: running again only what is not answered, the
// Stop, and a busy provider waited out as a whole run instead of failing row after row. The
// runs talk to the loopback fake provider in the shapes providers send.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "actors/command/messages.h"
#include "commands/draft.h"
#include "commands/draft_run.h"
#include "commands/matters.h"
#include "commands/run_pause.h"
#include "commands/run_stop.h"
#include "commands/settings.h"
#include "commands/tabular_run.h"
#include "domain/matters/matter_details.h"
#include "infra/repository/draft.h"
#include "infra/repository/tabular.h"
#include "jsonio/value.h"
#include "stream_faults.h"
#include "support/backend.h"
#include "tavix-llm/anthropic.h"
#include "tavix_llm_testing/fake_model_client.h"
#include "tavix_llm_testing/fake_provider.h"
#include "test_support/settable_clock.h"

namespace qlmr::commands {
namespace {

using namespace std::chrono_literals;
using tavix::llm::ModelRequest;
using tavix::llm::ProviderBusy;
using tavix::llm::ToolError;
using tavix::llm::testing::FakeModelClient;
using tavix::llm::testing::FakeProvider;
using tavix::llm::testing::ScriptedResponse;
using tavix::protocol::CallFailure;
namespace notification = app_shell::notification;

// The model library reads what a failure is (its own tests hold the providers' bodies); a run
// pauses for busy and overloaded alike, for the seconds asked when there were any.
TEST(ProviderBusy, BusyAndOverloadedAnswersAreToldFromOtherFailures) {
    using tavix::protocol::ProviderCondition;
    struct Case {
        std::string name;
        ToolError error;
        std::optional<ProviderBusy> busy;
    };
    const auto failed = [](ProviderCondition condition, std::optional<std::uint32_t> wait = std::nullopt) {
        return ToolError{.text = "gemini: HTTP 429",
                         .failure = CallFailure::Refused,
                         .status = 429,
                         .condition = condition,
                         .wait_seconds = wait};
    };
    for (const auto& [name, error, busy] : std::vector<Case>{
             {"busy, asking for 20 s", failed(ProviderCondition::Busy, 20), ProviderBusy{false, 20s}},
             {"busy without a word of how long", failed(ProviderCondition::Busy), ProviderBusy{}},
             {"overloaded", failed(ProviderCondition::Overloaded), ProviderBusy{true, std::nullopt}},
             {"a refused key", failed(ProviderCondition::KeyRefused), std::nullopt},
             {"too long", failed(ProviderCondition::TooLong), std::nullopt},
             {"a failure the provider did not name", failed(ProviderCondition::Unclassified, 5), std::nullopt},
             {"a time-out", ToolError{.text = "timed out", .failure = CallFailure::TimedOut}, std::nullopt},
             {"a cancelled call", ToolError{.text = std::string(tavix::llm::cancelled_text)}, std::nullopt},
         }) {
        EXPECT_EQ(tavix::llm::provider_busy(error), busy) << name;
    }
}

TEST(RunPause, TheWaitGrowsOnlyWhileTheProviderStaysBusyAndWhatWasAskedIsKept) {
    std::vector<std::chrono::seconds> announced;
    runtime::CancellationToken stop;
    RunPause pause(
        stop, [&](std::chrono::seconds wait) { announced.push_back(wait); }, "given up");
    EXPECT_TRUE(pause.busy(ProviderBusy{}));
    // The other calls out at the same time meet the same spell: no longer wait, and no second word.
    EXPECT_TRUE(pause.busy(ProviderBusy{}));
    EXPECT_TRUE(pause.busy(ProviderBusy{false, 4s}));
    EXPECT_EQ(announced, (std::vector<std::chrono::seconds>{5s}));
    // A provider that asks for longer is given it; for shorter, the pause already holds.
    EXPECT_TRUE(pause.busy(ProviderBusy{false, 20s}));
    EXPECT_TRUE(pause.busy(ProviderBusy{false, 2s}));
    // More than the spell is never waited.
    EXPECT_TRUE(pause.busy(ProviderBusy{false, 3600s}));
    EXPECT_EQ(announced, (std::vector<std::chrono::seconds>{5s, 20s, busy_spell}));
    // A stopped run waits for nothing.
    stop.cancel();
    EXPECT_TRUE(pause.wait_out());

    EXPECT_EQ(growing_wait(0), 5s);
    EXPECT_EQ(growing_wait(1), 10s);
    EXPECT_EQ(growing_wait(2), 20s);
    EXPECT_EQ(growing_wait(3), 40s);
    EXPECT_EQ(growing_wait(9), 60s);
    EXPECT_EQ(busy_banner("gemini", 20s), "Google Gemini is busy \u2014 waiting 20 s, then going on");
    EXPECT_EQ(stayed_busy_text("gemini", "rows not answered"),
              "stopped \u2014 Google Gemini stayed busy; run the rows not answered later");
}

// A provider busy for good is given up on once it has been busy for a whole spell with no answer
// getting through; an answer that gets through starts the spell again.
TEST(RunPause, AProviderBusyForAWholeSpellIsGivenUp) {
    const datetime::Instant start = datetime::Instant::from_civil(2026, 5, 6, 7, 0, 0);
    const auto at = [&](std::chrono::seconds later) { return datetime::Instant(start.seconds() + later.count(), 0); };
    test_support::SettableClock clock(start);
    runtime::CancellationToken stop;
    RunPause pause(stop, {}, "given up", clock);
    EXPECT_TRUE(pause.busy(ProviderBusy{}));
    clock.set(at(busy_spell - 1s));
    EXPECT_TRUE(pause.busy(ProviderBusy{false, 30s}));
    // An answer got through: the provider is no longer busy for good.
    pause.went_through();
    clock.set(at(busy_spell + 10s));
    EXPECT_TRUE(pause.busy(ProviderBusy{}));
    clock.set(at(2 * busy_spell));
    EXPECT_TRUE(pause.busy(ProviderBusy{true, std::nullopt}));
    EXPECT_FALSE(pause.gave_up());
    clock.set(at(2 * busy_spell + 10s));
    EXPECT_FALSE(pause.busy(ProviderBusy{}));
    EXPECT_TRUE(pause.gave_up());
    // From then on nothing waits and nothing is sent: every call that comes gives up at once,
    // even while the last pause would still hold.
    EXPECT_FALSE(pause.busy(ProviderBusy{false, 1s}));
    EXPECT_FALSE(pause.wait_out());
    EXPECT_EQ(pause.gave_up_text(), "given up");

    FakeModelClient never_sent([](const ModelRequest&) -> std::expected<std::string, ToolError> { return "x"; }, true);
    const auto reply = call_through_pause(pause, never_sent, ModelRequest{}, stop);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().text, "given up");
    EXPECT_TRUE(never_sent.requests().empty());
}

// A caller blocked in a pause is let go the moment another call gives up; the hang guard is
// far longer than any thread needs to notice.
TEST(RunPause, GivingUpLetsTheWaitingCallsGo) {
    test_support::SettableClock clock;
    runtime::CancellationToken stop;
    RunPause pause(stop, {}, "given up", clock);
    EXPECT_TRUE(pause.busy(ProviderBusy{false, busy_spell}));
    std::atomic<bool> let_go = false;
    std::thread waiting([&] { let_go = !pause.wait_out(); });
    std::this_thread::sleep_for(50ms);  // most likely waiting by then; it must come out either way
    clock.set(datetime::Instant(clock.now().seconds() + busy_spell.count(), 0));
    EXPECT_FALSE(pause.busy(ProviderBusy{}));
    for (int i = 0; i < 6000 && !let_go; ++i) std::this_thread::sleep_for(10ms);  // a hang guard
    stop.cancel();                                                                // a waiter never let go still ends
    waiting.join();
    EXPECT_TRUE(let_go);
}

// The banner lasts as long as the queue waits: each hold is said, or lies within the last word,
// whether the provider asks for a little longer than the growing wait or the spell cuts a wait
// short; a far-off wait the provider asks for holds only to the spell's end.
TEST(RunPause, EveryMomentTheQueueHoldsIsWithinAWaitSaid) {
    const datetime::Instant start = datetime::Instant::from_civil(2026, 5, 6, 7, 0, 0);
    test_support::SettableClock clock(start);
    const auto ms_at = [&] { return clock.now().seconds() * 1000 + clock.now().nanos() / 1'000'000; };
    std::int64_t said_until = 0;
    std::int64_t held_until = 0;
    runtime::CancellationToken stop;
    RunPause pause(
        stop, [&](std::chrono::seconds wait) { said_until = std::max(said_until, ms_at() + wait.count() * 1000); },
        "given up", clock,
        [&](datetime::Instant until, const runtime::CancellationToken&) {
            held_until = until.seconds() * 1000 + until.nanos() / 1'000'000;
            EXPECT_LE(held_until, said_until) << "a wait not said";
            clock.set(until);
        });
    const auto later = [&](std::chrono::milliseconds by) {
        clock.set(datetime::Instant::from_unix_nanos((ms_at() + by.count()) * 1'000'000));
    };
    ASSERT_TRUE(pause.busy(ProviderBusy{}));  // 5 s
    later(500ms);
    // A call out with the first meets the same spell half a second on, and asks for 5 s.
    ASSERT_TRUE(pause.busy(ProviderBusy{false, 5s}));
    ASSERT_TRUE(pause.wait_out());
    EXPECT_EQ(held_until - start.seconds() * 1000, 5500);
    ASSERT_TRUE(pause.busy(ProviderBusy{false, std::chrono::seconds(UINT32_MAX)}));
    ASSERT_TRUE(pause.wait_out());
    EXPECT_EQ(held_until - start.seconds() * 1000, busy_spell.count() * 1000) << "no wait past the spell";
    EXPECT_FALSE(pause.busy(ProviderBusy{}));
}

// An Anthropic client on the fake that retries as a real one does, its own back-off not slept.
tavix::llm::SharedModelClient retrying_client(const std::string& base_url) {
    tavix::llm::HttpSettings http = tavix::llm::build_http_settings();
    http.connect_timeout = testing::stall_limit;
    http.total_timeout = testing::stall_limit;
    http.sleep = [](std::chrono::milliseconds, const runtime::CancellationToken&) {};
    return std::make_shared<const tavix::llm::AnthropicClient>("sk-test-run-control", "claude-runs", base_url + "/v1",
                                                               std::move(http), 1024, false);
}

ScriptedResponse busy(int status, std::string retry_after = {}) {
    ScriptedResponse r = FakeProvider::json(status, R"({"error":{"type":"overloaded_error","message":"Overloaded"}})");
    if (!retry_after.empty()) r.headers.emplace_back("Retry-After", std::move(retry_after));
    return r;
}

class RunControl : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = create_matter(
            state(), domain::matters::NewMatter{
                         "Data room", "Harbour Foods Ltd", domain::Jurisdiction::GbEw, {domain::Jurisdiction::GbEw}});
        ASSERT_TRUE(created) << created.error();
        matter_ = *ids::Uuid::parse(jsonio::parse(*created)->text());
        ASSERT_TRUE(set_role_selection(state(), domain::ModelRole::Extraction,
                                       domain::settings::ProviderSelection{"anthropic", "claude-runs"}));
        ASSERT_TRUE(set_role_selection(state(), domain::ModelRole::Drafting,
                                       domain::settings::ProviderSelection{"anthropic", "claude-runs"}));
        table_ = ask<domain::tabular::TabularTable>([&](auto reply) {
                     return actors::command::message::CreateTable{matter_, "Key terms", std::move(reply)};
                 }).id;
        column_ = ask<domain::TabularColumn>([&](auto reply) {
                      return actors::command::message::AddColumn{table_, "Term", "What is the term?",
                                                                 domain::ColumnFormat::Text, std::move(reply)};
                  }).id;
    }

    [[nodiscard]] const AppState& state() const { return backend_.state(); }

    template <class T, class Build>
    T ask(Build build) {
        return testing::ask_ok<T>(state(), [&](actors::command::Reply<T> reply) -> actors::command::CommandMessage {
            return build(std::move(reply));
        });
    }

    // `count` documents read from a text layer; their ids in attachment order.
    std::vector<ids::Uuid> add_documents(std::size_t count) {
        std::vector<ids::Uuid> ids;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string title = fmt::format("Contract {:02}", i);
            const auto id = ask<ids::Uuid>([&](auto reply) {
                return actors::command::message::AttachDocument{
                    matter_, "/room/" + title + ".pdf", title, domain::DocumentKind::Pdf, 100, std::move(reply)};
            });
            domain::ExtractionOutcome::Text text;
            domain::Paragraph paragraph;
            paragraph.text = "The term is " + title + ".";
            text.paragraphs.push_back(paragraph);
            domain::Extraction extraction{.page_count = 1, .outcome = {std::move(text)}, .extracted_at = {}};
            ask<void>([&](auto reply) {
                return actors::command::message::RecordExtraction{id, std::move(extraction), std::move(reply)};
            });
            ids.push_back(id);
        }
        return ids;
    }

    // The answer of a row, as Anthropic streams it.
    [[nodiscard]] ScriptedResponse answer(const ids::Uuid& row) const {
        return FakeProvider::sse(testing::anthropic_answer({column_.to_string() + "\tanswer of " + row.to_string()}));
    }

    // Every selection gets `client`.
    static auto always(tavix::llm::SharedModelClient client) {
        return [client](const RequiredSelection&) -> std::expected<tavix::llm::SharedModelClient, std::string> {
            return client;
        };
    }

    Answer run(const tavix::llm::SharedModelClient& client, bool only_not_answered = false) {
        return run_table_with(state(), pool_, table_, always(client), only_not_answered);
    }

    // The state with a clock that moves on a minute at every reading, so that a busy spell
    // passes within a few of the one-second waits a provider asks for.
    [[nodiscard]] AppState with_minute_clock() {
        AppState stepping = state();
        stepping.clock = &minutes_;
        return stepping;
    }

    // The state on a clock that moves only as the run's pauses wait, each at once: a busy spell
    // of minutes passes in no time, and the provider's outage is read on the same clock.
    [[nodiscard]] AppState in_pause_time() {
        AppState paused = state();
        paused.clock = &pause_clock_;
        paused.busy_sleep = [this](datetime::Instant until, const runtime::CancellationToken&) {
            std::lock_guard lock(pause_mutex_);
            if (pause_clock_.now() < until) pause_clock_.set(until);
        };
        return paused;
    }

    // "state value-or-error" of each row's one cell.
    std::map<ids::Uuid, std::string> cells() {
        auto loaded = infra::repository::load_grid(*state().read_pool, table_);
        EXPECT_TRUE(loaded && *loaded);
        std::map<ids::Uuid, std::string> out;
        if (!loaded || !*loaded) return out;
        for (const auto& cell : (*loaded)->cells) {
            out[cell.row_document_id] =
                std::string(domain::to_text(cell.state)) + " " + cell.value.value_or(cell.error.value_or(""));
        }
        return out;
    }

    // The waits announced since the last call, and how many cells failed.
    struct Told {
        std::vector<std::string> waits;
        std::size_t failed = 0;
    };
    Told told() {
        Told out;
        while (auto n = backend_.notifications().try_receive()) {
            if (const auto* w = std::get_if<notification::ProviderWaiting>(&*n)) {
                EXPECT_FALSE(w->message_id);
                out.waits.push_back(w->text);
            }
            if (std::holds_alternative<notification::TableCellFailed>(*n)) ++out.failed;
        }
        return out;
    }

    // The calls the fake had for a row.
    static std::size_t calls_for(const FakeProvider& fake, const ids::Uuid& row) {
        std::size_t count = 0;
        for (const auto& request : fake.requests()) count += request.body.find(row.to_string()) != std::string::npos;
        return count;
    }

    testing::TestBackend backend_;
    runtime::BlockingPool pool_{16};
    test_support::SettableClock minutes_{datetime::Instant::from_civil(2026, 5, 6, 7, 0, 0), std::chrono::minutes(1)};
    test_support::SettableClock pause_clock_{datetime::Instant::from_civil(2026, 5, 6, 7, 0, 0)};
    std::mutex pause_mutex_;
    std::atomic<bool> stopped_ = false;
    ids::Uuid matter_;
    ids::Uuid table_;
    ids::Uuid column_;
};

TEST_F(RunControl, ASecondRunOfTheRowsNotAnsweredPaysOnlyForThem) {
    // A 60-row table whose every other row the provider turns down the first time.
    const auto rows = add_documents(60);
    FakeProvider fake;
    fake.script("POST", "/v1/messages", {FakeProvider::json(400, R"({"error":{"message":"refused"}})")});
    for (std::size_t i = 0; i < rows.size(); i += 2)
        fake.script_for("POST", "/v1/messages", rows[i].to_string(), {answer(rows[i])});
    const auto client = retrying_client(fake.base_url());
    ASSERT_EQ(run(client), null_answer());
    auto first = cells();
    ASSERT_EQ(first.size(), 60U);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(first[rows[i]].starts_with("done "), i % 2 == 0) << i << ": " << first[rows[i]];
    }
    const std::size_t first_calls = fake.requests().size();
    EXPECT_EQ(first_calls, 60U);

    // Now every row would be answered: only the 30 failed ones are asked, the rest kept as they were.
    for (std::size_t i = 1; i < rows.size(); i += 2)
        fake.script_for("POST", "/v1/messages", rows[i].to_string(), {answer(rows[i])});
    ASSERT_EQ(run(client, true), null_answer());
    EXPECT_EQ(fake.requests().size() - first_calls, 30U);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(calls_for(fake, rows[i]), i % 2 == 0 ? 1U : 2U) << i;
        EXPECT_EQ(cells()[rows[i]], "done answer of " + rows[i].to_string()) << i;
    }
    // Nothing left to answer: nothing is asked.
    ASSERT_EQ(run(client, true), null_answer());
    EXPECT_EQ(fake.requests().size(), first_calls + 30);
    // Every row again, when the lawyer asks for it.
    ASSERT_EQ(run(client), null_answer());
    EXPECT_EQ(fake.requests().size(), first_calls + 90);
}

TEST_F(RunControl, AStormOfBusyAnswersMidRunPausesTheRunAndFailsNoRow) {
    const auto rows = add_documents(8);
    FakeProvider fake;
    fake.script("POST", "/v1/messages", {busy(529, "1")});
    // The first four rows are answered at once; the others meet a storm of 503s that passes, one
    // row only after five busy answers in a row: more tries than any count an item could be given.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::vector<ScriptedResponse> script;
        if (i >= 4 && i < 7) script = {busy(503, "1"), busy(503), busy(503, "1")};
        if (i == 7) script = {busy(503), busy(429, "7"), busy(503), busy(503, "1"), busy(529)};
        script.push_back(answer(rows[i]));
        fake.script_for("POST", "/v1/messages", rows[i].to_string(), script);
    }
    ASSERT_EQ(run_table_with(in_pause_time(), pool_, table_, always(retrying_client(fake.base_url())), false),
              null_answer());

    const auto shown = cells();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(shown.at(rows[i]), "done answer of " + rows[i].to_string()) << i;
    }
    // Each request is one try, the client's own retries left to the pause.
    EXPECT_EQ(calls_for(fake, rows[7]), 6U);
    const Told events = told();
    EXPECT_EQ(events.failed, 0U);
    ASSERT_FALSE(events.waits.empty());
    EXPECT_EQ(events.waits.front(), "Anthropic is busy — waiting 1 s, then going on");
    // How long the pauses add up to depends on which rows' busy answers meet one pause: each
    // answer that gets through starts the spell again, so only the outcome is asserted.
}

// A provider that answers nothing but "overloaded" for a while: a passing outage fails no row,
// and one that outlasts the spell ends every row not answered with the one stayed-busy text, as
// the spell ends and not later.
TEST_F(RunControl, AnOutageFailsNoRowAndOneBeyondTheSpellEndsTheRowsNotAnsweredAsItEnds) {
    const auto rows = add_documents(10);
    struct Case {
        std::chrono::seconds outage;
        bool answered;
    };
    // The outage beyond the spell first: the rows' cells then hold no earlier answer.
    for (const auto& [outage, answered] : {Case{200s, false}, Case{25s, true}, Case{60s, true}}) {
        SCOPED_TRACE(outage.count());
        const datetime::Instant begun = pause_clock_.now();
        const auto over = datetime::Instant(begun.seconds() + outage.count(), 0);
        auto provider = std::make_shared<FakeModelClient>(
            [&](const ModelRequest& request) -> std::expected<std::string, ToolError> {
                if (pause_clock_.now() < over) {
                    return std::unexpected(ToolError{.text = "anthropic: Overloaded",
                                                     .failure = CallFailure::Refused,
                                                     .status = 529,
                                                     .condition = tavix::protocol::ProviderCondition::Overloaded});
                }
                return column_.to_string() + "\tanswer of " + request.label;
            },
            true);
        ASSERT_EQ(run_table_with(in_pause_time(), pool_, table_, always(provider), false), null_answer());
        const std::string given_up = "error stopped \u2014 Anthropic stayed busy; run the rows not answered later";
        for (const auto& [row, shown] : cells())
            EXPECT_EQ(shown, answered ? "done answer of tabular-" + row.to_string() : given_up);
        const Told events = told();
        EXPECT_EQ(events.failed, answered ? 0U : rows.size());
        EXPECT_FALSE(events.waits.empty());
        const auto took = std::chrono::seconds(pause_clock_.now().seconds() - begun.seconds());
        if (answered) {
            EXPECT_LT(took, outage + 60s) << "the growing waits";
        } else {
            EXPECT_EQ(took, busy_spell);
        }
        EXPECT_FALSE(state().live_runs->is_live(table_));
    }
}

TEST_F(RunControl, ARetryAfterIsWaitedOutAndAnnouncedWithTheTimeItAsksFor) {
    const auto rows = add_documents(2);
    FakeProvider fake;
    fake.script_for("POST", "/v1/messages", rows[0].to_string(), {busy(429, "2"), answer(rows[0])});
    fake.script_for("POST", "/v1/messages", rows[1].to_string(), {answer(rows[1])});
    ASSERT_EQ(run(retrying_client(fake.base_url())), null_answer());
    for (const auto& row : rows) EXPECT_EQ(cells().at(row), "done answer of " + row.to_string());
    EXPECT_EQ(told().waits, (std::vector<std::string>{"Anthropic is busy \u2014 waiting 2 s, then going on"}));
}

// A provider busy for good ends the run once it has been busy for a whole spell: the rows not
// answered end saying so, and no row is sent after it.
TEST_F(RunControl, AProviderBusyForAWholeSpellEndsTheRun) {
    const auto rows = add_documents(12);
    FakeProvider fake;
    fake.script("POST", "/v1/messages", {busy(429, "1")});
    ASSERT_EQ(run_table_with(with_minute_clock(), pool_, table_, always(retrying_client(fake.base_url())), false),
              null_answer());
    const std::string given_up = "error stopped \u2014 Anthropic stayed busy; run the rows not answered later";
    for (const auto& row : rows) {
        EXPECT_EQ(cells().at(row), given_up);
        EXPECT_LE(calls_for(fake, row), 3U);
    }
    // Three busy answers span the spell; the calls in flight with the last of them are all.
    EXPECT_LE(fake.requests().size(), 3U + 4U);
    EXPECT_FALSE(state().live_runs->is_live(table_));
}

TEST_F(RunControl, ADraftWhoseProviderStaysBusyEndsItsSectionsNotDrafted) {
    const ids::Uuid draft =
        ask<infra::repository::Draft>([&](auto reply) {
            return actors::command::message::CreateDraft{matter_, "Disclosure letter", std::move(reply)};
        }).id;
    for (const char* title : {"Parties", "Warranties", "Disclosures", "Schedules", "Signature", "Annex"}) {
        ask<domain::drafting::DraftSection>([&](auto reply) {
            return actors::command::message::AddSection{draft, title, "Write it.", std::move(reply)};
        });
    }
    FakeProvider fake;
    fake.script("POST", "/v1/messages", {busy(529, "1")});
    ASSERT_EQ(run_draft_with(with_minute_clock(), pool_, draft, always(retrying_client(fake.base_url())), false),
              null_answer());
    auto loaded = infra::repository::load_draft_with_contents(*state().read_pool, draft);
    ASSERT_TRUE(loaded && *loaded);
    ASSERT_EQ((*loaded)->contents.size(), 6U);
    for (const auto& c : (*loaded)->contents) {
        EXPECT_EQ(domain::to_text(c.state), "error");
        EXPECT_EQ(c.error.value_or(""), "stopped \u2014 Anthropic stayed busy; run the sections not drafted later");
    }
    EXPECT_LE(fake.requests().size(), 3U + 4U);
    EXPECT_FALSE(state().live_runs->is_live(draft));
}

// Answers the first item with `reply`, then stops the run from another item's call once that
// answer is kept, and holds every other call until the stop cancels it.
class StopsAfterFirst final : public tavix::llm::ModelClient {
public:
    StopsAfterFirst(const AppState& state, ids::Uuid run, ids::Uuid first, std::string reply,
                    std::function<bool()> first_kept)
        : state_(state),
          run_(run),
          first_(first),
          first_kept_(std::move(first_kept)),
          answering_([reply = std::move(reply)](
                         const ModelRequest&) -> std::expected<std::string, ToolError> { return reply; },
                     true) {}
    [[nodiscard]] std::string provider_name() const override { return "fake"; }
    [[nodiscard]] std::size_t calls() const { return calls_; }

private:
    [[nodiscard]] std::expected<void, ToolError> run_stream(ModelRequest request,
                                                            const std::vector<tavix::llm::ToolDefinition>& tools,
                                                            std::shared_ptr<tavix::llm::EventSink> sink,
                                                            const runtime::CancellationToken& cancel) const override {
        ++calls_;
        if (request.label.ends_with(first_.to_string())) {
            return answering_.start_stream(std::move(request), tools, std::move(sink), cancel);
        }
        if (!stopper_.exchange(true)) {
            for (int i = 0; i < 6000 && !first_kept_(); ++i) std::this_thread::sleep_for(10ms);  // a hang guard
            EXPECT_EQ(stop_run(state_, run_), null_answer());
        }
        (void)cancel.wait_for(std::chrono::minutes(1));
        return std::unexpected(ToolError{.text = std::string(tavix::llm::cancelled_text)});
    }

    const AppState& state_;
    ids::Uuid run_;
    ids::Uuid first_;
    std::function<bool()> first_kept_;
    FakeModelClient answering_;
    mutable std::atomic<std::size_t> calls_ = 0;
    mutable std::atomic<bool> stopper_ = false;
};

// A run sent as soon as the lawyer's Stop has gone is taken: it waits for the stopped run to
// end what it left, however slowly its calls give way.
TEST_F(RunControl, ARunSentRightAfterAStopIsTaken) {
    const auto rows = add_documents(6);
    std::atomic<bool> out = false;
    auto held = std::make_shared<FakeModelClient>(
        [&](const ModelRequest&) -> std::expected<std::string, ToolError> {
            out = true;
            for (int i = 0; i < 6000 && state().live_runs->is_live(table_) && !stopped_; ++i) {
                std::this_thread::sleep_for(10ms);  // a hang guard
            }
            // Slow to give way once stopped, as a call mid-answer is.
            std::this_thread::sleep_for(200ms);
            return std::unexpected(ToolError{.text = std::string(tavix::llm::cancelled_text)});
        },
        true);
    std::thread first([&] { EXPECT_EQ(run(held), null_answer()); });
    for (int i = 0; i < 6000 && !out; ++i) std::this_thread::sleep_for(10ms);  // a hang guard
    ASSERT_TRUE(out);
    EXPECT_EQ(stop_run(state(), table_), null_answer());
    stopped_ = true;
    auto quick = std::make_shared<FakeModelClient>(
        [&](const ModelRequest& request) -> std::expected<std::string, ToolError> {
            return column_.to_string() + "\tagain " + request.label;
        },
        true);
    EXPECT_EQ(run(quick), null_answer());
    first.join();
    EXPECT_EQ(quick->requests().size(), rows.size());
    for (const auto& [row, shown] : cells()) EXPECT_TRUE(shown.starts_with("done again ")) << shown;
}

TEST_F(RunControl, StoppingARunKeepsWhatIsAnsweredAndEndsTheRestStopped) {
    const auto rows = add_documents(8);
    auto client = std::make_shared<StopsAfterFirst>(state(), table_, rows[0], column_.to_string() + "\tkept",
                                                    [&] { return cells()[rows[0]] == "done kept"; });
    ASSERT_EQ(run(client), null_answer());
    const auto shown = cells();
    EXPECT_EQ(shown.at(rows[0]), "done kept");
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(shown.at(rows[i]), "error stopped") << i;
    // The rows not yet asked were never sent.
    EXPECT_LE(client->calls(), 5U);
    EXPECT_FALSE(state().live_runs->is_live(table_));
    // Stopping what is not running is no error.
    EXPECT_EQ(stop_run(state(), table_), null_answer());
}

TEST_F(RunControl, ADraftRunsItsSectionsNotDraftedAndCanBeStopped) {
    const ids::Uuid draft =
        ask<infra::repository::Draft>([&](auto reply) {
            return actors::command::message::CreateDraft{matter_, "Disclosure letter", std::move(reply)};
        }).id;
    std::vector<ids::Uuid> sections;
    for (const char* title : {"Parties", "Warranties", "Disclosures", "Schedules", "Signature"}) {
        sections.push_back(ask<domain::drafting::DraftSection>([&](auto reply) {
                               return actors::command::message::AddSection{draft, title, "Write it.", std::move(reply)};
                           }).id);
    }
    const auto contents = [&] {
        std::map<ids::Uuid, std::string> out;
        auto loaded = infra::repository::load_draft_with_contents(*state().read_pool, draft);
        EXPECT_TRUE(loaded && *loaded);
        for (const auto& c : (*loaded)->contents) {
            out[c.section_id] = std::string(domain::to_text(c.state)) + " " + c.error.value_or(c.text.value_or(""));
        }
        return out;
    };
    const auto draft_with = [&](tavix::llm::SharedModelClient client, bool only_not_drafted) {
        return run_draft_with(
            state(), pool_, draft,
            [client](const RequiredSelection&) -> std::expected<tavix::llm::SharedModelClient, std::string> {
                return client;
            },
            only_not_drafted);
    };

    auto stopping = std::make_shared<StopsAfterFirst>(state(), draft, sections[0], "Drafted.",
                                                      [&] { return contents()[sections[0]] == "done Drafted."; });
    ASSERT_EQ(draft_with(stopping, false), null_answer());
    auto after_stop = contents();
    EXPECT_EQ(after_stop[sections[0]], "done Drafted.");
    for (std::size_t i = 1; i < sections.size(); ++i) EXPECT_EQ(after_stop[sections[i]], "error stopped") << i;

    auto drafting = std::make_shared<FakeModelClient>(
        [](const ModelRequest&) -> std::expected<std::string, ToolError> { return "Drafted again."; }, true);
    ASSERT_EQ(draft_with(drafting, true), null_answer());
    EXPECT_EQ(drafting->requests().size(), sections.size() - 1);
    auto after_rerun = contents();
    EXPECT_EQ(after_rerun[sections[0]], "done Drafted.");
    for (std::size_t i = 1; i < sections.size(); ++i) EXPECT_EQ(after_rerun[sections[i]], "done Drafted again.") << i;
}

}  // namespace
}  // namespace qlmr::commands
