/*
 * Checks how a request path finds its file route and how a route's reply reaches the waiting
 * fetch. The first test runs a table of paths through find_file_route; the second collects
 * outcomes in one shared list, so that their number and order can be compared at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webshell/files.h"

namespace webshell {
namespace {

TEST(ShellFiles, ARouteMatchesByItsPrefixAndNeedsARest) {
    const std::vector<FileRoute> routes = {{"/document-files/", {}}, {"/other/", {}}};
    struct Case {
        std::string_view path;
        const FileRoute* route;
        std::string_view rest;
    };
    // Expected routes point into routes, so the test compares identity, not equal contents. A
    // nullptr marks a path that must not match.
    const std::vector<Case> cases = {
        {"/document-files/3f1c", &routes[0], "3f1c"},
        {"/document-files/a/b", &routes[0], "a/b"},
        {"/other/x", &routes[1], "x"},
        {"/document-files/", nullptr, ""},
        {"/document-files", nullptr, ""},
        {"/assets/index.js", nullptr, ""},
        {"/index.html", nullptr, ""},
        {"", nullptr, ""},
    };
    for (const auto& c : cases) {
        const auto match = find_file_route(routes, c.path);
        if (c.route == nullptr) {
            EXPECT_FALSE(match) << c.path;
            continue;
        }
        ASSERT_TRUE(match) << c.path;
        EXPECT_EQ(match->route, c.route) << c.path;
        EXPECT_EQ(match->rest, c.rest) << c.path;
    }
}

TEST(ShellFiles, AReplyAnswersOnceAndNeverLeavesTheFetchWaiting) {
    std::vector<std::string> seen;
    const auto record = [&](FileOutcome outcome) {
        seen.push_back(outcome ? "file " + std::to_string(outcome->size())
                               : std::to_string(outcome.error().status) + " " + outcome.error().message);
    };
    {
        FileReply reply(record);
        FileReply copy = reply;
        // Copies share the answered state: the 409 sent through copy is recorded, and the file
        // that reply sends afterwards is dropped.
        copy.answer(std::unexpected(FileRefusal{409, "changed"}));
        reply.answer(ServedFile("%PDF-1.7", "application/pdf"));
        EXPECT_TRUE(reply.answered());
    }
    {
        FileReply reply(record);
        reply.answer(ServedFile("%PD", "application/pdf"));
    }
    {
        FileReply reply(record);  // dropped by a route that never answered
        EXPECT_FALSE(reply.answered());
    }
    // One entry per block above; the last is recorded when the unanswered reply is destroyed.
    EXPECT_EQ(seen, (std::vector<std::string>{"409 changed", "file 3", "500 the file could not be served"}));
}

}  // namespace
}  // namespace webshell
