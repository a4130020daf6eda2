#include "infra/provider/model_windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_secret_store.h"
#include "key_variables.h"
#include "tavix_llm_testing/fake_provider.h"

namespace infra::provider {
namespace {

using namespace std::chrono_literals;
using tavix::llm::testing::BaseUrlOverride;
using tavix::llm::testing::FakeProvider;
using tavix::llm::testing::ScriptedResponse;

const ScriptedResponse listed =
    FakeProvider::json(200, R"({"models":[{"name":"models/gemini-long","inputTokenLimit":200000,)"
                            R"("supportedGenerationMethods":["streamGenerateContent"]}]})");

// How often the list was asked, and what each of three lookups found, for a list whose answers
// follow `answers` (the last repeating).
struct Case {
    std::string_view name;
    std::vector<ScriptedResponse> answers;
    std::chrono::steady_clock::duration retry_after;
    std::vector<std::optional<std::uint64_t>> found;
    std::size_t asked;
};

TEST(ModelWindows, AListIsAskedOnceAndOneThatFailedOnlyAgainAfterThePause) {
    const std::vector<Case> cases = {
        {"a list that answered is kept", {listed}, 0s, {200'000U, 200'000U, 200'000U}, 1},
        // Every large request would otherwise wait for the same refusal before it goes.
        {"a failed list is not asked again within the pause",
         {FakeProvider::status(404), listed},
         1h,
         {std::nullopt, std::nullopt, std::nullopt},
         1},
        {"a failed list is asked again after the pause, and its answer kept",
         {FakeProvider::status(503), listed},
         0s,
         {std::nullopt, 200'000U, 200'000U},
         2},
        {"a refused key counts as a failure",
         {FakeProvider::json(401, R"({"error":{}})"), listed},
         1h,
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
        ModelWindows windows(c.retry_after);

        std::vector<std::optional<std::uint64_t>> found;
        for (std::size_t i = 0; i < c.found.size(); ++i)
            found.push_back(windows.window(store, "gemini", "gemini-long"));
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(fake.requests().size(), c.asked);
    }
}

// A window the provider stated holds without the list being asked, even while it is failing.
TEST(ModelWindows, AStatedWindowNeedsNoList) {
    KeyVariables env;
    FakeProvider fake;
    BaseUrlOverride base("gemini", fake.base_url() + "/v1beta");
    infra::testing::FakeSecretStore store;
    store.entries["gemini"] = "gm-stored";
    ModelWindows windows(0s);

    EXPECT_EQ(windows.window(store, "gemini", "gemini-long"), std::nullopt);
    windows.learn("gemini", "gemini-long", 30'000);
    EXPECT_EQ(windows.window(store, "gemini", "gemini-long"), 30'000U);
    EXPECT_EQ(windows.window(store, "gemini", "gemini-short"), std::nullopt);
    EXPECT_EQ(fake.requests().size(), 2U) << "the model without a stated window still asks the failing list";
}

}  // namespace
}  // namespace infra::provider
