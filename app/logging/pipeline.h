// One logging pipeline as an object: filter, redaction, console output and the masked daily
// file behind the background writer. `install` builds the process-wide one; tests build their
// own. Any thread may log through it.
#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>

#include "datetime/instant.h"
#include "logging/background_writer.h"
#include "logging/filter.h"
#include "logging/logging.h"
#include "logging/redact.h"

namespace qlmr::logging {

struct PipelineConfig {
    std::filesystem::path logs_dir;
    std::FILE* console = stdout;  // null: no console output
    bool colour = true;           // on the console only; the file never has colour codes
    const datetime::Clock* clock = &datetime::system_clock();
    Filter filter;
    const Redactor* redactor = nullptr;  // outlives the pipeline; null: nothing redacted
    std::size_t queue_capacity = log_queue_capacity;
    std::FILE* error_stream = stderr;        // where the rolling file reports a new day's failure
    LogFileOpened on_file_opened = nullptr;  // told each daily file the writer opens
};

// Colour on the console unless NO_COLOR (`no_color_value`, null when unset) is non-empty.
[[nodiscard]] inline bool console_colour(const char* no_color_value) {
    return no_color_value == nullptr || *no_color_value == '\0';
}

class Pipeline {
public:
    // Fails when the folder or today's file cannot be created.
    [[nodiscard]] static std::expected<std::unique_ptr<Pipeline>, std::error_code> create(PipelineConfig config);

    [[nodiscard]] bool enabled(Level level, std::string_view target) const {
        return config_.filter.enabled(level, target);
    }

    // Formats and redacts on the calling thread, writes the console line, queues the file line.
    void log(Level level, std::string_view target, std::string_view message, std::span<const Field> fields);
    void log(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
        log(level, target, message, std::span<const Field>(fields.begin(), fields.size()));
    }

    void flush();

private:
    Pipeline(PipelineConfig config, std::unique_ptr<BackgroundWriter> file)
        : config_(std::move(config)), file_(std::move(file)) {}

    PipelineConfig config_;
    std::unique_ptr<BackgroundWriter> file_;
};

}  // namespace qlmr::logging
