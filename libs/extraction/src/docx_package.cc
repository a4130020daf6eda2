/*
 * Opens a zip archive held in memory and hands out its parts by name as decoded strings. The
 * archive reads straight from the caller's bytes, so these must outlive the Package. Each read
 * looks up the entry and takes one of two routes: libzip decompresses and verifies it, or, for
 * Zstandard, the raw data is decoded and verified here. Both routes measure the output as it grows
 * and stop once it passes the part limit, whatever size the archive states. Failures come back as
 * text, while a part that is not there is an empty optional.
 */
#include "docx_package.h"

#include <array>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include "result/try.h"

namespace extraction::docx_detail {
namespace {

// Zstandard entries: this libzip cannot decompress them, so their raw data is decoded here.
constexpr std::uint16_t kZstdMethod = 93;
// The buffers of this size are on the stack, and the Zstandard route holds two of them, 128 KB
// together.
constexpr std::size_t kChunkBytes = 64 * 1024;

// The detail text belongs to `error`, so callers must build the message before they call
// zip_error_fini. `method` matters only for an unsupported compression method, where its number
// replaces libzip's general text.
std::string map_zip_error(zip_error_t& error, std::optional<std::uint16_t> method = std::nullopt) {
    const char* detail = zip_error_strerror(&error);
    switch (zip_error_code_zip(&error)) {
        case ZIP_ER_NOZIP:
        case ZIP_ER_INCONS: return fmt::format("the file is not a valid zip archive ({})", detail);
        case ZIP_ER_MULTIDISK:
        case ZIP_ER_ENCRNOTSUPP:
        case ZIP_ER_OPNOTSUPP:
        case ZIP_ER_NOPASSWD:  // an encrypted entry: no password is ever given
            return fmt::format("unsupported archive ({})", detail);
        case ZIP_ER_NOENT: return "a required part is missing";
        case ZIP_ER_WRONGPASSWD: return "the file is password-protected";
        case ZIP_ER_COMPNOTSUPP:
            if (method) {
                return fmt::format("unsupported compression method ({})", *method);
            }
            return fmt::format("unsupported compression method ({})", detail);
        default: return detail;
    }
}

struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using FileHandle = std::unique_ptr<zip_file_t, FileCloser>;

struct ZstdFree {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// Shared by both routes so that they word it alike. The text shows the limit in megabytes, while
// the readers compare against the one in bytes.
std::string over_limit(std::string_view name) {
    return fmt::format("{} expands to more than the {} MB limit", name, kPartLimitMegabytes);
}

std::string corrupt(std::string_view name, std::string_view detail) {
    return fmt::format("{} is corrupt: {}", name, detail);
}

// Reads through the cap plus one byte, so that "exactly at the cap" and "over it" differ.
std::expected<std::string, std::string> read_plain(zip_file_t* file, std::string_view name) {
    std::string out;
    std::array<char, kChunkBytes> chunk;
    for (;;) {
        const zip_int64_t got = zip_fread(file, chunk.data(), chunk.size());
        // Covers a failed checksum too: libzip can verify it only once the data has run out, so
        // the text is returned only after a read that gives 0.
        if (got < 0) {
            return std::unexpected(corrupt(name, zip_error_strerror(zip_file_get_error(file))));
        }
        if (got == 0) {
            return out;
        }
        out.append(chunk.data(), static_cast<std::size_t>(got));
        // Tested after every chunk, so the text held goes past the limit by one chunk at most. A
        // part of exactly the limit passes.
        if (out.size() > kPartLimitBytes) {
            return std::unexpected(over_limit(name));
        }
    }
}

// The same text libzip gives when a stored or deflated entry fails its checksum.
std::string crc_mismatch(std::string_view name) {
    zip_error_t error;
    zip_error_init_with_code(&error, ZIP_ER_CRC);
    std::string message = corrupt(name, zip_error_strerror(&error));
    zip_error_fini(&error);
    return message;
}

// Raw reading bypasses libzip's checksum, so the decoded bytes are checked here against
// the CRC-32 the archive states, when it states one.
std::expected<std::string, std::string> read_zstd(zip_file_t* file, std::string_view name,
                                                  std::optional<std::uint32_t> expected_crc) {
    std::unique_ptr<ZSTD_DCtx, ZstdFree> context(ZSTD_createDCtx());
    if (!context) {
        return std::unexpected(corrupt(name, "out of memory"));
    }
    std::string out;
    std::array<char, kChunkBytes> input;
    std::array<char, kChunkBytes> output;
    std::size_t pending = 1;  // nonzero until a frame has been completed
    bool any_input = false;
    // This call form returns zlib's starting value for a running checksum.
    uLong crc = crc32(0L, Z_NULL, 0);
    for (;;) {
        const zip_int64_t got = zip_fread(file, input.data(), input.size());
        if (got < 0) {
            return std::unexpected(corrupt(name, zip_error_strerror(zip_file_get_error(file))));
        }
        if (got == 0) {
            break;
        }
        any_input = true;
        // The decoder moves `in.pos` forward, so each round of the inner loop goes on with the
        // input that is left.
        ZSTD_inBuffer in{input.data(), static_cast<std::size_t>(got), 0};
        // Drain the decoder fully for every input chunk: output may continue after the
        // input is consumed.
        for (;;) {
            ZSTD_outBuffer out_buffer{output.data(), output.size(), 0};
            pending = ZSTD_decompressStream(context.get(), &out_buffer, &in);
            if (ZSTD_isError(pending) != 0) {
                return std::unexpected(corrupt(name, ZSTD_getErrorName(pending)));
            }
            out.append(output.data(), out_buffer.pos);
            // Only the first `pos` bytes are new; the rest of the buffer may still hold output of
            // an earlier round.
            crc = crc32(crc, reinterpret_cast<const Bytef*>(output.data()), static_cast<uInt>(out_buffer.pos));
            if (out.size() > kPartLimitBytes) {
                return std::unexpected(over_limit(name));
            }
            // A full output buffer may mean the decoder has more to give, so used-up input alone
            // does not end the loop. A chunk expanding to 150 KB gives 64, 64 and 22 KB, and the
            // loop stops at the third round.
            if (in.pos == in.size && out_buffer.pos < out_buffer.size) {
                break;
            }
        }
    }
    // Running out of input in the middle of a frame is no error to the decoder. It shows only
    // here, as a `pending` that is still nonzero.
    if (!any_input || pending != 0) {
        return std::unexpected(corrupt(name, "truncated zstd data"));
    }
    if (expected_crc && crc != *expected_crc) {
        return std::unexpected(crc_mismatch(name));
    }
    return out;
}

}  // namespace

std::expected<Package, std::string> Package::open(std::string_view bytes) {
    zip_error_t error;
    // libzip takes an empty file for an empty archive; no ZIP writer makes one.
    if (bytes.empty()) {
        zip_error_init_with_code(&error, ZIP_ER_NOZIP);
        std::string message = map_zip_error(error);
        zip_error_fini(&error);
        return std::unexpected(std::move(message));
    }
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer: it stays the caller's and is not copied.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        std::string message = map_zip_error(error);
        zip_error_fini(&error);
        return std::unexpected(std::move(message));
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        // An opened archive takes over the source, but after a failed open it is still ours to
        // free.
        zip_source_free(source);
        std::string message = map_zip_error(error);
        zip_error_fini(&error);
        return std::unexpected(std::move(message));
    }
    zip_error_fini(&error);
    return Package(archive);
}

// Leaves null behind, so that only one of the two objects discards the archive.
Package::Package(Package&& other) noexcept : m_archive(std::exchange(other.m_archive, nullptr)) {}

Package::~Package() {
    if (m_archive != nullptr) {
        // Closes the archive without writing anything back.
        zip_discard(m_archive);
    }
}

// Has three outcomes: the text, an empty optional when the archive has no such entry, and an error
// when the entry is there but cannot be read.
std::expected<std::optional<std::string>, std::string> Package::read_part(std::string_view name) {
    // libzip wants a null-terminated name, which a string_view does not promise.
    const std::string entry_name{name};
    const zip_int64_t index = zip_name_locate(m_archive, entry_name.c_str(), 0);
    if (index < 0) {
        return std::optional<std::string>{};
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(m_archive, entry, 0, &stat) != 0) {
        return std::unexpected(fmt::format("{} is unreadable: {}", name, map_zip_error(*zip_get_error(m_archive))));
    }
    // libzip marks in `valid` which fields it filled in; the others must not be relied on.
    const bool known_method = (stat.valid & ZIP_STAT_COMP_METHOD) != 0;
    const bool zstd = known_method && stat.comp_method == kZstdMethod;
    // The flag asks for the entry's bytes as stored, which read_zstd then decodes. For other
    // methods libzip decompresses while reading.
    FileHandle file(zip_fopen_index(m_archive, entry, zstd ? ZIP_FL_COMPRESSED : 0));
    if (!file) {
        std::optional<std::uint16_t> method;
        if (known_method) {
            method = stat.comp_method;
        }
        return std::unexpected(
            fmt::format("{} is unreadable: {}", name, map_zip_error(*zip_get_error(m_archive), method)));
    }
    // Left empty when the archive states no checksum, in which case read_zstd skips the
    // comparison.
    std::optional<std::uint32_t> crc;
    if ((stat.valid & ZIP_STAT_CRC) != 0) {
        crc = stat.crc;
    }
    QLMR_TRY(bytes, zstd ? read_zstd(file.get(), name, crc) : read_plain(file.get(), name));
    return std::optional<std::string>{std::move(bytes)};
}

}  // namespace extraction::docx_detail
