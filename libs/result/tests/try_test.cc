/*
 * Checks that the QLMR_TRY macros hand on a std::expected's value or return its error early from
 * the enclosing function. Small helpers yield a value or an error, plus_one and row_plus_one chain
 * two of them through the macros, and the tests compare the outcome with a table. The boxed values
 * are move-only, so a macro that copied them would not compile.
 */
#include "result/try.h"

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace {

struct Failure {
    std::string text;
};

std::expected<std::unique_ptr<int>, Failure> boxed(int value, int& calls) {
    // Counted before the check, so a failing call counts too, and a macro that evaluated its
    // argument twice would show as 2.
    ++calls;
    if (value < 0) return std::unexpected(Failure{"negative"});
    return std::make_unique<int>(value);
}

std::expected<void, Failure> checked(bool ok) {
    if (!ok) return std::unexpected(Failure{"refused"});
    return {};
}

// Adds one to the boxed value; the first failure is passed on as it came.
std::expected<int, Failure> plus_one(int value, bool allowed, int& calls) {
    // Comes first, so a refusal returns before boxed is reached and calls stays 0.
    QLMR_TRY_VOID(checked(allowed));
    QLMR_TRY(box, boxed(value, calls));
    return *box + 1;
}

}  // namespace

TEST(Try, PassesTheValueOnAndReturnsTheFirstFailureUnchanged) {
    struct Case {
        int value;
        bool allowed;
        std::expected<int, std::string> result;
        int calls;
    };
    for (const auto& c : {Case{41, true, 42, 1}, Case{-1, true, std::unexpected("negative"), 1},
                          Case{41, false, std::unexpected("refused"), 0}}) {
        int calls = 0;
        const auto got = plus_one(c.value, c.allowed, calls);
        // Fatal on a mismatch, because the branches below read the value or the error of both
        // sides, and reading the one that is absent is undefined.
        ASSERT_EQ(got.has_value(), c.result.has_value()) << c.value << " " << c.allowed;
        if (got) {
            EXPECT_EQ(*got, *c.result);
        } else {
            EXPECT_EQ(got.error().text, c.result.error());
        }
        EXPECT_EQ(calls, c.calls) << "the expression runs once, and only when reached";
    }
}

TEST(Try, TakesAnExpressionWithCommas) {
    const auto pair = []() -> std::expected<int, Failure> {
        // Angle brackets do not shield commas from the preprocessor, so this expression reaches
        // the macro in several pieces that it must join again.
        QLMR_TRY(p, std::expected<std::pair<int, int>, Failure>(std::pair<int, int>{2, 3}));
        return p.first * p.second;
    }();
    EXPECT_EQ(pair, 6);
}

namespace store {

// A typed error whose text lives beside it, as each library's does.
enum class Error { Missing, Busy };

std::string message(Error error) { return error == Error::Missing ? "the row is missing" : "the store is busy"; }

std::expected<std::unique_ptr<int>, Error> row(int id) {
    if (id < 0) return std::unexpected(Error::Missing);
    return std::make_unique<int>(id);
}

std::expected<void, Error> lock(bool free) {
    if (!free) return std::unexpected(Error::Busy);
    return {};
}

}  // namespace store

namespace {

// The typed → text boundary: `message` is found beside store::Error, not in this namespace.
std::expected<int, std::string> row_plus_one(int id, bool free) {
    // The error changes type here, from store::Error to the std::string this function returns.
    QLMR_TRY_VOID_MESSAGE(store::lock(free));
    QLMR_TRY_MESSAGE(value, store::row(id));
    return *value + 1;
}

}  // namespace

TEST(Try, MessageFormsReturnTheErrorsText) {
    struct Case {
        int id;
        bool free;
        std::expected<int, std::string> result;
    };
    for (const auto& c : {Case{41, true, 42}, Case{-1, true, std::unexpected("the row is missing")},
                          Case{41, false, std::unexpected("the store is busy")}}) {
        EXPECT_EQ(row_plus_one(c.id, c.free), c.result) << c.id << " " << c.free;
    }
}
