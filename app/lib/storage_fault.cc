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

std::string_view storage_fault_text(StorageFault fault) {
    switch (fault) {
        case StorageFault::Full: return "the disk is full";
        case StorageFault::ReadOnly: return "the data folder is read-only";
        case StorageFault::Io: break;
    }
    return "the data folder could not be written";
}

std::string_view storage_fault_words(std::string_view error) {
    const auto fault = storage_fault(error);
    return fault ? storage_fault_text(*fault) : error;
}

}  // namespace qlmr
