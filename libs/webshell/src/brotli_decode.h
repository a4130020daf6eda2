// Whole-stream Brotli decoding for the embedded files. Private to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace webshell::detail {

enum class BrotliError { Corrupt, TooLarge };

// Decodes one complete stream; truncated input or bytes after the stream's end are corrupt.
// Stops with TooLarge as soon as the output would pass `limit`.
[[nodiscard]] std::expected<std::string, BrotliError> brotli_decode(std::span<const std::uint8_t> input,
                                                                    std::size_t limit);

}  // namespace webshell::detail
