#include "lib/storage_fault.h"

#include <array>
#include <utility>

namespace qlmr {

std::optional<StorageFault> storage_fault(std::string_view error) {
    // SQLite's messages (SQLITE_FULL, SQLITE_READONLY, SQLITE_IOERR) and strerror's.
    static constexpr std::array<std::pair<std::string_view, StorageFault>, 6> wordings{{
        {"database or disk is full", StorageFault::Full},
        {"No space left on device", StorageFault::Full},
        {"attempt to write a readonly database", StorageFault::ReadOnly},
        {"Read-only file system", StorageFault::ReadOnly},
        {"disk I/O error", StorageFault::Io},
        {"Input/output error", StorageFault::Io},
    }};
    for (const auto& [wording, fault] : wordings) {
        if (error.find(wording) != std::string_view::npos) return fault;
    }
    return std::nullopt;
}

}  // namespace qlmr
