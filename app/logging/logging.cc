/*
 * Holds the process-wide logging state and forwards the public calls to it. install builds a
 * pipeline and publishes it through the atomic pointer `installed`; enabled, log and flush load
 * that pointer and do nothing useful until it is set. The redactor exists apart from the pipeline,
 * so secrets can be registered and texts redacted before install or after it failed.
 */
#include "logging/logging.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "logging/fatal_signal.h"
#include "logging/masking.h"
#include "logging/pipeline.h"

namespace qlmr::logging {

namespace {

// Both live until the process ends and are never destroyed: threads may log during exit.
Redactor& secrets() {
    static Redactor* redactor = new Redactor();
    return *redactor;
}

std::atomic<Pipeline*> installed{nullptr};
std::mutex install_mutex;

}  // namespace

bool install(const Options& options) {
    std::lock_guard lock(install_mutex);
    // Checked under install_mutex, so two threads calling at once cannot both build a pipeline.
    if (installed.load(std::memory_order_acquire) != nullptr) return false;
    secrets().add_env_secrets();
    PipelineConfig config{
        .logs_dir = options.logs_dir,
        .console = options.console,
        .colour = console_colour(std::getenv("NO_COLOR")),
        .clock = options.clock,
        .filter =
            Filter::from_env_value(std::getenv(options.filter_env != nullptr ? options.filter_env : "QUILLMERE_LOG")),
        .redactor = &secrets(),
        .on_file_opened = &follow_log_file_for_fatal_signals,
    };
    auto pipeline = Pipeline::create(std::move(config));
    if (!pipeline) return false;
    // Ownership is given up here for good. The release store pairs with the acquire loads, so a
    // thread that sees the pointer also sees a fully built pipeline.
    installed.store(pipeline->release(), std::memory_order_release);
    install_fatal_signal_handlers();
    return true;
}

bool enabled(Level level, std::string_view target) {
    const Pipeline* pipeline = installed.load(std::memory_order_acquire);
    return pipeline != nullptr && pipeline->enabled(level, target);
}

void log(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
    Pipeline* pipeline = installed.load(std::memory_order_acquire);
    if (pipeline != nullptr)
        pipeline->log(level, target, message, std::span<const Field>(fields.begin(), fields.size()));
}

void register_secret(std::string_view secret) { secrets().add_secret(secret); }

std::string redact_and_mask(std::string_view text) {
    secrets().add_env_secrets();  // also when no pipeline could be installed
    std::string redacted(text);
    // Redaction comes first: masking could cut away part of a secret containing a slash, and the
    // remainder would no longer match.
    secrets().redact(redacted);
    return mask_log_text(redacted);
}

void flush() {
    if (Pipeline* pipeline = installed.load(std::memory_order_acquire)) pipeline->flush();
}

}  // namespace qlmr::logging
