/*
 * Runs exchanges against real loopback servers to pin the limits a caller can set and the error
 * each one gives. One server is an ordinary HTTP server with a chosen body and header size, the
 * other a raw socket that never finishes its answer. Both bind before their thread starts, so
 * their URLs are valid once they are constructed, and both join that thread on destruction. The
 * tests read whole bodies through fetch, except the interim-head test, which expects the start
 * itself to fail.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "http-client/exchange.h"

namespace http_client {
namespace {

// A plain loopback server answering every GET with `size` bytes, and a header line of
// `header_size` bytes when asked.
class Server {
public:
    // The port is picked by the system and bound on the calling thread; only the accept loop moves
    // to the new thread, so url() never sees port 0 after a successful bind.
    explicit Server(std::size_t size, std::size_t header_size = 0) {
        server_.Get("/", [size, header_size](const httplib::Request&, httplib::Response& res) {
            if (header_size > 0) res.set_header("X-Padding", std::string(header_size, 'h'));
            res.set_content(std::string(size, 'x'), "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    // stop() makes listen_after_bind return, which the join waits for; destroying a thread that is
    // still joinable would terminate the process.
    ~Server() {
        server_.stop();
        thread_.join();
    }
    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    [[nodiscard]] std::string localhost_url() const { return "http://localhost:" + std::to_string(port_) + "/"; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// A loopback server that takes one connection and answers its request with "102 Processing"
// heads, one every 20 ms, and never a final head.
class ProcessingForEver {
public:
    // Binding to port 0 lets the system choose a free port, and getsockname reads the choice back
    // into the same struct. The thread starts last, when the members it uses are set.
    ProcessingForEver() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        auto* generic = reinterpret_cast<sockaddr*>(&address);
        EXPECT_EQ(::bind(listener_, generic, size), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        EXPECT_EQ(::getsockname(listener_, generic, &size), 0);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ProcessingForEver() {
        // Set before the shutdown, so that a poll woken by it finds the flag and serve() returns
        // without accepting. The listener is closed only after the join, since the thread may
        // still be using the descriptor.
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    void serve() {
        pollfd waiting{listener_, POLLIN, 0};
        // A poll result of 0 means 50 ms passed without a connection, so the flag is looked at
        // again; a connection or an error ends the loop.
        while (!stopping_ && ::poll(&waiting, 1, 50) == 0) {
        }
        if (stopping_) return;
        const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) return;
        constexpr std::string_view interim = "HTTP/1.1 102 Processing\r\n\r\n";
        // The request is never read. MSG_NOSIGNAL turns a client that has gone away into a failed
        // send, which ends the loop, instead of a SIGPIPE that would kill the test process.
        while (!stopping_ && ::send(peer, interim.data(), interim.size(), MSG_NOSIGNAL) > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(peer);
    }

    int listener_;
    int port_ = 0;
    // Atomic because the destructor writes it while the server thread reads it.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Gives the whole body, or the first error from the start or from a later chunk; what was read
// before an error is dropped.
std::expected<std::string, Error> fetch(const std::string& url, const Options& options) {
    auto exchange = Exchange::start(Request{.url = url}, options);
    if (!exchange) return std::unexpected(exchange.error());
    std::string body;
    while (true) {
        auto chunk = exchange->next_chunk();
        if (!chunk) return std::unexpected(chunk.error());
        // A chunk has three outcomes: an error, a piece of the body, or an empty optional, which
        // marks the end.
        if (!*chunk) return body;
        body += **chunk;
    }
}

TEST(LimitsTest, LocalPeersAreRefusedAtConnectWhenAsked) {
    Server server(10);
    // The same server answers without the option, so the refusals below come from the option and
    // not from a dead server.
    ASSERT_TRUE(fetch(server.url(), {}).has_value());
    // A name is judged by the address it resolves to.
    for (const std::string& url : {server.url(), server.localhost_url()}) {
        auto refused = fetch(url, {.refuse_local_peers = true});
        ASSERT_FALSE(refused.has_value()) << url;
        EXPECT_EQ(refused.error().failure, Failure::LocalPeer) << url;
        EXPECT_EQ(refused.error().text, "the server's address is on this machine");
    }
}

TEST(LimitsTest, ABodyBeyondItsLimitFailsWhateverItsAnnouncedLength) {
    Server server(100'000);
    // The limit is inclusive: 100000 bytes pass a limit of 100000 and fail one of 99999.
    auto whole = fetch(server.url(), {.body_size_limit = 100'000});
    ASSERT_TRUE(whole.has_value()) << whole.error().text;
    EXPECT_EQ(whole->size(), 100'000U);

    auto cut = fetch(server.url(), {.body_size_limit = 99'999});
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().failure, Failure::TooLarge);
    EXPECT_EQ(cut.error().text, "the answer is larger than 99999 bytes");

    // Only the announced size is limited here, and it fails with the same kind and text as the
    // body limit.
    auto announced = fetch(server.url(), {.announced_size_limit = 99'999});
    ASSERT_FALSE(announced.has_value());
    EXPECT_EQ(announced.error().failure, Failure::TooLarge);
    EXPECT_EQ(announced.error().text, "the answer is larger than 99999 bytes");
}

// Interim heads are no answer: the total time limit runs out under them as under silence, and
// the error tells that only interim heads came.
TEST(LimitsTest, InterimHeadsForEverEndAtTheTotalTimeLimit) {
    ProcessingForEver server;
    runtime::CancellationToken guard;  // a hang guard: without the time limit the wait never ends
    // Cancels after 600 waits of 100 ms, about a minute, or soon after the test ends. Being
    // declared after the guard, the thread is joined before the guard is destroyed.
    std::jthread stopper([&guard](std::stop_token stop) {
        for (int i = 0; i < 600 && !stop.stop_requested(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        guard.cancel();
    });
    // With a head every 20 ms, about 150 arrive within the 3 seconds, so a timer restarted by each
    // head would never run out.
    auto exchange = Exchange::start(Request{.url = server.url()}, {.total_timeout = std::chrono::seconds(3)}, guard);
    ASSERT_FALSE(exchange.has_value());
    EXPECT_EQ(exchange.error().failure, Failure::Timeout) << exchange.error().text;
    EXPECT_EQ(exchange.error().status, 102);
}

// A head the client cannot hold is named as such, not as the client running out of memory.
TEST(LimitsTest, AHugeResponseHeaderIsReportedAsOne) {
    // The body is 10 bytes in both cases, so only the header differs: 50000 bytes must pass, and 1
    // << 20, which is 1048576, must not.
    Server modest(10, 50'000);
    auto fine = fetch(modest.url(), {});
    ASSERT_TRUE(fine.has_value()) << fine.error().text;

    Server huge(10, std::size_t{1} << 20);
    auto refused = fetch(huge.url(), {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().failure, Failure::TooLarge);
    EXPECT_EQ(refused.error().text, "the server's response header is too large");
}

}  // namespace
}  // namespace http_client
