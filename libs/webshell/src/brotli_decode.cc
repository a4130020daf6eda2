/*
 * Decodes a Brotli stream by passing pieces of at most 4096 bytes through the streaming decoder
 * and gathering the output in a string, with the limit checked before each append.
 */
#include "brotli_decode.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace webshell::detail {

namespace {

constexpr std::size_t buffer_size = 4096;

// Lets unique_ptr free the C decoder on every return path.
struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::expected<std::string, BrotliError> brotli_decode(std::span<const std::uint8_t> input, std::size_t limit) {
    const std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state) return std::unexpected(BrotliError::Corrupt);

    std::string out;
    std::array<std::uint8_t, buffer_size> in_buffer{};
    std::array<std::uint8_t, buffer_size> out_buffer{};
    std::size_t consumed = 0;  // bytes of `input` copied into in_buffer so far
    std::size_t avail_in = 0;
    const std::uint8_t* next_in = in_buffer.data();

    for (;;) {
        // Refill only once the decoder has used up the last piece, or its unread bytes would be
        // overwritten. An input of 10000 bytes arrives as 4096, 4096 and 1808.
        if (avail_in == 0 && consumed < input.size()) {
            const std::size_t n = std::min(buffer_size, input.size() - consumed);
            std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(consumed), n, in_buffer.begin());
            consumed += n;
            avail_in = n;
            next_in = in_buffer.data();
        }
        std::size_t avail_out = out_buffer.size();
        std::uint8_t* next_out = out_buffer.data();
        const BrotliDecoderResult result =
            BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        const std::size_t produced = out_buffer.size() - avail_out;
        // `out` never grows past `limit`, so the subtraction cannot wrap. With a limit of 5000 and
        // 4096 bytes held, a round may add at most 904.
        if (produced > limit - out.size()) return std::unexpected(BrotliError::TooLarge);
        out.append(reinterpret_cast<const char*>(out_buffer.data()), produced);

        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // A second stream or junk after the first means the entry is not what was embedded.
                if (avail_in != 0 || consumed < input.size()) return std::unexpected(BrotliError::Corrupt);
                return out;
            // The next round offers the whole output buffer again, and input not yet read stays
            // where `next_in` points.
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: break;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                // Empty input ends here too, on the first round.
                if (consumed == input.size()) return std::unexpected(BrotliError::Corrupt);  // truncated
                break;
            case BROTLI_DECODER_RESULT_ERROR:
            default: return std::unexpected(BrotliError::Corrupt);
        }
    }
}

}  // namespace webshell::detail
