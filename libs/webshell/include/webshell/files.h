// Files the window's own page fetches from the application scheme beneath a fixed prefix
// (the documents it shows), sent as a response body instead of passing through the bridge
// as a JSON array of numbers. The program decides what a path names and opens it; the shell answers only
// requests of its own web view showing its own page, and gives a refusal's text to the page
// as the body of an error status.
//
// FileReply may be copied and answered from any thread; the first answer wins. The routes'
// `open` is called on the GTK main thread and should hand slow work to another thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace webshell {

// A file to send: its bytes, already read (the shell answers from memory: WebKit reads a
// file descriptor's stream in small pieces, one thread hop each, which for a large file takes
// many times longer than reading it at once), and its type.
class ServedFile {
public:
    ServedFile(std::string bytes, std::string content_type)
        : bytes_(std::move(bytes)), content_type_(std::move(content_type)) {}

    [[nodiscard]] std::uint64_t size() const { return bytes_.size(); }
    [[nodiscard]] std::string take_bytes() { return std::move(bytes_); }
    [[nodiscard]] const std::string& content_type() const { return content_type_; }

private:
    std::string bytes_;
    std::string content_type_;
};

// Why a file is not served: the HTTP status and the one text the page shows.
struct FileRefusal {
    int status = 404;
    std::string message;
};

using FileOutcome = std::expected<ServedFile, FileRefusal>;

inline constexpr std::string_view unserved_file_error = "the file could not be served";
inline constexpr std::string_view foreign_file_request_error = "files are served only to the application's own page";

// Receives the outcome exactly once, on the thread that answered.
using FileSink = std::move_only_function<void(FileOutcome outcome)>;

// Whether the page still waits for the answer; called from any thread.
using StillWanted = std::function<bool()>;

// The one answer to a file request. Dropped unanswered, it answers with a 500 and
// `unserved_file_error`, so the page's fetch never waits forever.
class FileReply {
public:
    explicit FileReply(FileSink sink, StillWanted wanted = {});
    void answer(FileOutcome outcome) const;
    [[nodiscard]] bool answered() const;
    // False once the page has given the request up (a fetch aborted, a page left), so that
    // work whose answer nobody reads can be skipped; true when the shell cannot tell.
    [[nodiscard]] bool wanted() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

struct FileRoute {
    std::string prefix;  // a path beginning and ending with "/", such as "/document-files/"
    // `rest` is the request path after the prefix, as sent (not decoded).
    std::function<void(std::string_view rest, FileReply reply)> open;
};

struct RouteMatch {
    const FileRoute* route;
    std::string_view rest;
};

// The route whose prefix begins `path`, with the rest of the path; none when no route matches
// or the rest is empty.
[[nodiscard]] std::optional<RouteMatch> find_file_route(std::span<const FileRoute> routes, std::string_view path);

}  // namespace webshell
