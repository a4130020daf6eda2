// quillmere-headless: the real backend on a data directory, without a window, speaking JSON
// lines. Each input line is {"id": N, "command": "name", "args": {…}}; each answer is one
// line {"id": N, "ok": <result>} or {"id": N, "error": "text"}, and every UI event one line
// {"event": "name", "payload": <json>}. Commands run concurrently, as the dispatcher runs
// them; at the end of input the driver waits for the running ones and exits 0. The console
// log goes to standard error, since standard output carries the protocol.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "headless/driver.h"
#include "lib/allocator.h"
#include "lib/shutdown.h"
#include "runtime/signal_stack.h"

namespace {

constexpr std::string_view usage = "usage: quillmere-headless --data-dir DIR\n";

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::filesystem::path> data_dir;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--data-dir" && i + 1 < argc) {
            data_dir = argv[++i];
        } else if (arg.starts_with("--data-dir=")) {
            data_dir = std::string(arg.substr(std::string_view("--data-dir=").size()));
        } else {
            std::fputs(usage.data(), stderr);
            return 2;
        }
    }
    if (!data_dir || data_dir->empty()) {
        std::fputs(usage.data(), stderr);
        return 2;
    }
    runtime::ensure_signal_stack();
    qlmr::keep_large_blocks_for_reuse();
    qlmr::stop_on_signals();
    // The request lines are read in bulk; nothing else reads standard input.
    std::ios::sync_with_stdio(false);
    std::error_code error;
    auto absolute = std::filesystem::absolute(*data_dir, error);
    return qlmr::headless::run(error ? *data_dir : absolute, std::cin, stdout);
}
