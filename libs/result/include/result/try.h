// Early return for std::expected: a failure passed on unchanged is one line.
//
//   QLMR_TRY(head, read_head(tx, stream_id));   // declares `head` from the value
//   QLMR_TRY_VOID(tx.execute(sql));             // the value, if any, is not needed
//
// On failure the enclosing function returns std::unexpected(<the error>), so its error type
// must be constructible from the expression's. The expression is evaluated once; it may
// contain commas. Header-only, no state; usable from any thread.
//
// Where a typed error becomes text (a command's std::string error), the _MESSAGE forms return
// std::unexpected(message(<the error>)) instead, `message` found by argument-dependent lookup
// beside the error's type:
//
//   QLMR_TRY_MESSAGE(rows, conn.query(sql, args));   // sqldb::Error → its text
//   QLMR_TRY_VOID_MESSAGE(store.append(batch));
#pragma once

#include <expected>
#include <utility>

#define QLMR_TRY(name, ...)                                                             \
    auto name##_qlmr_try_ = (__VA_ARGS__);                                              \
    if (!name##_qlmr_try_) return std::unexpected(std::move(name##_qlmr_try_).error()); \
    auto name = std::move(*name##_qlmr_try_)

#define QLMR_TRY_VOID(...)                                                                                    \
    do {                                                                                                      \
        if (auto qlmr_try_ = (__VA_ARGS__); !qlmr_try_) return std::unexpected(std::move(qlmr_try_).error()); \
    } while (false)

#define QLMR_TRY_MESSAGE(name, ...)                                                   \
    auto name##_qlmr_try_ = (__VA_ARGS__);                                            \
    if (!name##_qlmr_try_) return std::unexpected(message(name##_qlmr_try_.error())); \
    auto name = std::move(*name##_qlmr_try_)

#define QLMR_TRY_VOID_MESSAGE(...)                                                                          \
    do {                                                                                                    \
        if (auto qlmr_try_ = (__VA_ARGS__); !qlmr_try_) return std::unexpected(message(qlmr_try_.error())); \
    } while (false)
