// The fake provider's HTTP/1.1 server on 127.0.0.1. One thread accepts; each connection gets a
// thread of its own and carries one request, whose body (framed by Content-Length) is read whole
// in large reads before the handler runs. The handler writes a chunked answer, and the connection
// is closed after it ("Connection: close"). A malformed request is answered 400, a chunked one
// 411, and closed.
//
// Thread-safe: the handler runs on many connection threads at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tavix::llm::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Header names compare in any case.
[[nodiscard]] bool same_header_name(std::string_view a, std::string_view b);

struct ServedRequest {
    std::string method;
    std::string path;    // the target before "?", percent-decoded
    std::string query;   // after "?", empty when none
    HeaderList headers;  // in the order sent, values without surrounding blanks
    std::string body;
};

// One chunked answer on its connection. Each call returns false once the client is gone or the
// server stops; the answer is then abandoned.
class ChunkedWriter {
public:
    ChunkedWriter(int socket, const std::atomic<bool>& stopping) : socket_(socket), stopping_(stopping) {}

    [[nodiscard]] bool stopping() const { return stopping_; }
    // The status line and the headers, with "Transfer-Encoding: chunked" and "Connection: close".
    bool head(int status, const HeaderList& headers);
    // An interim (1xx) head with no headers; the final head is still to come.
    bool interim(int status);
    // One chunk of these bytes (none for no bytes).
    bool piece(std::string_view bytes);
    // The terminating chunk.
    bool end();
    // Returns once the client has closed the connection or the server stops.
    void wait_until_gone();

private:
    int socket_;
    const std::atomic<bool>& stopping_;
};

class LoopbackServer {
public:
    using Handler = std::function<void(ServedRequest&, ChunkedWriter&)>;
    // A string to read the next body into, so that its memory is reused; empty for fresh memory.
    using BodyStorage = std::function<std::string()>;

    // Listening once constructed, on a free port when `port` is 0; aborts when it cannot listen,
    // since no test can run without its server.
    LoopbackServer(int port, Handler handler, BodyStorage storage);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] bool stopping() const { return stopping_; }
    // Takes no more connections, wakes every connection blocked reading, writing or waiting,
    // and returns once each has ended. Handlers see `stopping()` and should return soon.
    void stop();

private:
    struct Connection {
        int socket = -1;  // -1 once closed
        bool done = false;
        std::thread thread;
    };

    void accept_connections();
    void serve(Connection& connection);
    void serve_request(int socket);

    Handler handler_;
    BodyStorage storage_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::list<Connection> connections_;  // nodes stay put while their thread runs
};

}  // namespace tavix::llm::testing
