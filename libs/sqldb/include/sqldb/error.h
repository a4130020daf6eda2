// The SQL access layer's error value: the database's own message, plus what a caller needs
// to tell a constraint violation, a full disk, a read-only database or a pool time-out from
// other failures. The kinds come from the database's result codes, never from its wording.
#pragma once

#include <string>

namespace sqldb {

enum class ErrorKind {
    Address,      // the address names no supported database or cannot be read
    Connect,      // the database could not be opened or refused the connection
    Statement,    // a statement failed (the database's message)
    Constraint,   // a statement failed on a UNIQUE, PRIMARY KEY, NOT NULL or CHECK constraint
    Busy,         // SQLite gave up waiting for a lock
    DiskFull,     // SQLITE_FULL, or PostgreSQL's disk_full (53100)
    ReadOnly,     // SQLITE_READONLY, or PostgreSQL's read_only_sql_transaction (25006)
    DiskFailing,  // SQLITE_IOERR, or PostgreSQL's io_error (58030): a file could not be read or written
    PoolTimeout,  // no pooled connection became free in time
    Decode,       // a column was null where a value was required, or of another kind
    Closed,       // the pool was closed
};

struct Error {
    ErrorKind kind = ErrorKind::Statement;
    std::string message;     // the database's own message, or the layer's fixed one
    std::string sqlstate;    // PostgreSQL's SQLSTATE ("23505"); empty for SQLite
    std::string constraint;  // PostgreSQL's constraint name when it gave one
};

[[nodiscard]] inline const std::string& message(const Error& error) { return error.message; }

}  // namespace sqldb
