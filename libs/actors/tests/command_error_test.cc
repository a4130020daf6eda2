// The kinds of the command actor's failures: read from the database's code and the store's
// conflict, never from the wording, which passes on unchanged.
#include "actors/command/error.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace actors {
namespace {

// Builds each error twice, straight from the database's error and through a store error that
// carries it as its cause, and expects the same kind and text from both.
TEST(CommandError, TheStoresFailuresKeepTheirTextAndTakeTheirKindFromTheDatabasesCode) {
    struct Case {
        sqldb::ErrorKind sql;
        CommandErrorKind kind;
    };
    // Busy and Statement have no kind of their own and fall under Other.
    for (const auto [sql, kind] : std::initializer_list<Case>{
             {sqldb::ErrorKind::DiskFull, CommandErrorKind::StorageFull},
             {sqldb::ErrorKind::ReadOnly, CommandErrorKind::StorageReadOnly},
             {sqldb::ErrorKind::DiskFailing, CommandErrorKind::StorageFailing},
             {sqldb::ErrorKind::Busy, CommandErrorKind::Other},
             {sqldb::ErrorKind::Statement, CommandErrorKind::Other},
         }) {
        // A wording that names another fault must not sway the kind.
        const sqldb::Error cause{sql, "database or disk is full", {}, {}};
        const CommandError direct(cause);
        const CommandError through_store(zoret::Error::caused_by("database or disk is full", cause));
        for (const CommandError& error : {direct, through_store}) {
            EXPECT_EQ(error.kind, kind) << static_cast<int>(sql);
            EXPECT_EQ(error.message, "database or disk is full");
        }
    }
    // A store error with text but no database cause stays Other, even though its words name a disk
    // fault.
    EXPECT_EQ(CommandError(zoret::Error("disk I/O error")).kind, CommandErrorKind::Other);
    // A version conflict has no database error behind it, so its kind comes from the conflict
    // itself and its text from the store's message for it.
    const CommandError moved(zoret::Error::conflict({"matter-1", 2, 3}));
    EXPECT_EQ(moved.kind, CommandErrorKind::Conflict);
    EXPECT_EQ(moved.message, zoret::message(zoret::ConcurrencyConflict{"matter-1", 2, 3}));
}

TEST(CommandError, AMissingTableOrDraftIsToldFromAMissingColumnOrSection) {
    using domain::drafting::DraftError;
    using domain::tabular::TableError;
    struct Case {
        CommandError error;
        CommandErrorKind kind;
    };
    // The kind separates three outcomes: the thing itself is missing, a part of it is missing, or
    // a rule forbids the change. Names alone do not decide it: closing a matter that is not there
    // is NotFound, a matter that already exists is a Conflict, and a workflow already deleted is
    // Refused and not NotFound.
    for (const auto& [error, kind] : std::initializer_list<Case>{
             {refusal(TableError::NotFound), CommandErrorKind::NotFound},
             {refusal(TableError::ColumnNotFound), CommandErrorKind::PartNotFound},
             {refusal(TableError::EmptyName), CommandErrorKind::Refused},
             {refusal(DraftError::NotFound), CommandErrorKind::NotFound},
             {refusal(DraftError::SectionNotFound), CommandErrorKind::PartNotFound},
             {refusal(DraftError::SectionBeingDrafted), CommandErrorKind::Refused},
             {refusal(domain::matters::MatterError::CloseWithoutMatter), CommandErrorKind::NotFound},
             {refusal(domain::matters::MatterError::AlreadyExists), CommandErrorKind::Conflict},
             {refusal(domain::documents::DocumentError::NotAttached), CommandErrorKind::NotFound},
             {refusal(domain::workflows::WorkflowError::AlreadyDeleted), CommandErrorKind::Refused},
         }) {
        EXPECT_EQ(error.kind, kind) << error.message;
    }
    // The refusal carries the domain's own text unchanged, whatever kind it is given.
    EXPECT_EQ(refusal(TableError::ColumnNotFound).message, domain::tabular::message(TableError::ColumnNotFound));
}

}  // namespace
}  // namespace actors
