#include "release/semver.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>
#include <utility>

namespace release {
namespace {

TEST(SemverTest, ParsesEveryPart) {
    auto v = parse_semver("1.20.300-rc.1.x-y+build.007");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->minor, 20u);
    EXPECT_EQ(v->patch, 300u);
    EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1", "x-y"}));
    EXPECT_EQ(v->build, (std::vector<std::string>{"build", "007"}));

    auto hyphens = parse_semver("1.0.0-a-b--c+-");
    ASSERT_TRUE(hyphens.has_value());
    EXPECT_EQ(hyphens->pre_release, (std::vector<std::string>{"a-b--c"}));
    EXPECT_EQ(hyphens->build, (std::vector<std::string>{"-"}));
}

TEST(SemverTest, RefusesTextsOutsideTheSyntax) {
    for (std::string_view text : {"",          "1",
                                  "1.2",       "1.2.3.4",
                                  "01.2.3",    "1.02.3",
                                  "1.2.03",    "v1.2.3",
                                  " 1.2.3",    "1.2.3 ",
                                  "1.2.3-",    "1.2.3+",
                                  "1.2.3-+b",  "1.2.3-a..b",
                                  "1.2.3-a.",  "1.2.3+a..b",
                                  "1.2.3-01",  "1.2.3-rc.01",
                                  "1.2.3-a_b", "1.2.3+a+b",
                                  "1..3",      "1.2.x",
                                  "-1.2.3",    "+1.2.3",
                                  "1.2.3-é",   "18446744073709551616.0.0"}) {
        EXPECT_FALSE(parse_semver(text).has_value()) << text;
    }
    // Leading zeros are fine in build metadata and inside alphanumeric identifiers.
    for (std::string_view text :
         {"0.0.0", "1.2.3-0", "1.2.3-0a", "1.2.3-01a", "1.2.3+01", "1.2.3-rc+007.x", "18446744073709551615.0.0"}) {
        EXPECT_TRUE(parse_semver(text).has_value()) << text;
    }
}

TEST(SemverTest, OrdersVersions) {
    // Each pair ranks lower < higher.
    struct Case {
        std::string_view lower;
        std::string_view higher;
    };
    for (auto [lower, higher] : std::initializer_list<Case>{
             {"0.1.0", "0.2.0"},
             {"0.9.0", "0.10.0"},  // numerically, not as text
             {"1.2.3", "1.2.10"},
             {"1.99.99", "2.0.0"},
             {"1.0.0-alpha", "1.0.0"},               // a pre-release ranks below its release
             {"1.0.0-alpha", "1.0.0-alpha.1"},       // more identifiers rank higher
             {"1.0.0-alpha.1", "1.0.0-alpha.beta"},  // numeric below alphanumeric
             {"1.0.0-alpha.beta", "1.0.0-beta"},
             {"1.0.0-beta", "1.0.0-beta.2"},
             {"1.0.0-beta.2", "1.0.0-beta.11"},  // numeric identifiers numerically
             {"1.0.0-beta.11", "1.0.0-rc.1"},
             {"1.0.0-rc.1", "1.0.0"},
             {"1.0.0-99999999999999999999998", "1.0.0-99999999999999999999999"},
             {"1.0.0-RC", "1.0.0-rc"},          // ASCII order
             {"1.0.0-rc.1+zzz", "1.0.0-rc.2"},  // build metadata takes no part
             {"0.1.0+999", "0.1.1"},
         }) {
        auto a = parse_semver(lower);
        auto b = parse_semver(higher);
        ASSERT_TRUE(a.has_value() && b.has_value()) << lower << " " << higher;
        EXPECT_EQ(compare_semver(*a, *b), std::strong_ordering::less) << lower << " < " << higher;
        EXPECT_EQ(compare_semver(*b, *a), std::strong_ordering::greater) << higher << " > " << lower;
    }
    for (std::string_view text : {"1.2.3", "1.2.3-rc.1", "1.2.3+007", "1.2.3-a.1+b.2"}) {
        auto v = parse_semver(text);
        ASSERT_TRUE(v.has_value()) << text;
        EXPECT_EQ(compare_semver(*v, *v), std::strong_ordering::equal) << text;
    }
    // Of one precedence: build metadata is ignored.
    for (auto [a, b] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"0.1.0", "0.1.0+999"},
             {"0.1.0+1", "0.1.0+2"},
             {"0.1.0+1", "0.1.0+01"},
             {"0.1.0-rc.1", "0.1.0-rc.1+build.5"},
         }) {
        auto va = parse_semver(a);
        auto vb = parse_semver(b);
        ASSERT_TRUE(va.has_value() && vb.has_value()) << a << " " << b;
        EXPECT_EQ(compare_semver(*va, *vb), std::strong_ordering::equal) << a << " = " << b;
        EXPECT_EQ(compare_semver(*vb, *va), std::strong_ordering::equal) << b << " = " << a;
    }
}

// What a build is offered: a release of higher precedence, and a pre-release only when the
// build is a pre-release itself.
TEST(SemverTest, OffersOnlyAHigherReleaseOfTheBuildsKind) {
    struct Case {
        std::string_view offered;
        std::string_view running;
        bool offer;
    };
    for (auto [offered, running, offer] : std::initializer_list<Case>{
             {"0.2.0", "0.1.0", true},
             {"0.1.0+999", "0.1.0", false},
             {"0.1.1+1", "0.1.0+999", true},
             {"0.2.0-rc.1", "0.1.0", false},
             {"0.2.0-rc.1", "0.2.0-beta.3", true},
             {"0.2.0-rc.1", "0.1.0-rc.1", true},
             {"0.2.0", "0.2.0-rc.1", true},
             {"0.2.0-rc.1", "0.2.0-rc.1+7", false},
             {"0.1.0", "0.2.0-rc.1", false},
         }) {
        auto a = parse_semver(offered);
        auto b = parse_semver(running);
        ASSERT_TRUE(a.has_value() && b.has_value()) << offered << " " << running;
        EXPECT_EQ(offers_update(*a, *b), offer) << offered << " to " << running;
    }
}

TEST(SemverTest, LeadingVIsStripped) {
    for (auto [text, stripped] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"1.2.3", "1.2.3"}, {"v1.2.3", "1.2.3"}, {"vv1.2.3", "1.2.3"}, {"v", ""}, {"V1.2.3", "V1.2.3"}}) {
        EXPECT_EQ(without_v(text), stripped) << text;
    }
}

}  // namespace
}  // namespace release
