/*
 * Builds the chain of writers from the file outwards and sends each accepted record to two
 * outputs. A record is filtered, formatted and redacted on the caller's thread, then printed to
 * the console and pushed to the background writer. That writer owns the masking writer, which owns
 * the daily file, so masking applies to the file's copy and happens after the queue.
 */
#include "logging/pipeline.h"

#include <string>
#include <utility>

#include "logging/format.h"
#include "result/try.h"

namespace qlmr::logging {

std::expected<std::unique_ptr<Pipeline>, std::error_code> Pipeline::create(PipelineConfig config) {
    QLMR_TRY(file, RollingFileWriter::open(config.logs_dir, *config.clock, config.error_stream, config.on_file_opened));
    auto writer =
        std::make_unique<BackgroundWriter>(std::make_unique<MaskingLogWriter>(std::move(file)), config.queue_capacity);
    // The config is moved here, last, because the lines above still read its fields.
    return std::unique_ptr<Pipeline>(new Pipeline(std::move(config), std::move(writer)));
}

void Pipeline::log(Level level, std::string_view target, std::string_view message, std::span<const Field> fields) {
    if (!enabled(level, target)) return;
    // One clock reading serves both outputs, so console and file show the same time.
    const datetime::Instant now = config_.clock->now();
    std::string body = format_body(target, message, fields);
    // Before either output, so a secret reaches neither.
    if (config_.redactor != nullptr) config_.redactor->redact(body);
    std::string line = format_line(now, level, body, false);
    if (config_.console != nullptr) {
        const std::string coloured = config_.colour ? format_line(now, level, body, true) : std::string();
        const std::string& shown = config_.colour ? coloured : line;
        std::fwrite(shown.data(), 1, shown.size(), config_.console);
        std::fflush(config_.console);
    }
    (void)file_->push(std::move(line));  // a full queue drops the record
}

void Pipeline::flush() {
    file_->flush();
    if (config_.console != nullptr) std::fflush(config_.console);
}

}  // namespace qlmr::logging
