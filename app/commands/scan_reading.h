// A scan is marked in its extraction while it is read, so that a reading cut short by the end
// of the program (quit or killed) is found at the next launch, which records the scan stopped
// as it was and the window says so; a reading that ends in this process, read or failed,
// leaves no mark. Called by the reading command on its task thread.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "commands/context.h"
#include "domain/common/records.h"
#include "ids/uuid.h"

namespace qlmr::commands {

// The document's extraction as its stream in the event log holds it, none before the first;
// "document not found: " and the id for a document not attached there. The row may lag the log
// after a failed write, so what a reading reads or marks is decided from this.
[[nodiscard]] std::expected<std::optional<domain::Extraction>, std::string> logged_extraction(
    const AppState& state, const ids::Uuid& document_id);

// Runs `read` with the scan marked as being read; a reading that fails having recorded nothing
// takes the mark off again. Called with the reading's run ticket held, so that no other reading
// of the scan marks it meanwhile or takes the mark off. A document that is not a scan is read
// unmarked, and so is one whose mark could not be recorded.
[[nodiscard]] Answer with_reading_marked(const AppState& state, const ids::Uuid& document_id,
                                         const std::function<Answer()>& read);

}  // namespace qlmr::commands
