#include "infra/provider/model_windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_secret_store.h"
#include "key_variables.h"
#include "tavix_llm_testing/fake_provider.h"
#include "test_support/settable_clock.h"

namespace infra::provider {
namespace {

using namespace std::chrono_literals;
using tavix::llm::testing::BaseUrlOverride;
using tavix::llm::testing::FakeProvider;
using tavix::llm::testing::ScriptedResponse;

const ScriptedResponse listed =
    FakeProvider::json(200, R"({"models":[{"name":"models/gemini-long","inputTokenLimit":200000,)"
                            R"("supportedGenerationMethods":["streamGenerateContent"]}]})");

void move_on(test_support::SettableClock& clock, std::chrono::seconds by) {
    clock.set(datetime::Instant(clock.now().seconds() + by.count(), 0));
}

// How often the list was asked, and what each of three lookups found, the clock moved on by
// `between` before the second and the third, for a list whose answers follow `answers` (the
// last repeating).
struct Case {
    std::string_view name;
    std::vector<ScriptedResponse> answers;
    std::chrono::seconds between;
    std::vector<std::optional<std::uint64_t>> found;
    std::size_t asked;
};

TEST(ModelWindows, AListIsAskedOnceAndOneThatFailedOnlyAgainAfterThePause) {
    const std::chrono::seconds pause = ModelWindows::retry_after;
    const std::vector<Case> cases = {
        {"a list that answered is kept", {listed}, pause, {200'000U, 200'000U, 200'000U}, 1},
        // Every large request would otherwise wait for the same refusal before it goes.
        {"a failed list is not asked again within the pause",
         {FakeProvider::status(404), listed},
         pause / 2 - 1s,
         {std::nullopt, std::nullopt, std::nullopt},
         1},
        {"a failed list is asked again after the pause, and its answer kept",
         {FakeProvider::status(503), listed},
         pause,
         {std::nullopt, 200'000U, 200'000U},
         2},
        {"a refused key counts as a failure",
         {FakeProvider::json(401, R"({"error":{}})"), listed},
         pause / 2 - 1s,
         {std::nullopt, std::nullopt, std::nullopt},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyVariables env;
        FakeProvider fake;
        fake.script("GET", "/v1beta/models", c.answers);
        BaseUrlOverride base("gemini", fake.base_url() + "/v1beta");
        infra::testing::FakeSecretStore store;
        store.entries["gemini"] = "gm-stored";
        test_support::SettableClock clock;
        ModelWindows windows(clock);

        std::vector<std::optional<std::uint64_t>> found;
        for (std::size_t i = 0; i < c.found.size(); ++i) {
            if (i > 0) move_on(clock, c.between);
            found.push_back(windows.window(store, "gemini", "gemini-long"));
        }
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(fake.requests().size(), c.asked);
    }
}

// A list that hangs holds a request only for the wait, and is read once whatever asks meanwhile;
// a list read in the background beforehand is there when the request comes.
TEST(ModelWindows, AListBeingReadHoldsARequestOnlyForTheWait) {
    KeyVariables env;
    FakeProvider fake;
    ScriptedResponse hanging;
    hanging.processing_for_ever = true;
    fake.script("GET", "/v1beta/models", {hanging});
    BaseUrlOverride base("gemini", fake.base_url() + "/v1beta");
    infra::testing::FakeSecretStore store;
    store.entries["gemini"] = "gm-stored";
    test_support::SettableClock clock;
    ModelWindows windows(clock, 50ms);
    const ModelWindows::Lookup pending{.window = std::nullopt, .key_refused = false, .pending = true};
    EXPECT_EQ(windows.lookup(store, "gemini", "gemini-long"), pending);
    EXPECT_EQ(windows.lookup(store, "gemini", "gemini-long", false), pending);
    ASSERT_TRUE(fake.wait_for_requests(1, 60s));
    EXPECT_EQ(fake.requests().size(), 1U);

    FakeProvider answering;
    answering.script("GET", "/v1beta/models", {listed});
    BaseUrlOverride other("gemini", answering.base_url() + "/v1beta");
    ModelWindows read_early(clock, 60s);
    read_early.read_list(store, "gemini");
    EXPECT_EQ(read_early.window(store, "gemini", "gemini-long"), 200'000U);
    EXPECT_EQ(answering.requests().size(), 1U);
}

// A refused key is said for the provider until a new key is saved; the new key's list is read.
TEST(ModelWindows, ARefusedKeyIsRememberedUntilTheKeyChanges) {
    KeyVariables env;
    FakeProvider fake;
    fake.script("GET", "/v1beta/models",
                {FakeProvider::json(400, R"({"error":{"code":400,"status":"INVALID_ARGUMENT","details":[)"
                                         R"({"reason":"API_KEY_INVALID"}]}})"),
                 listed});
    BaseUrlOverride base("gemini", fake.base_url() + "/v1beta");
    infra::testing::FakeSecretStore store;
    store.entries["gemini"] = "gm-refused";
    test_support::SettableClock clock;
    ModelWindows windows(clock);
    const ModelWindows::Lookup refused{.window = std::nullopt, .key_refused = true, .pending = false};
    EXPECT_FALSE(windows.key_refused("gemini"));
    EXPECT_EQ(windows.lookup(store, "gemini", "gemini-long"), refused);
    EXPECT_TRUE(windows.key_refused("gemini"));
    EXPECT_FALSE(windows.key_refused("openai"));
    store.entries["gemini"] = "gm-new";
    windows.forget("gemini");
    EXPECT_FALSE(windows.key_refused("gemini"));
    EXPECT_EQ(windows.window(store, "gemini", "gemini-long"), 200'000U);
    EXPECT_EQ(fake.requests().size(), 2U);
}

// A window the provider stated holds without the list being asked, even while it is failing.
TEST(ModelWindows, AStatedWindowNeedsNoList) {
    KeyVariables env;
    FakeProvider fake;
    BaseUrlOverride base("gemini", fake.base_url() + "/v1beta");
    infra::testing::FakeSecretStore store;
    store.entries["gemini"] = "gm-stored";
    test_support::SettableClock clock;
    ModelWindows windows(clock);

    EXPECT_EQ(windows.window(store, "gemini", "gemini-long"), std::nullopt);
    windows.learn("gemini", "gemini-long", 30'000);
    EXPECT_EQ(windows.window(store, "gemini", "gemini-long"), 30'000U);
    move_on(clock, ModelWindows::retry_after);
    EXPECT_EQ(windows.window(store, "gemini", "gemini-short"), std::nullopt);
    EXPECT_EQ(fake.requests().size(), 2U) << "the model without a stated window still asks the failing list";
}

// Each step is a refusal of one chat request to "claude-a": the scale afterwards is that
// refusal's shortfall, never below 1 nor above the bound, and no other model's or job's.
TEST(ModelWindows, TheEstimateScaleFollowsTheLatestShortfallWithinItsBoundPerJob) {
    ModelWindows windows;
    EXPECT_EQ(windows.estimate_scale("anthropic", "claude-a", "chat"), 1.0);
    struct Step {
        std::string_view name;
        std::uint64_t counted;
        std::uint64_t estimated;
        double scale;
    };
    for (const auto& [name, counted, estimated, scale] : std::initializer_list<Step>{
             {"an estimate over the count teaches nothing", 150'000, 185'000, 1.0},
             {"an estimate equal to the count teaches nothing", 185'000, 185'000, 1.0},
             {"a count over the estimate scales it", 222'000, 185'000, 1.2},
             {"a smaller shortfall later shrinks it", 110'000, 100'000, 1.1},
             {"a larger one grows it", 150'000, 100'000, 1.5},
             {"an estimate of nothing teaches nothing", 50'000, 0, 1.5},
             {"a count far over the estimate is bounded", 900'000, 100'000, ModelWindows::largest_shortfall},
             {"a count the estimate reached takes it back to 1", 90'000, 100'000, 1.0},
             {"and it may grow again", 130'000, 100'000, 1.3},
         }) {
        windows.learn_count("anthropic", "claude-a", "chat", counted, estimated);
        EXPECT_DOUBLE_EQ(windows.estimate_scale("anthropic", "claude-a", "chat"), scale) << name;
    }
    EXPECT_EQ(windows.estimate_scale("anthropic", "claude-a", "tables"), 1.0);
    EXPECT_EQ(windows.estimate_scale("anthropic", "claude-b", "chat"), 1.0);
    EXPECT_EQ(windows.estimate_scale("openai", "claude-a", "chat"), 1.0);
    windows.learn_count("anthropic", "claude-a", "tables", 160'000, 100'000);
    EXPECT_DOUBLE_EQ(windows.estimate_scale("anthropic", "claude-a", "tables"), 1.6);
    EXPECT_DOUBLE_EQ(windows.estimate_scale("anthropic", "claude-a", "chat"), 1.3);

    // The scale and the stated window are kept apart: learning one leaves the other.
    EXPECT_EQ(windows.stated("anthropic", "claude-a"), std::nullopt);
    windows.learn("anthropic", "claude-a", 200'000);
    EXPECT_EQ(windows.stated("anthropic", "claude-a"), 200'000U);
    EXPECT_DOUBLE_EQ(windows.estimate_scale("anthropic", "claude-a", "chat"), 1.3);

    // A provider not in the registry keeps nothing.
    windows.learn_count("nowhere", "m", "chat", 200, 100);
    EXPECT_EQ(windows.estimate_scale("nowhere", "m", "chat"), 1.0);
}

}  // namespace
}  // namespace infra::provider
