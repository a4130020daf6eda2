// Reading command answers in the command tests: each records a failure where the answer is not
// what the test needs, and gives an empty value so the test goes on to its own checks.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "commands/context.h"
#include "commands/matters.h"
#include "domain/common/value_sets.h"
#include "domain/matters/matter_details.h"
#include "ids/uuid.h"
#include "jsonio/value.h"

namespace qlmr::testing {

[[nodiscard]] inline jsonio::Value parsed(const commands::Answer& answer) {
    if (!answer) {
        ADD_FAILURE() << "command failed: " << answer.error();
        return {};
    }
    auto value = jsonio::parse(*answer);
    if (!value) {
        ADD_FAILURE() << "not JSON: " << *answer;
        return {};
    }
    return *value;
}

[[nodiscard]] inline const jsonio::Value& at(const jsonio::Value& object, std::string_view key) {
    static const jsonio::Value null;
    const jsonio::Value* found = jsonio::first_member(object, key);
    if (found == nullptr) ADD_FAILURE() << "no key " << key;
    return found != nullptr ? *found : null;
}

// The member's text; "<none>" where it is missing or not a string.
[[nodiscard]] inline std::string text_of(const jsonio::Value& object, std::string_view key) {
    const jsonio::Value* value = jsonio::first_member(object, key);
    return value != nullptr && value->kind() == jsonio::Value::Kind::String ? value->text() : std::string("<none>");
}

[[nodiscard]] inline std::vector<std::string> keys_of(const jsonio::Value& object) {
    std::vector<std::string> keys;
    for (const auto& m : object.members()) keys.push_back(m.key);
    return keys;
}

// The error text, or the answer marked "<ok> ", so one comparison shows either.
[[nodiscard]] inline std::string error_of(const commands::Answer& answer) {
    return answer ? "<ok> " + *answer : answer.error();
}

// A new matter's id, for tests whose tables or chats need one that exists.
[[nodiscard]] inline ids::Uuid created_matter(const AppState& state) {
    const jsonio::Value id = parsed(commands::create_matter(
        state, domain::matters::NewMatter{
                   "Lease review", "Harbour Holdings Ltd", domain::Jurisdiction::GbEw, {domain::Jurisdiction::GbEw}}));
    auto parsed_id = ids::Uuid::parse_hyphenated(id.text());
    EXPECT_TRUE(parsed_id) << id.text();
    return parsed_id ? *parsed_id : ids::Uuid();
}

}  // namespace qlmr::testing
