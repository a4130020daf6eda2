/*
 * Sorts failures from the store, the database and the domains into the kinds a command can report,
 * keeping the original message text. Storage errors convert through the constructors, which is how
 * a failed append or read becomes a command error. Domain refusals go through one refusal overload
 * per domain, where missing things, clashes and plain refusals are told apart.
 */
#include "actors/command/error.h"

#include <string_view>

namespace actors {

namespace {

// Only the three disk conditions get a kind of their own; any other database error becomes Other.
CommandErrorKind storage_kind(sqldb::ErrorKind kind) {
    switch (kind) {
        case sqldb::ErrorKind::DiskFull: return CommandErrorKind::StorageFull;
        case sqldb::ErrorKind::ReadOnly: return CommandErrorKind::StorageReadOnly;
        case sqldb::ErrorKind::DiskFailing: return CommandErrorKind::StorageFailing;
        default: return CommandErrorKind::Other;
    }
}

CommandError of(CommandErrorKind kind, std::string_view text) { return CommandError(kind, std::string(text)); }

}  // namespace

CommandError::CommandError(const zoret::Error& error) : message(zoret::message(error)) {
    // A conflict wins over the underlying cause. With neither a conflict nor a database cause,
    // kind keeps its default from the class.
    if (error.as_conflict()) {
        kind = CommandErrorKind::Conflict;
    } else if (const auto* cause = error.cause<sqldb::Error>()) {
        kind = storage_kind(cause->kind);
    }
}

CommandError::CommandError(const sqldb::Error& error) : kind(storage_kind(error.kind)), message(error.message) {}

// The switch names its cases without a default, so a compiler that warns about unhandled
// enumerators can point out a new one. Cases that break end as Refused.
CommandError refusal(domain::matters::MatterError error) {
    using E = domain::matters::MatterError;
    switch (error) {
        case E::TrustDirectoryWithoutMatter:
        case E::EditWithoutMatter:
        case E::CloseWithoutMatter:
        case E::ReopenWithoutMatter: return of(CommandErrorKind::NotFound, message(error));
        case E::AlreadyExists: return of(CommandErrorKind::Conflict, message(error));
        case E::GoverningLawOutOfScope:
        case E::NoJurisdictions: break;
    }
    return of(CommandErrorKind::Refused, message(error));
}

CommandError refusal(domain::documents::DocumentError error) {
    using E = domain::documents::DocumentError;
    switch (error) {
        case E::NotAttached: return of(CommandErrorKind::NotFound, message(error));
        case E::AlreadyAttached: return of(CommandErrorKind::Conflict, message(error));
        // These concern a document whose state rules the command out, so they are refusals and not
        // NotFound.
        case E::AttachAfterDetach:
        case E::ExtractAfterDetach:
        case E::NotAScan: break;
    }
    return of(CommandErrorKind::Refused, message(error));
}

CommandError refusal(domain::workflows::WorkflowError error) {
    return of(
        error == domain::workflows::WorkflowError::NotFound ? CommandErrorKind::NotFound : CommandErrorKind::Refused,
        message(error));
}

// NotFound means the table itself is missing; PartNotFound means the table is there but the column
// is not.
CommandError refusal(domain::tabular::TableError error) {
    using E = domain::tabular::TableError;
    return of(error == E::NotFound         ? CommandErrorKind::NotFound
              : error == E::ColumnNotFound ? CommandErrorKind::PartNotFound
                                           : CommandErrorKind::Refused,
              message(error));
}

// Same split as for tables, with the section as the part.
CommandError refusal(domain::drafting::DraftError error) {
    using E = domain::drafting::DraftError;
    return of(error == E::NotFound          ? CommandErrorKind::NotFound
              : error == E::SectionNotFound ? CommandErrorKind::PartNotFound
                                            : CommandErrorKind::Refused,
              message(error));
}

}  // namespace actors
