/*
 * Pins the text forms, error messages, generation, order and hash of UUID values. Tables of
 * accepted and refused texts drive the two parsers, comparing the exact message, so a change of
 * wording or of position counting shows up here. Known name-based results guard the hashing of
 * namespace and name, while random ids can be checked only for their fixed bits and for being
 * distinct. The other tests build their ids from must_parse, from raw bytes or from the
 * generators.
 */
#include "ids/uuid.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

namespace ids {
namespace {

// The standard namespace ids for DNS names, URLs and object identifiers; they differ only in the
// last digit of the first group.
constexpr std::string_view dns_namespace = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
constexpr std::string_view url_namespace = "6ba7b811-9dad-11d1-80b4-00c04fd430c8";
constexpr std::string_view oid_namespace = "6ba7b812-9dad-11d1-80b4-00c04fd430c8";

// A failed parse is recorded but does not stop the test: the nil id is returned instead, so later
// checks may fail as a consequence. A fatal assertion cannot be used in a function that returns a
// value.
Uuid must_parse(std::string_view text) {
    auto id = Uuid::parse_hyphenated(text);
    EXPECT_TRUE(id.has_value()) << text;
    return id.value_or(Uuid());
}

TEST(Uuid, NameBasedMatchesKnownValues) {
    struct Case {
        std::string_view namespace_id;
        std::string_view name;
        std::string_view expected;
    };
    // The same namespace and name must give the same id on every run, so the results can be
    // written down. The empty name is valid input too, and a name with non-ASCII letters is hashed
    // as its bytes.
    for (auto [namespace_id, name, expected] : std::initializer_list<Case>{
             {dns_namespace, "python.org", "886313e1-3b8a-5372-9b90-0c9aee199e5d"},
             {dns_namespace, "", "4ebd0208-8328-5d69-8c44-ec50939c0967"},
             {url_namespace, "https://example.com/matters/42", "f1cd85fd-8820-5ec7-9327-66567c5eb8bb"},
             {oid_namespace, "1.2.3", "42d5e23b-3a02-5135-85c6-52d1102f1f00"},
             {dns_namespace, "Ünïcödé.example", "2a8aac75-fbb5-5294-beb1-dc9a4a7c385d"},  // UTF-8 bytes
         }) {
        const Uuid id = Uuid::new_v5(must_parse(namespace_id), name);
        EXPECT_EQ(id.to_string(), expected) << name;
        // The version is the high half of byte 6, the first digit of the third group: 5372 in the
        // first row gives 5.
        EXPECT_EQ(id.version(), 5);
    }
}

TEST(Uuid, RandomHasVersionFourAndRfcVariant) {
    std::set<Uuid> seen;
    for (int i = 0; i < 100; ++i) {
        const Uuid id = Uuid::new_v4();
        EXPECT_EQ(id.version(), 4);
        // The variant is the top two bits of byte 8, which must be 10, so the fourth group starts
        // with 8, 9, a or b.
        EXPECT_EQ(id.bytes()[8] & 0xc0, 0x80);
        seen.insert(id);
    }
    // The set drops duplicates, so 100 entries mean that no two ids were equal.
    EXPECT_EQ(seen.size(), 100U);
}

TEST(Uuid, ParseAcceptsEveryFormAndWritesLowerCaseHyphenated) {
    constexpr std::string_view canonical = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    // All rows spell the same 16 bytes, so the letter case, braces and prefix must leave no trace
    // in the output.
    for (std::string_view text : {
             "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
             "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",
             "0f1E2d3C-4b5A-6978-8796-a5B4c3D2e1F0",
             "0f1e2d3c4b5a69788796a5b4c3d2e1f0",
             "0F1E2D3C4B5A69788796A5B4C3D2E1F0",
             "{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}",
             "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}",
             "urn:uuid:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
             "URN:UUID:0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",
             "Urn:Uuid:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
         }) {
        const auto id = Uuid::parse(text);
        ASSERT_TRUE(id.has_value()) << text << ": " << message(id.error());
        EXPECT_EQ(id->to_string(), canonical) << text;
    }
}

TEST(Uuid, ParseRefusesMalformedTextWithItsReason) {
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    // The second binding is called expected and not message, because a local of that name would
    // hide the function message() called below. Positions count from 1 in the whole text: the g in
    // 0f1e2g3c has index 5 and is reported as 6, and the z before the closing brace has index 36
    // and is reported as 37. Where the length is wrong, it is reported before any character is
    // looked at.
    for (auto [text, expected] : std::initializer_list<Case>{
             {"", "invalid length: expected 32 or 36 characters, found 0"},
             {"abc", "invalid length: expected 32 or 36 characters, found 3"},
             {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f", "invalid length: expected 32 or 36 characters, found 35"},
             {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f00", "invalid length: expected 32 or 36 characters, found 37"},
             {"0f1e2g3c-4b5a-6978-8796-a5b4c3d2e1f0", "invalid character at position 6"},
             {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f ", "invalid character at position 36"},
             {"0f1e2d3c 4b5a-6978-8796-a5b4c3d2e1f0", "invalid character at position 9"},
             {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f\xc3", "invalid character at position 36"},
             {"0f1e2d3c4-b5a-6978-8796-a5b4c3d2e1f0",
              "invalid group structure: expected 8-4-4-4-12 hexadecimal digits"},
             {"0f1e2d3c-4b5a-69788-796-a5b4c3d2e1f0",
              "invalid group structure: expected 8-4-4-4-12 hexadecimal digits"},
             {"+f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "invalid character at position 1"},
             {"0f1e2d3c-b5a69788796a5b4c3d2e1f0", "invalid character at position 9"},
             {"0f1e2d3c4b5a69788796a5b4c3d2e1fx", "invalid character at position 32"},
             {"{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "invalid length: expected 38 characters, found 37"},
             {"{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0)", "invalid character at position 38"},
             {"{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fz}", "invalid character at position 37"},
             {"{0f1e2d3c4b5a69788796a5b4c3d2e1f0}", "invalid length: expected 38 characters, found 34"},
             {"urn:uuid:0f1e2d3c4b5a69788796a5b4c3d2e1f0", "invalid length: expected 45 characters, found 41"},
             {"urn:uuid:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fz", "invalid character at position 45"},
             {"urn:uuid:{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}", "invalid length: expected 45 characters, found 47"},
             {"uuid:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "invalid length: expected 32 or 36 characters, found 41"},
         }) {
        const auto id = Uuid::parse(text);
        ASSERT_FALSE(id.has_value()) << text;
        EXPECT_EQ(message(id.error()), expected) << text;
    }
}

TEST(Uuid, ParseHyphenatedTakesOnlyTheHyphenatedForm) {
    // Being strict about the form does not mean being strict about the case: upper-case digits
    // pass and are written back in lower case.
    const auto upper = Uuid::parse_hyphenated("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    ASSERT_TRUE(upper.has_value());
    EXPECT_EQ(upper->to_string(), "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");

    struct Case {
        std::string_view text;
        std::string_view message;
    };
    // The first three rows are forms that parse() accepts, refused here by length alone. The last
    // two differ in what stands in the hyphen slot at index 23: an underscore is a bad character
    // at position 24, while the digit 1 points to shifted groups.
    for (auto [text, expected] : std::initializer_list<Case>{
             {"0f1e2d3c4b5a69788796a5b4c3d2e1f0", "invalid length: expected 36 characters, found 32"},
             {"{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}", "invalid length: expected 36 characters, found 38"},
             {"urn:uuid:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "invalid length: expected 36 characters, found 45"},
             {"0f1e2d3c-4b5a-6978-8796_a5b4c3d2e1f0", "invalid character at position 24"},
             {"0f1e2d3c-4b5a-6978-87961a5b4c3d2e1f0",
              "invalid group structure: expected 8-4-4-4-12 hexadecimal digits"},
         }) {
        const auto id = Uuid::parse_hyphenated(text);
        ASSERT_FALSE(id.has_value()) << text;
        EXPECT_EQ(message(id.error()), expected) << text;
    }
}

TEST(Uuid, TextRoundTripsAndOrderFollowsTheText) {
    // The nil id and the all-f id are the two ends of the order; the random ids fall between them.
    std::vector<Uuid> ids{Uuid(), must_parse("ffffffff-ffff-ffff-ffff-ffffffffffff")};
    for (int i = 0; i < 20; ++i) ids.push_back(Uuid::new_v4());
    for (const Uuid& id : ids) {
        const std::string text = id.to_string();
        // Compares the expected object with the id directly, which holds only if the parse
        // succeeded and gave the same value.
        EXPECT_EQ(Uuid::parse(text), id) << text;
        for (const Uuid& other : ids) {
            // Both orders agree because bytes compare from the first on, the hyphens stand in the
            // same slots, and in ASCII the digits 0 to 9 sort before a to f. Upper-case or
            // reordered output would put this at risk. Each id also meets itself, where both sides
            // are false.
            EXPECT_EQ(id < other, text < other.to_string()) << text << " " << other.to_string();
        }
    }
}

TEST(Uuid, NilIsTheDefaultAndOnlyAllZeroes) {
    EXPECT_TRUE(Uuid().is_nil());
    EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
    EXPECT_TRUE(must_parse("00000000-0000-0000-0000-000000000000").is_nil());
    // One set bit at either end, the lowest of the last byte here and the highest of the first
    // byte below, must be enough to make an id not nil.
    EXPECT_FALSE(must_parse("00000000-0000-0000-0000-000000000001").is_nil());
    EXPECT_FALSE(must_parse("80000000-0000-0000-0000-000000000000").is_nil());
}

TEST(Uuid, HashKeepsIdsThatDifferInOneByteApart) {
    std::unordered_set<Uuid> set;
    for (std::size_t i = 0; i < 16; ++i) {
        std::array<std::uint8_t, 16> bytes{};
        // Exactly one byte is set in each id, so a hash that ignored a byte would give that id the
        // same value as the nil id added below.
        bytes[i] = 1;
        set.insert(Uuid(bytes));
    }
    set.insert(Uuid());
    // 16 ids with one byte set and the nil id make 17.
    EXPECT_EQ(set.size(), 17U);
    EXPECT_TRUE(set.contains(must_parse("00000000-0000-0000-0000-000000000000")));

    // The set of ids would hold 17 entries even if their hashes collided, since equality keeps
    // them apart, so the hash values themselves are counted here.
    std::unordered_set<std::size_t> hashes;
    for (const Uuid& id : set) hashes.insert(std::hash<Uuid>{}(id));
    EXPECT_EQ(hashes.size(), set.size());
}

}  // namespace
}  // namespace ids
