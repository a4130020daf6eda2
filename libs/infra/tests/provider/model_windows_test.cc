#include "infra/provider/model_windows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace infra::provider {
namespace {

// Each step is a refusal of one request to "claude-a": the scale afterwards is the largest
// shortfall seen so far, never below 1 nor above the bound, and no other model's.
TEST(ModelWindows, TheEstimateScaleKeepsTheLargestShortfallWithinItsBound) {
    ModelWindows windows;
    EXPECT_EQ(windows.estimate_scale("anthropic", "claude-a"), 1.0);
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
             {"a smaller shortfall later keeps the larger", 110'000, 100'000, 1.2},
             {"a larger one replaces it", 150'000, 100'000, 1.5},
             {"an estimate of nothing teaches nothing", 50'000, 0, 1.5},
             {"a count far over the estimate is bounded", 900'000, 100'000, ModelWindows::largest_shortfall},
         }) {
        windows.learn_count("anthropic", "claude-a", counted, estimated);
        EXPECT_DOUBLE_EQ(windows.estimate_scale("anthropic", "claude-a"), scale) << name;
    }
    EXPECT_EQ(windows.estimate_scale("anthropic", "claude-b"), 1.0);
    EXPECT_EQ(windows.estimate_scale("openai", "claude-a"), 1.0);

    // The scale and the stated window are kept apart: learning one leaves the other.
    EXPECT_EQ(windows.stated("anthropic", "claude-a"), std::nullopt);
    windows.learn("anthropic", "claude-a", 200'000);
    EXPECT_EQ(windows.stated("anthropic", "claude-a"), 200'000U);
    EXPECT_DOUBLE_EQ(windows.estimate_scale("anthropic", "claude-a"), ModelWindows::largest_shortfall);

    // A provider not in the registry keeps nothing.
    windows.learn_count("nowhere", "m", 200, 100);
    EXPECT_EQ(windows.estimate_scale("nowhere", "m"), 1.0);
}

}  // namespace
}  // namespace infra::provider
