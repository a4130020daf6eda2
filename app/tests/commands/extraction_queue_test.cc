#include "lib/extraction_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "actors/command/messages.h"
#include "commands/matters.h"
#include "commands/mod.h"
#include "domain/matters/matter_details.h"
#include "ids/uuid.h"
#include "jsonio/value.h"
#include "pdf_hostile.h"
#include "support/backend.h"
#include "support/document_fixtures.h"
#include "test_support/scratch_dir.h"

namespace qlmr {
namespace {

using namespace std::chrono_literals;

// A job that runs until released.
class Gate {
public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

TEST(ExtractionQueue, SmallJobsPassLongOnesThatHoldEveryOtherWorker) {
    Gate gate;
    std::promise<void> small_ran;
    std::atomic<int> long_done = 0;
    {
        ExtractionQueue queue(2, 1);
        for (int i = 0; i < 3; ++i) {
            queue.submit(
                [&](std::stop_token) {
                    gate.wait();
                    ++long_done;
                },
                false);
        }
        queue.submit([&](std::stop_token) { small_ran.set_value(); }, true);
        EXPECT_EQ(small_ran.get_future().wait_for(10s), std::future_status::ready);
        EXPECT_EQ(long_done.load(), 0);
        gate.open();
    }
    EXPECT_EQ(long_done.load(), 3);  // the third, queued behind the first two, ran as well
}

// Going away, the queue tells the running job to stop and still runs the queued ones, each
// knowing it is to stop, in their order: every one answers.
TEST(ExtractionQueue, DestroyingItStopsTheRunningJobAndRunsTheQueuedOnesStopped) {
    std::vector<int> order;
    std::vector<bool> stopped;
    std::promise<void> started;
    {
        ExtractionQueue queue(1, 0);
        queue.submit(
            [&](std::stop_token stop) {
                started.set_value();
                while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
                order.push_back(0);
                stopped.push_back(true);
            },
            false);
        for (int i = 1; i <= 3; ++i) {
            queue.submit(
                [&, i](std::stop_token stop) {
                    order.push_back(i);
                    stopped.push_back(stop.stop_requested());
                },
                i % 2 == 0);
        }
        started.get_future().wait();
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(stopped, (std::vector<bool>{true, true, true, true}));
}

// The invocations of the page, each answered exactly once.
class Answers {
public:
    commands::Responder responder(std::size_t index) {
        return [this, index](commands::Answer answer) {
            std::lock_guard lock(mutex_);
            slots_.at(index).emplace(std::move(answer));
            ++count_;
            answered_.notify_all();
        };
    }
    std::size_t add() {
        std::lock_guard lock(mutex_);
        slots_.emplace_back();
        return slots_.size() - 1;
    }
    bool wait(std::size_t index, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return answered_.wait_for(lock, limit, [&] { return slots_.at(index).has_value(); });
    }
    bool wait_all(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return answered_.wait_for(lock, limit, [&] { return count_ == slots_.size(); });
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    std::optional<commands::Answer> answer(std::size_t index) {
        std::lock_guard lock(mutex_);
        return slots_.at(index);
    }

private:
    std::mutex mutex_;
    std::condition_variable answered_;
    std::deque<std::optional<commands::Answer>> slots_;
    std::size_t count_ = 0;
};

// Long files (blank pages by the hundred thousand) and a short contract in one matter's
// folder, dispatched as the page would.
class QueuedExtractions : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string long_pdf = ::extraction::testing::empty_pages_pdf(60'000);
        ASSERT_GT(long_pdf.size(), std::size_t{2} * 1024 * 1024);  // not a small file
        for (int i = 0; i < 4; ++i) testing::write_bytes(folder_.path() / fmt::format("long-{}.pdf", i), long_pdf);
        testing::write_bytes(folder_.path() / "short.pdf", testing::make_text_pdf({{"1. Rent", "The Tenant pays."}}));

        auto created = commands::create_matter(
            backend_.state(),
            domain::matters::NewMatter{
                "Lease", "Harbour Foods Ltd", domain::Jurisdiction::GbEw, {domain::Jurisdiction::GbEw}});
        ASSERT_TRUE(created) << created.error();
        matter_ = *ids::Uuid::parse_hyphenated(jsonio::parse(*created)->text());
        testing::ask_ok<void>(backend_.state(),
                              [&](actors::command::Reply<void> reply) -> actors::command::CommandMessage {
                                  return actors::command::message::TrustMatterDirectory{
                                      .matter_id = matter_, .path = folder_.path().string(), .reply = std::move(reply)};
                              });
        ASSERT_FALSE(HasFailure());
        for (int i = 0; i < 4; ++i) long_.push_back(attach(fmt::format("long-{}.pdf", i)));
        short_ = attach("short.pdf");
    }

    ids::Uuid attach(const std::string& name) {
        const std::size_t index = answers_.add();
        dispatch("attach_document", fmt::format(R"({{"matterId":"{}","sourcePath":"{}"}})", matter_.to_string(), name),
                 index);
        EXPECT_TRUE(answers_.wait(index, 30s));
        auto answer = answers_.answer(index);
        EXPECT_TRUE(answer && *answer);
        return *ids::Uuid::parse_hyphenated(jsonio::parse(**answer)->text());
    }

    void dispatch(std::string_view name, const std::string& args, std::size_t index) {
        ASSERT_TRUE(commands::dispatch_command(context_, name, *jsonio::parse(args), answers_.responder(index)));
    }

    std::size_t extract(const ids::Uuid& document) {
        const std::size_t index = answers_.add();
        dispatch("extract_document", fmt::format(R"({{"documentId":"{}"}})", document.to_string()), index);
        return index;
    }

    test_support::ScratchDir folder_;
    testing::TestBackend backend_;
    commands::Context context_{backend_.shared_state(), backend_.shared_app()};
    Answers answers_;
    ids::Uuid matter_;
    std::vector<ids::Uuid> long_;
    ids::Uuid short_;
};

// Four long files used to hold all four extraction workers, and a 35 KB contract waited for
// them; it now has a worker of its own.
TEST_F(QueuedExtractions, AShortFileIsReadWhileFourLongOnesRun) {
    std::vector<std::size_t> long_answers;
    for (const auto& id : long_) long_answers.push_back(extract(id));
    std::this_thread::sleep_for(200ms);  // the long ones have started
    const std::size_t short_answer = extract(short_);

    ASSERT_TRUE(answers_.wait(short_answer, 60s));
    EXPECT_EQ(answers_.answer(short_answer), commands::Answer("null"));
    for (std::size_t index : long_answers)
        EXPECT_FALSE(answers_.answer(index).has_value()) << "a long file ended first";

    ASSERT_TRUE(answers_.wait_all(300s));
    for (std::size_t index : long_answers) EXPECT_EQ(answers_.answer(index), commands::Answer("null"));
}

// Each waiting extraction used to hold a command thread until its turn (300 of them froze
// "list_matters" for 51 s). Waiting extractions now hold none.
TEST_F(QueuedExtractions, OtherCommandsAreAnsweredWhileHundredsOfExtractionsWait) {
    for (const auto& id : long_) (void)extract(id);
    for (int i = 0; i < 200; ++i) (void)extract(short_);
    const std::size_t attaches = 5;

    // Answered while most of them still wait: a list that queued behind them would come only
    // once nearly all had ended, however long that took.
    const std::size_t list = answers_.add();
    dispatch("list_matters", "{}", list);
    ASSERT_TRUE(answers_.wait(list, 120s));
    ASSERT_TRUE(answers_.answer(list) && *answers_.answer(list));
    EXPECT_TRUE(answers_.answer(list)->value().find(matter_.to_string()) != std::string::npos);
    const std::size_t waiting = 204 - (answers_.count() - attaches - 1);
    EXPECT_GT(waiting, 50U) << "the extractions had nearly all ended already";

    ASSERT_TRUE(answers_.wait_all(600s));
}

}  // namespace
}  // namespace qlmr
