/*
 * Pins down how Error carries a conflict or a cause beside its message, and which texts the
 * field-less metadata accepts.
 */
#include <gtest/gtest.h>

#include "zoret/error.h"
#include "zoret/event.h"

namespace zoret {
namespace {

TEST(ConcurrencyConflict, MessageAndRecognition) {
    const ConcurrencyConflict c{"s1", 1, 0};
    EXPECT_EQ(message(c), "concurrency conflict on stream 's1': expected version 1 but next available version is 0");
    const auto e = Error::conflict(c);
    EXPECT_EQ(message(e), message(c));
    ASSERT_TRUE(e.as_conflict());
    EXPECT_EQ(*e.as_conflict(), c);
    // An error built from plain text holds no conflict, so callers can tell the two apart.
    EXPECT_FALSE(Error("other").as_conflict());
}

TEST(Error, KeepsItsCause) {
    struct Cause {
        int code;
    };
    const auto e = Error::caused_by("disk full", Cause{28});
    EXPECT_EQ(message(e), "disk full");
    ASSERT_NE(e.cause<Cause>(), nullptr);
    EXPECT_EQ(e.cause<Cause>()->code, 28);
    // The lookup matches the exact stored type, so a Cause is not found as the int inside it.
    EXPECT_EQ(e.cause<int>(), nullptr);
}

TEST(EmptyMetadata, JsonIsNullOnly) {
    EXPECT_EQ(*JsonCodec<EmptyMetadata>::write({}), "null");
    for (auto text : {"null", " null ", "\n\tnull\r\n"}) EXPECT_TRUE(JsonCodec<EmptyMetadata>::read(text)) << text;
    for (auto text : {"{}", "", "nul", "null x", "Null"}) EXPECT_FALSE(JsonCodec<EmptyMetadata>::read(text)) << text;
}

}  // namespace
}  // namespace zoret
