// The command actor's failure: what kind of failure it is, for the callers that act on it (a run
// stops on a full disk, fails one item of a removed column), and the one text the user sees.
// The storage kinds come from the database's own result codes, never from its wording.
// A plain value; safe to copy between threads.
#pragma once

#include <ostream>
#include <string>
#include <utility>

#include "domain/documents/document.h"
#include "domain/drafting/validate.h"
#include "domain/matters/matter.h"
#include "domain/tabular/table.h"
#include "domain/workflows/workflow.h"
#include "sqldb/error.h"
#include "zoret/error.h"

// In `actors`, not `actors::command`: its `message` must not meet the namespace of the messages.
namespace actors {

enum class CommandErrorKind {
    NotFound,         // the matter, document, table, draft or workflow the change names is not there
    PartNotFound,     // the column or section it names is not in its table or draft
    Refused,          // the domain's rules refuse the change
    Conflict,         // what it would add exists already, or the stream moved under the append
    StorageFull,      // the disk holding the event log is full
    StorageReadOnly,  // the event log cannot be written: its file or disk is read-only
    StorageFailing,   // the disk failed to read or write the event log
    Other,
};

struct CommandError {
    CommandErrorKind kind = CommandErrorKind::Other;
    std::string message;

    CommandError(CommandErrorKind k, std::string text) : kind(k), message(std::move(text)) {}
    // A failure no caller tells apart from others.
    CommandError(std::string text) : message(std::move(text)) {}
    // The event store's and the SQL layer's failures keep their text; the kind is read from the
    // database's code they carry. Implicit, so that QLMR_TRY passes them on.
    CommandError(const zoret::Error& error);
    CommandError(const sqldb::Error& error);
};

[[nodiscard]] inline const std::string& message(const CommandError& error) { return error.message; }
// The message alone, for a failed check's report.
inline std::ostream& operator<<(std::ostream& out, const CommandError& error) { return out << error.message; }

// The domain's refusals with their kinds.
[[nodiscard]] CommandError refusal(domain::matters::MatterError error);
[[nodiscard]] CommandError refusal(domain::documents::DocumentError error);
[[nodiscard]] CommandError refusal(domain::workflows::WorkflowError error);
[[nodiscard]] CommandError refusal(domain::tabular::TableError error);
[[nodiscard]] CommandError refusal(domain::drafting::DraftError error);

}  // namespace actors
