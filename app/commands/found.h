// A row looked up by id, as a command's text: the read's own failure, or the case's fixed
// "not found" message when there is no such row. Header-only, no state; any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "result/try.h"

namespace qlmr::commands {

// `absent` is the message for no row ("draft not found", the matter's with its id).
template <class T, class E>
[[nodiscard]] std::expected<T, std::string> found_or(std::expected<std::optional<T>, E> read, std::string_view absent) {
    QLMR_TRY_MESSAGE(row, std::move(read));
    if (!row) return std::unexpected(std::string(absent));
    return std::move(*row);
}

}  // namespace qlmr::commands
