/*
 * Checks how a filter text decides which log records pass. Each test builds a Filter, from an
 * environment value or with parse, and asks it about pairs of level and target. The cases settle
 * three rules: an invalid value gives the defaults, the longest matching target decides, and a
 * repeated target keeps its last level.
 */
#include "logging/filter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace qlmr::logging {
namespace {

struct Probe {
    Level level;
    std::string_view target;
    bool passes;
};

void expect_probes(const Filter& filter, std::string_view label, std::initializer_list<Probe> probes) {
    for (const auto& [level, target, passes] : probes) {
        EXPECT_EQ(filter.enabled(level, target), passes)
            << label << ": level " << static_cast<int>(level) << " target " << target;
    }
}

TEST(Filter, EnvironmentValues) {
    // Unset and rejected values have to give these same answers. Copying an initializer_list does
    // not copy its elements, so this list must outlive the cases that name it.
    const std::initializer_list<Probe> default_probes{
        {Level::Info, "qlmr_lib", true},      {Level::Debug, "qlmr_lib", false},
        {Level::Info, "infra::db", true},     {Level::Info, "actors::command", true},
        {Level::Info, "app_shell", true},     {Level::Info, "hyper::client", false},
        {Level::Warn, "hyper::client", true}, {Level::Error, "qlmr", true},
    };
    struct Case {
        const char* value;
        std::initializer_list<Probe> probes;
    };
    // A valid value without directives differs from an unset one: it blocks even Error instead of
    // falling back to the defaults. In "warn,qlmr=off" the target qlmr_lib begins with qlmr, so
    // Error is off there, while infra falls to the bare warn.
    for (const auto& [value, probes] : std::initializer_list<Case>{
             {nullptr, default_probes},
             {"qlmr=loud", default_probes},  // one bad piece rejects the whole value
             {"debug,qlmr=loud", default_probes},
             {"=info", default_probes},
             {"qlmr lib=info", default_probes},
             {"\xFF", default_probes},  // not UTF-8
             {"debug", {{Level::Debug, "anything", true}, {Level::Trace, "anything", false}}},
             {"DeBuG", {{Level::Debug, "qlmr", true}}},
             {"", {{Level::Error, "qlmr", false}, {Level::Error, "", false}}},  // no directives
             {",,", {{Level::Error, "qlmr", false}}},
             {"trace,,", {{Level::Trace, "x", true}}},  // empty pieces are ignored
             {"off", {{Level::Error, "qlmr", false}}},
             {"warn,qlmr=off", {{Level::Error, "qlmr_lib", false}, {Level::Warn, "infra", true}}},
         }) {
        // A null pointer must not be turned into a string_view, hence the separate label.
        expect_probes(Filter::from_env_value(value), value == nullptr ? "unset" : value, probes);
    }
}

TEST(Filter, TheLongestMatchingTargetWins) {
    // The directives are not sorted by length, so position cannot explain the results:
    // qlmr_lib::other matches both qlmr and qlmr_lib, and the longer one's info blocks Debug.
    const std::optional<Filter> filter = Filter::parse("qlmr=warn,qlmr_lib::startup=trace,qlmr_lib=info,error");
    ASSERT_TRUE(filter.has_value());
    expect_probes(*filter, "precedence",
                  {
                      {Level::Trace, "qlmr_lib::startup", true},
                      {Level::Trace, "qlmr_lib::startup::db", true},  // a plain prefix of the module path
                      {Level::Debug, "qlmr_lib::other", false},
                      {Level::Info, "qlmr_lib::other", true},
                      {Level::Info, "qlmr_commands", false},  // only "qlmr" applies
                      {Level::Warn, "qlmr_commands", true},
                      {Level::Warn, "sqlx", false},
                      {Level::Error, "sqlx", true},
                  });
}

TEST(Filter, ALaterDirectiveForTheSameTargetReplacesTheEarlier) {
    const std::optional<Filter> filter = Filter::parse("qlmr=trace,qlmr=error");
    ASSERT_TRUE(filter.has_value());
    EXPECT_FALSE(filter->enabled(Level::Warn, "qlmr"));
    EXPECT_TRUE(filter->enabled(Level::Error, "qlmr"));
}

}  // namespace
}  // namespace qlmr::logging
