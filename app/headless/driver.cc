/*
 * Drives the backend without a window: it reads one JSON request per line, dispatches the named
 * command and writes each answer as a JSON line carrying the request's id. Events go out through
 * the same LineOutput, so they may appear between answers, and answers may come in another order
 * than their requests. InFlight counts the commands under way, so that the end of input waits for
 * their answers before the backend is closed and the process ends.
 */
#include "headless/driver.h"

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "app_shell/app_handle.h"
#include "app_shell/opener.h"
#include "commands/mod.h"
#include "jsonio/value.h"
#include "jsonio/writer.h"
#include "lib/setup.h"
#include "lib/shutdown.h"
#include "lib/shell_config.h"
#include "logging/logging.h"

namespace qlmr::headless {

namespace {

// Whole lines only: answers and events come from many threads.
class LineOutput {
public:
    explicit LineOutput(std::FILE* out) : out_(out) {}
    void write(std::string_view line) {
        // One lock spans the text, the line feed and the flush, so lines do not mix and a reader
        // gets each one at once.
        std::lock_guard lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), out_);
        std::fputc('\n', out_);
        std::fflush(out_);
    }

private:
    std::mutex mutex_;
    std::FILE* out_;
};

std::string json_string(std::string_view text) {
    jsonio::Writer w;
    w.string(text);
    return w.take();
}

class HeadlessApp : public app_shell::AppHandle {
public:
    HeadlessApp(std::filesystem::path data_dir, std::shared_ptr<LineOutput> output)
        : data_dir_(std::move(data_dir)), output_(std::move(output)) {}

    [[nodiscard]] const app_shell::ShellConfig& config() const override { return builtin_shell_config(); }
    [[nodiscard]] std::expected<std::filesystem::path, std::string> app_data_dir() const override { return data_dir_; }
    std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) const override {
        // The payload goes in as it is and must already be JSON, while the event's name is quoted
        // here.
        output_->write(fmt::format(R"({{"event":{},"payload":{}}})", json_string(event), payload_json));
        return {};
    }
    [[nodiscard]] std::expected<void, std::string> open_path(const std::filesystem::path& path) const override {
        return app_shell::open_path_detached(path);
    }
    [[nodiscard]] runtime::BlockingPool& tasks() const override { return tasks_; }

private:
    std::filesystem::path data_dir_;
    std::shared_ptr<LineOutput> output_;
    mutable runtime::BlockingPool tasks_{256};
};

// Counts the commands still running, so the end of input can wait for them.
class InFlight {
public:
    void begin() {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    void end() {
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        idle_.notify_all();
    }
    void wait_idle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return running_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
};

// The request id is echoed as given: a number or a text; anything else is answered as null.
std::string id_json(const jsonio::Value* id) {
    if (id == nullptr) return "null";
    jsonio::Writer w;
    // An id of 7 comes back as 7 and a text comes back quoted and escaped, ready to be set into
    // the answer line.
    switch (id->kind()) {
        case jsonio::Value::Kind::Unsigned: w.unsigned_integer(id->as_unsigned()); break;
        case jsonio::Value::Kind::Signed: w.signed_integer(id->as_signed()); break;
        case jsonio::Value::Kind::String: w.string(id->text()); break;
        default: return "null";
    }
    return w.take();
}

enum class LineRead { Line, TooLong, End };

// One request line without its line feed. A line longer than `cap` is skipped to its end
// without being kept, so an endless line costs no memory.
LineRead read_request_line(std::istream& input, std::string& line, std::size_t cap) {
    line.clear();
    bool too_long = false;
    bool any = false;
    std::array<char, 64 * 1024> chunk{};
    while (true) {
        input.getline(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = static_cast<std::size_t>(input.gcount());
        // A full chunk sets failbit without being an error: getline stops after 65,535 characters
        // if no feed has come. A line of 100,000 characters is read as 65,535 and then as 34,465
        // plus its feed.
        const bool full = input.fail() && !input.eof() && got == chunk.size() - 1;
        const bool ended_by_feed = !input.fail() && !input.eof();
        const std::size_t kept = ended_by_feed && got > 0 ? got - 1 : got;  // gcount counts the feed
        any = any || got > 0;
        if (!too_long) {
            if (line.size() + kept > cap) {
                too_long = true;
                // Swapping with an empty string gives the memory back, which clear() need not do.
                std::string().swap(line);
            } else {
                line.append(chunk.data(), kept);
            }
        }
        if (full) {
            input.clear();
            continue;
        }
        // `any` tells a last line without a feed from input that had already ended. eofbit is left
        // set, so the next call reads nothing and returns End.
        if (ended_by_feed || (input.eof() && any)) {
            if (input.eof()) input.clear(std::ios::eofbit);
            return too_long ? LineRead::TooLong : LineRead::Line;
        }
        return LineRead::End;
    }
}

std::string answer_line(const std::string& id, const commands::Answer& answer) {
    // An answer is already JSON and goes in unquoted, while an error is plain text and gets
    // quoted: id 7 failing with busy gives {"id":7,"error":"busy"}.
    if (answer) return fmt::format(R"({{"id":{},"ok":{}}})", id, *answer);
    return fmt::format(R"({{"id":{},"error":{}}})", id, json_string(answer.error()));
}

}  // namespace

int run(const std::filesystem::path& data_dir, std::istream& input, std::FILE* output) {
    auto lines = std::make_shared<LineOutput>(output);
    auto app = std::make_shared<HeadlessApp>(data_dir, lines);
    // Without a window the failure report's text goes to standard error.
    SetupOptions options{.console = stderr,
                         .show_failure = [](const app_shell::AppHandle&, const std::string& text, StartupFailureKind) {
                             std::fprintf(stderr, "Quillmere failed to start\n%s\n", text.c_str());
                         }};
    auto state = setup_app(app, options);
    const commands::Context context{.state = state, .app = app};

    auto in_flight = std::make_shared<InFlight>();
    std::string line;
    while (true) {
        const LineRead read = read_request_line(input, line, max_request_line_bytes);
        if (read == LineRead::End) break;
        if (read == LineRead::TooLong) {
            // The text of the long line was not kept, so its id cannot be read and the answer
            // carries null.
            lines->write(answer_line("null", std::unexpected(fmt::format("the request line is longer than {} MiB",
                                                                         max_request_line_bytes / (1024 * 1024)))));
            continue;
        }
        // A blank line gets no answer; the carriage return is in the set so that an empty line
        // ending in CRLF counts as blank too.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto request = jsonio::parse(line);
        if (!request || !request->is_object()) {
            lines->write(answer_line("null", std::unexpected(fmt::format("the request line is not a JSON object: {}",
                                                                         request ? std::string("another JSON value")
                                                                                 : message(request.error())))));
            continue;
        }
        const std::string id = id_json(jsonio::first_member(*request, "id"));
        const jsonio::Value* command = jsonio::first_member(*request, "command");
        if (command == nullptr || command->kind() != jsonio::Value::Kind::String) {
            lines->write(answer_line(id, std::unexpected(std::string("the request has no command name"))));
            continue;
        }
        // A request may leave its args out, and the command then gets an empty object.
        const jsonio::Value* args = jsonio::first_member(*request, "args");
        // Counted before dispatching, since the answer may come from another thread before
        // dispatch_command returns, and end() would then take the unsigned count below zero.
        in_flight->begin();
        const bool handled =
            commands::dispatch_command(context, command->text(), args != nullptr ? *args : jsonio::Value::object({}),
                                       [lines, id, in_flight](commands::Answer answer) {
                                           // Written before end(), so that once wait_idle()
                                           // returns the lines of the counted commands are out.
                                           lines->write(answer_line(id, answer));
                                           in_flight->end();
                                       });
        // This counts on the callback not being called for a command that was not handled, so the
        // error is written and the count given back here.
        if (!handled) {
            lines->write(answer_line(id, std::unexpected(commands::command_not_found(command->text()))));
            in_flight->end();
        }
    }
    // Closing the backend any earlier would take it away from commands still running.
    in_flight->wait_idle();
    // The event-log file alone must hold the log once the driver has ended.
    close_backend();
    logging::flush();
    std::fflush(output);
    std::_Exit(0);
}

}  // namespace qlmr::headless
