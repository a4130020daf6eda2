// The end of the process: both databases checkpointed into their files and closed, so that
// "quillmere-events.sqlite3" alone holds the whole log once the program has ended (a backup
// or a sync of that one file loses nothing). Runs when the window closes, when the headless
// driver's input ends, on SIGTERM and SIGINT, and before a restart hands over.
//
// Callable from any thread; only the first close does anything.
#pragma once

#include <memory>

#include "lib/app_state.h"
#include "sqldb/pool.h"

namespace qlmr {

// The backend that close_backend closes; set once by the setup step.
void keep_backend_for_shutdown(std::shared_ptr<const AppState> state);

// Checkpoints (TRUNCATE) and closes the event log and the read model of the kept backend,
// waiting a few seconds at most for connections still on loan. Later calls do nothing.
void close_backend();

// The one database's part of it: on SQLite the write-ahead log is folded into the file and
// emptied; the pool is closed and the connections on loan are awaited (they close as they
// come back, and the last one to close removes the "-wal" file).
void checkpoint_and_close(sqldb::Pool& pool);

// SIGTERM and SIGINT end the process through close_backend, with status 128 + the signal's
// number. Install before any other thread exists.
void stop_on_signals();

}  // namespace qlmr
