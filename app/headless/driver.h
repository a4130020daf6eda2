// The headless driver's loop: starts the backend exactly as the window does, then answers
// request lines until the end of input.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <istream>

namespace qlmr::headless {

// The longest request line read: well above the largest command a caller has reason to send
// (the runs of a document's text, bounded by the 64 MiB file limit); a longer line is
// answered with an error without being kept.
inline constexpr std::size_t max_request_line_bytes = std::size_t{128} * 1024 * 1024;

// Returns the exit status: 0 after the last answer; a failed start exits with 1 itself.
int run(const std::filesystem::path& data_dir, std::istream& input, std::FILE* output);

}  // namespace qlmr::headless
