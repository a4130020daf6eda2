// The headless driver's loop: starts the backend exactly as the window does, then answers
// request lines until the end of input.
#pragma once

#include <cstdio>
#include <filesystem>
#include <istream>

namespace qlmr::headless {

// Returns the exit status: 0 after the last answer; a failed start exits with 1 itself.
int run(const std::filesystem::path& data_dir, std::istream& input, std::FILE* output);

}  // namespace qlmr::headless
