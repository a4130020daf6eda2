// Test-only DOCX packages made in memory: ZIP archives written with libzip (deflate or
// stored entries), and archives laid out by hand for what libzip cannot write (Zstandard
// entries, odd methods, encryption flags, damaged data).
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <zip.h>
#include <zstd.h>

namespace test_support {

// Builds WordprocessingML part texts as strings, can re-encode them as UTF-16, and packs named
// parts into ZIP bytes held in a std::string. Archives take one of two paths: a list of ZipPart
// goes through build_zip, where libzip works out sizes and checksums, while a list of RawEntry
// goes through build_raw_zip, which writes method, flags, CRC and stated size exactly as given.
// stored_entry and zstd_entry fill a consistent RawEntry that a caller can alter before packing.
// Library failures surface as std::runtime_error.
inline constexpr std::string_view kWordNamespaces =
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" )"
    R"(xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape")";

// A body part around the given body content.
inline std::string document_xml(std::string_view body) {
    // The body is pasted in unescaped, so it must already be well-formed XML using only the
    // prefixes declared above.
    return std::string{R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"} + "<w:document " +
           std::string{kWordNamespaces} + "><w:body>" + std::string{body} + "</w:body></w:document>";
}

// Unlike document_xml, this part has no XML declaration, which leaves a parser on the UTF-8
// default.
inline std::string numbering_xml(std::string_view content) {
    return "<w:numbering " + std::string{kWordNamespaces} + ">" + std::string{content} + "</w:numbering>";
}

inline std::string styles_xml(std::string_view content) {
    return "<w:styles " + std::string{kWordNamespaces} + ">" + std::string{content} + "</w:styles>";
}

// Well-formed UTF-8 text in UTF-16, without a byte order mark.
inline std::string utf16(std::string_view utf8, bool little_endian) {
    std::string out;
    const auto unit = [&](std::uint32_t u) {
        const char high = static_cast<char>(u >> 8);
        const char low = static_cast<char>(u & 0xFF);
        out += little_endian ? std::string{low, high} : std::string{high, low};
    };
    for (std::size_t at = 0; at < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        // The lead byte alone gives the sequence length, and 0x7F >> length then masks off its
        // marker bits. For C3 A9 the length is 2, the mask 0x1F leaves 3, and the next byte makes
        // it (3 << 6) | 0x29 = 0xE9.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::uint32_t c = length == 1 ? lead : lead & (0x7Fu >> length);
        for (std::size_t i = 1; i < length && at + i < utf8.size(); ++i) {
            c = (c << 6) | (static_cast<unsigned char>(utf8[at + i]) & 0x3Fu);
        }
        at += length;
        if (c < 0x10000) {
            unit(c);
        } else {
            // Code points past 0xFFFF need a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose
            // upper bits 0x3D give D83D and lower ten bits 0x200 give DE00.
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return out;
}

struct ZipPart {
    std::string name;
    std::string data;
    bool stored = false;  // else deflated
};

// An archive written by libzip.
inline std::string build_zip(const std::vector<ZipPart>& parts) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &error) : nullptr;
    zip_error_fini(&error);
    if (archive == nullptr) {
        throw std::runtime_error("cannot start a zip archive");
    }
    // The archive owns one reference to the buffer and zip_close gives it up; this extra one keeps
    // the written bytes readable afterwards.
    zip_source_keep(buffer);
    for (const ZipPart& part : parts) {
        // The last argument 0 leaves the bytes with the caller. libzip reads them only in
        // zip_close, so parts must stay unchanged until then.
        zip_source_t* data = zip_source_buffer(archive, part.data.data(), part.data.size(), 0);
        const zip_int64_t index = data ? zip_file_add(archive, part.name.c_str(), data, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0 || zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                                  part.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0) {
            throw std::runtime_error("cannot add a zip entry");
        }
    }
    // Compression and writing happen here, so the buffer holds no archive before this call
    // succeeds.
    if (zip_close(archive) != 0) {
        throw std::runtime_error("cannot write the zip archive");
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    std::string out;
    if (zip_source_stat(buffer, &stat) != 0 || zip_source_open(buffer) != 0) {
        throw std::runtime_error("cannot read the zip archive back");
    }
    out.resize(stat.size);
    const zip_int64_t got = zip_source_read(buffer, out.data(), out.size());
    zip_source_close(buffer);
    zip_source_free(buffer);
    // A failed read returns -1, which this comparison catches along with a short one.
    if (got != static_cast<zip_int64_t>(out.size())) {
        throw std::runtime_error("short read of the zip archive");
    }
    return out;
}

// The bitwise CRC-32 that ZIP headers carry; empty input gives 0.
inline std::uint32_t crc32(std::string_view data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char c : data) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) {
            // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is applied without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

inline std::string zstd_compress(std::string_view data) {
    // Sized for the worst case, so the one-shot call cannot run out of room; cut to the real
    // length below.
    std::string out(ZSTD_compressBound(data.size()), '\0');
    const std::size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
    if (ZSTD_isError(size) != 0) {
        throw std::runtime_error("zstd compression failed");
    }
    out.resize(size);
    return out;
}

// `size` bytes of `fill` as one zstd frame, compressed as a stream so the whole text never
// sits in memory; the frame states no content size.
inline std::string zstd_compress_repeated(char fill, std::size_t size) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    const std::string chunk(1 << 20, fill);
    std::string out;
    std::array<char, 1 << 16> buffer;
    std::size_t left = size;
    for (;;) {
        const std::size_t take = left < chunk.size() ? left : chunk.size();
        left -= take;
        ZSTD_inBuffer in{chunk.data(), take, 0};
        // The last chunk must end the frame. For 2.5 MiB the takes are 1, 1 and 0.5 MiB, and only
        // the third uses ZSTD_e_end; a size of 0 still makes one pass and yields a valid empty
        // frame.
        const ZSTD_EndDirective mode = left == 0 ? ZSTD_e_end : ZSTD_e_continue;
        std::size_t remaining = 0;
        do {
            ZSTD_outBuffer o{buffer.data(), buffer.size(), 0};
            // With ZSTD_e_end a result of 0 means the frame is fully flushed. With ZSTD_e_continue
            // it is only a hint, so that mode loops until the input is consumed.
            remaining = ZSTD_compressStream2(context, &o, &in, mode);
            if (ZSTD_isError(remaining) != 0) {
                ZSTD_freeCCtx(context);
                throw std::runtime_error("zstd compression failed");
            }
            out.append(buffer.data(), o.pos);
        } while (mode == ZSTD_e_end ? remaining != 0 : in.pos < in.size);
        if (left == 0) {
            break;
        }
    }
    ZSTD_freeCCtx(context);
    return out;
}

// One entry of a hand-made archive: `data` goes in as it is, under the given method.
struct RawEntry {
    std::string name;
    std::string data;
    std::uint16_t method = 0;
    // Taken over the decompressed bytes, as ZIP requires, whatever the method.
    std::uint32_t crc = 0;
    std::uint32_t size = 0;  // the decompressed size the headers state
    // Copied into both headers and nothing else: setting a bit does not change the data.
    std::uint16_t flags = 0;
};

inline RawEntry stored_entry(std::string name, std::string data) {
    // Checksum and size are computed before data is moved into the entry.
    const auto crc = crc32(data);
    const auto size = static_cast<std::uint32_t>(data.size());
    return RawEntry{
        .name = std::move(name), .data = std::move(data), .method = 0, .crc = crc, .size = size, .flags = 0};
}

inline RawEntry zstd_entry(std::string name, std::string_view text) {
    return RawEntry{.name = std::move(name),
                    .data = zstd_compress(text),
                    .method = 93,
                    .crc = crc32(text),
                    .size = static_cast<std::uint32_t>(text.size()),
                    .flags = 0};
}

// Local headers, data and a central directory, as a ZIP writer lays them out.
inline std::string build_raw_zip(const std::vector<RawEntry>& entries) {
    std::string out;
    // ZIP fields are little-endian, so 0x04034b50 comes out as the bytes 50 4B 03 04.
    const auto u16 = [](std::string& s, std::uint32_t v) {
        s.push_back(static_cast<char>(v & 0xFF));
        s.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    const auto u32 = [&](std::string& s, std::uint32_t v) {
        u16(s, v & 0xFFFF);
        u16(s, v >> 16);
    };
    // Collected separately because the directory must follow the last entry's data.
    std::string central;
    for (const RawEntry& e : entries) {
        const auto offset = static_cast<std::uint32_t>(out.size());
        const auto compressed = static_cast<std::uint32_t>(e.data.size());
        const auto name_size = static_cast<std::uint32_t>(e.name.size());
        u32(out, 0x04034b50);
        u16(out, 20);
        u16(out, e.flags);
        u16(out, e.method);
        u16(out, 0);
        u16(out, 0x21);
        u32(out, e.crc);
        // The compressed size is the real length of data, so the next header is found even when
        // the stated decompressed size is false.
        u32(out, compressed);
        u32(out, e.size);
        u16(out, name_size);
        u16(out, 0);
        out += e.name;
        out += e.data;

        u32(central, 0x02014b50);
        u16(central, 20);
        u16(central, 20);
        u16(central, e.flags);
        u16(central, e.method);
        u16(central, 0);
        u16(central, 0x21);
        u32(central, e.crc);
        u32(central, compressed);
        u32(central, e.size);
        u16(central, name_size);
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u32(central, 0);
        // Points back to this entry's local header, counted from the start of the archive.
        u32(central, offset);
        central += e.name;
    }
    // Taken before the directory is appended, since the end record must give where it begins.
    const auto central_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    u32(out, 0x06054b50);
    u16(out, 0);
    u16(out, 0);
    // The count appears twice, for this disk and for the whole archive. No ZIP64 records are
    // written, so it must fit in 16 bits.
    u16(out, static_cast<std::uint32_t>(entries.size()));
    u16(out, static_cast<std::uint32_t>(entries.size()));
    u32(out, static_cast<std::uint32_t>(central.size()));
    u32(out, central_offset);
    u16(out, 0);
    return out;
}

}  // namespace test_support
