// What a failure to write the data folder's files came from: the disk full, the folder
// read-only, or the disk failing. The command actor's failures say so by their kind; start-up's
// failures arrive as text, so start-up alone reads SQLite's and the system's fixed wordings of
// these three. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "actors/command/error.h"

namespace qlmr {

enum class StorageFault { Full, ReadOnly, Io };

// Nullopt when the failure is of none of the three kinds.
[[nodiscard]] std::optional<StorageFault> storage_fault(const actors::CommandError& error);

// Start-up's reading of a failure's text; nullopt when the text names none of the three.
[[nodiscard]] std::optional<StorageFault> startup_storage_fault(std::string_view error);

// The lawyer's words for a fault: "the disk is full", "the data folder is read-only", "the data
// folder could not be written".
[[nodiscard]] std::string_view storage_fault_text(StorageFault fault);

// The same words for the fault `error` is of; its message when it is of none.
[[nodiscard]] std::string_view storage_fault_words(const actors::CommandError& error);

// "could not save the {what}: " and those words for a failure of one of the three kinds; the
// failure's own message otherwise.
[[nodiscard]] std::string not_saved_text(std::string_view what, const actors::CommandError& error);

// The start-up failure of a data folder on a full disk, and of one that cannot be written.
inline constexpr std::string_view disk_full_startup_message =
    "the disk holding your data folder is full — free some space and start again";
inline constexpr std::string_view read_only_startup_message =
    "your data folder cannot be written (its disk is read-only) — make it writable and start again";

}  // namespace qlmr
