/*
 * Sorts failures into three storage faults and words them for display. One classifier goes by the
 * error's kind, the other searches a text. The functions that build sentences from a command error
 * use the first, and fall back to the error's own message when it finds no fault.
 */
#include "lib/storage_fault.h"

#include <array>
#include <utility>

namespace qlmr {

std::optional<StorageFault> storage_fault(const actors::CommandError& error) {
    switch (error.kind) {
        case actors::CommandErrorKind::StorageFull: return StorageFault::Full;
        case actors::CommandErrorKind::StorageReadOnly: return StorageFault::ReadOnly;
        case actors::CommandErrorKind::StorageFailing: return StorageFault::Io;
        default: return std::nullopt;
    }
}

std::optional<StorageFault> startup_storage_fault(std::string_view error) {
    // Start-up's failures come from opening files and databases before any actor runs, as text:
    // SQLite's messages (SQLITE_FULL, SQLITE_READONLY, SQLITE_IOERR) and strerror's.
    static constexpr std::array<std::pair<std::string_view, StorageFault>, 6> wordings{{
        {"database or disk is full", StorageFault::Full},
        {"No space left on device", StorageFault::Full},
        {"attempt to write a readonly database", StorageFault::ReadOnly},
        {"Read-only file system", StorageFault::ReadOnly},
        {"disk I/O error", StorageFault::Io},
        {"Input/output error", StorageFault::Io},
    }};
    // The wording may stand anywhere in the text but must match in case: "failed to open read
    // pool: disk I/O error" gives Io.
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

std::string_view storage_fault_words(const actors::CommandError& error) {
    const auto fault = storage_fault(error);
    // Without a fault the view points into error.message, so it must not outlive error.
    return fault ? storage_fault_text(*fault) : std::string_view(error.message);
}

std::string not_saved_text(std::string_view what, const actors::CommandError& error) {
    if (!storage_fault(error)) return error.message;
    // For what = "answer" and a StorageFull error this gives "could not save the answer: the disk
    // is full".
    return "could not save the " + std::string(what) + ": " + std::string(storage_fault_words(error));
}

}  // namespace qlmr
