// What a failure to write the data folder's files came from, told from its text: the disk
// full, the folder read-only, or the disk failing. The actors answer with text alone, so the
// runs and start-up read SQLite's and the system's fixed wordings of these three. Pure.
#pragma once

#include <optional>
#include <string_view>

namespace qlmr {

enum class StorageFault { Full, ReadOnly, Io };

// Nullopt when the text names none of the three.
[[nodiscard]] std::optional<StorageFault> storage_fault(std::string_view error);

// The lawyer's words for a fault: "the disk is full", "the data folder is read-only", "the data
// folder could not be written".
[[nodiscard]] std::string_view storage_fault_text(StorageFault fault);

// The same words for the fault `error` names; `error` itself when it names none.
[[nodiscard]] std::string_view storage_fault_words(std::string_view error);

// The start-up failure of a data folder on a full disk, and of one that cannot be written.
inline constexpr std::string_view disk_full_startup_message =
    "the disk holding your data folder is full — free some space and start again";
inline constexpr std::string_view read_only_startup_message =
    "your data folder cannot be written (its disk is read-only) — make it writable and start again";

}  // namespace qlmr
