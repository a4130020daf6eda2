// Structured logging: records with a level, a target (the module path, such as
// "actors::command"), a message and named fields, written as one line each to the console
// and, masked, to a daily file in the "logs" folder of the application data directory.
//
//   logging::log(logging::Level::Info, "qlmr_lib", "read model rebuilt from the event log at launch",
//                {{"events_applied", std::to_string(n)}});
//
// Any thread may log; a record is formatted on the logging thread and queued for the file
// writer thread, never waiting: a full queue drops the record. Before `install` (or when it
// failed) records go nowhere. Known secrets are redacted before a record leaves the caller.
#pragma once

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "datetime/instant.h"

namespace qlmr::logging {

enum class Level { Error, Warn, Info, Debug, Trace };

// One named field, in its display form.
struct Field {
    std::string_view name;
    std::string value;
};

struct Options {
    std::filesystem::path logs_dir;  // created with its parents when missing
    std::FILE* console = stdout;     // the headless driver keeps stdout for its protocol
    const datetime::Clock* clock = &datetime::system_clock();
    // The filter directives' source; the environment variable "QUILLMERE_LOG" when unset.
    const char* filter_env = "QUILLMERE_LOG";
};

// Installs the process-wide pipeline once: filter, console layer, masked daily file behind a
// lossy queue of 128,000 records and one writer thread, and the fatal-signal line in that file
// ("logging/fatal_signal.h"). False, with nothing installed, when the folder or today's file
// cannot be created. A second call returns false and changes nothing.
bool install(const Options& options);

[[nodiscard]] bool enabled(Level level, std::string_view target);

void log(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

// A secret known to the process (a provider key, a connector token): every later record has
// each occurrence replaced. Texts shorter than 8 characters are ignored.
void register_secret(std::string_view secret);

// A text shown outside the log (the start-up failure on standard error and in its dialog) as
// the log file would hold it: known secrets and credential values redacted, paths masked.
[[nodiscard]] std::string redact_and_mask(std::string_view text);

// Waits until every record queued so far is written (tests and the exit on a failed start).
void flush();

}  // namespace qlmr::logging
