/*
 * Checks which tool names listed_tool_records accepts from a server's listing, and the exact error
 * for those it refuses. Each case is a list of names that listing() wraps into the JSON of a tools
 * answer.
 */
#include "infra/mcp/answer.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace infra::mcp {
namespace {

// Gives every tool the same minimal input schema, so that the name alone decides between
// acceptance and refusal.
Json listing(const std::vector<std::string>& names) {
    Json tools = Json::array();
    for (const std::string& name : names) tools.push_back({{"name", name}, {"inputSchema", {{"type", "object"}}}});
    return {{"tools", tools}};
}

// A tool is called by its name: a listing whose names a model could not call plainly, or could
// not tell apart, is refused whole, so that no such tool is ever offered.
TEST(ToolListing, NamesMustBeNonEmptyShortPlainAndUnique) {
    const std::string longest(128, 'n');
    // The last name is one accented letter and 127 plain ones: 128 characters but 129 bytes in
    // UTF-8. It passes, so the limit counts characters.
    const std::vector<std::string> fine = {"search", "a__b", "r\u00e9sum\u00e9", longest, "\u00e9" + longest.substr(1)};
    auto listed = listed_tool_records(listing(fine));
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), fine.size());
    for (std::size_t i = 0; i < fine.size(); ++i) EXPECT_EQ((*listed)[i]["name"], fine[i]);

    struct Case {
        std::vector<std::string> names;
        std::string error;
    };
    // One bad name refuses the whole list, even beside good ones such as "search". U+0085 takes
    // two bytes in UTF-8, so control characters are looked for among characters, not single bytes.
    for (const auto& [names, error] : std::initializer_list<Case>{
             {{"search", ""}, "the server listed a tool with an empty name"},
             {{longest + "n"}, "the server listed a tool whose name is longer than 128 characters"},
             {{std::string(10'000, 'x')}, "the server listed a tool whose name is longer than 128 characters"},
             {{"read\nfile"}, "the server listed a tool whose name holds a control character"},
             {{"tab\there"}, "the server listed a tool whose name holds a control character"},
             {{"del\x7f"}, "the server listed a tool whose name holds a control character"},
             {{"c1\u0085"}, "the server listed a tool whose name holds a control character"},
             {{"search", "fetch", "search"}, "the server listed two tools named 'search'"},
         }) {
        auto refused = listed_tool_records(listing(names));
        ASSERT_FALSE(refused) << error;
        EXPECT_EQ(refused.error(), error);
    }
}

}  // namespace
}  // namespace infra::mcp
