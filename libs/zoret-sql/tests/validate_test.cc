/*
 * Checks validate_store_name against a table of names, comparing the full error text. A name may
 * hold ASCII letters, digits and underscores and may not start with a digit; the first character
 * has a message of its own, so a tab in front is reported differently from a space inside.
 */
#include "zoret-sql/validate.h"

#include <gtest/gtest.h>

#include <optional>

namespace zoret::sql {
namespace {

TEST(StoreName, RulesAndMessages) {
    struct Case {
        std::string_view name;
        std::optional<std::string_view> message;  // nullopt: accepted
    };
    const Case cases[] = {
        {"quillmere", {}},
        {"_x1", {}},
        {"Q_9", {}},
        {"", "Store name cannot be empty"},
        {"9lives", "Store name must start with a letter or underscore, got: '9'"},
        {"my-store", "Store name may only contain letters, digits, and underscores, got: '-'"},
        {"café", "Store name may only contain letters, digits, and underscores, got: 'é'"},
        {"a b", "Store name may only contain letters, digits, and underscores, got: ' '"},
        {"\tx", "Store name must start with a letter or underscore, got: '\\t'"},
        {"a'b", "Store name may only contain letters, digits, and underscores, got: '\\''"},
        {"a\\b", "Store name may only contain letters, digits, and underscores, got: '\\\\'"},
        {"a\nb", "Store name may only contain letters, digits, and underscores, got: '\\n'"},
        {std::string_view("a\0b", 3), "Store name may only contain letters, digits, and underscores, got: '\\0'"},
        {"e\u0301", "Store name may only contain letters, digits, and underscores, got: '\\u{301}'"},
        {"\x01x", "Store name must start with a letter or underscore, got: '\\u{1}'"},
        {"\xc3\xa9t\xc3\xa9", "Store name must start with a letter or underscore, got: 'é'"},
        {"a\"b", "Store name may only contain letters, digits, and underscores, got: '\"'"},
        {"x;DROP", "Store name may only contain letters, digits, and underscores, got: ';'"},
    };
    for (const auto& c : cases) {
        const auto result = validate_store_name(c.name);
        if (!c.message) {
            EXPECT_TRUE(result) << c.name;
        } else {
            // Leaves the test on an unexpected success, since the next line reads error(), which a
            // success does not have.
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(message(result.error()), *c.message);
        }
    }
}

}  // namespace
}  // namespace zoret::sql
