// The ZIP side of the DOCX reader: an archive held in memory and its parts read whole
// through a size cap. One package per reading; not shared between threads.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

struct zip;

namespace extraction::docx_detail {

// No part is decompressed past this, whatever size its entry states.
inline constexpr std::size_t kPartLimitBytes = std::size_t{64} * 1024 * 1024;
inline constexpr int kPartLimitMegabytes = 64;

class Package {
public:
    // The bytes must outlive the package. The error is the ZIP failure's message.
    [[nodiscard]] static std::expected<Package, std::string> open(std::string_view bytes);

    Package(Package&& other) noexcept;
    Package& operator=(Package&&) = delete;
    Package(const Package&) = delete;
    ~Package();

    // Nothing when there is no entry of that exact name; else the part's decompressed
    // bytes, or a message that names the part.
    [[nodiscard]] std::expected<std::optional<std::string>, std::string> read_part(std::string_view name);

private:
    explicit Package(struct zip* archive) : m_archive(archive) {}
    struct zip* m_archive;
};

}  // namespace extraction::docx_detail
