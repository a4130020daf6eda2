#include "lib/quiet_trim.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>

namespace qlmr {
namespace {

// One step of the program's life: a command asked ('t'), or a tick that is quiet ('.') or comes
// while a run goes on ('b'); and how often memory has been given back after it.
struct Step {
    char what;
    int given;
};

TEST(QuietTrim, GivesBackOnlyAfterAWholeQuietPeriodFollowingWork) {
    struct Case {
        std::string_view name;
        std::initializer_list<Step> steps;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"nothing done, nothing given", {{'.', 0}, {'.', 0}, {'.', 0}}},
             {"a command, then one quiet period", {{'t', 0}, {'.', 0}, {'.', 1}, {'.', 1}, {'.', 1}}},
             {"commands in every period keep the blocks", {{'t', 0}, {'.', 0}, {'t', 0}, {'.', 0}, {'.', 1}}},
             {"a run going on keeps them until a quiet period after it",
              {{'t', 0}, {'b', 0}, {'b', 0}, {'.', 0}, {'.', 1}}},
             {"a run started by a command long given back",
              {{'t', 0}, {'.', 0}, {'.', 1}, {'t', 1}, {'b', 1}, {'.', 1}, {'.', 2}}},
         }) {
        int given = 0;
        QuietTrim trim([&] { ++given; });
        int at = 0;
        for (const auto& [what, expected] : c.steps) {
            if (what == 't') {
                trim.touched();
            } else {
                trim.tick(what == 'b');
            }
            EXPECT_EQ(given, expected) << c.name << ", step " << at;
            ++at;
        }
    }
}

}  // namespace
}  // namespace qlmr
