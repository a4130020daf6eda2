/*
 * Tests when an MCP connector counts as reached through a proxy, and how that changes the rule
 * against servers on this machine. The first test feeds reached_through_proxy a made-up
 * environment through a lookup function. The second sets the real proxy variables with
 * ProxyEnvironment, runs a test server and a small CONNECT proxy on the loopback, and lists the
 * server's tools through both. The request lines kept by the proxy show whether a connection went
 * through it.
 */
#include "infra/mcp/proxy.h"

#include <gtest/gtest.h>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "http-client/exchange.h"
#include "infra/mcp/session.h"
#include "infra/mcp/tool.h"
#include "mcp_testing/server.h"

namespace infra::mcp {
namespace {

using testing::McpTestServer;

TEST(ReachedThroughProxy, TheEnvironmentIsReadAsTheHttpClientReadsIt) {
    using Environment = std::map<std::string, std::string, std::less<>>;
    struct Case {
        std::string name;
        std::string url;
        Environment environment;
        bool proxied;
    };
    const std::string proxy = "http://127.0.0.1:3128";
    const std::string server = "https://mcp.example.com/mcp";
    const std::vector<Case> cases = {
        {"no proxy named", server, {}, false},
        {"https_proxy", server, {{"https_proxy", proxy}}, true},
        {"HTTPS_PROXY", server, {{"HTTPS_PROXY", proxy}}, true},
        {"an empty https_proxy hides HTTPS_PROXY", server, {{"https_proxy", ""}, {"HTTPS_PROXY", proxy}}, false},
        {"an empty https_proxy hides all_proxy too", server, {{"https_proxy", ""}, {"all_proxy", proxy}}, false},
        {"all_proxy", server, {{"all_proxy", "socks5h://127.0.0.1:1080"}}, true},
        {"ALL_PROXY", server, {{"ALL_PROXY", proxy}}, true},
        {"http_proxy serves only plain http", server, {{"http_proxy", proxy}, {"HTTP_PROXY", proxy}}, false},
        {"no_proxy *", server, {{"https_proxy", proxy}, {"no_proxy", "*"}}, false},
        {"no_proxy naming the host",
         server,
         {{"https_proxy", proxy}, {"no_proxy", "intranet, mcp.example.com"}},
         false},
        {"no_proxy naming a domain above it", server, {{"https_proxy", proxy}, {"no_proxy", ".Example.COM."}}, false},
        {"no_proxy naming another domain ending alike",
         "https://mcp.notexample.com/mcp",
         {{"https_proxy", proxy}, {"no_proxy", "example.com"}},
         true},
        {"NO_PROXY", server, {{"https_proxy", proxy}, {"NO_PROXY", "example.com"}}, false},
        {"an empty no_proxy hides NO_PROXY",
         server,
         {{"https_proxy", proxy}, {"no_proxy", ""}, {"NO_PROXY", "example.com"}},
         true},
        {"an address range holding the host",
         "https://10.1.2.3/mcp",
         {{"https_proxy", proxy}, {"no_proxy", "192.168.0.0/16,10.0.0.0/8"}},
         false},
        {"an address outside the range",
         "https://10.1.2.3/mcp",
         {{"https_proxy", proxy}, {"no_proxy", "10.1.2.4"}},
         true},
        {"a name token never names an address",
         "https://10.1.2.3/mcp",
         {{"https_proxy", proxy}, {"no_proxy", "2.3"}},
         true},
        {"an IPv6 range", "https://[fd00::5]:8443/mcp", {{"https_proxy", proxy}, {"no_proxy", "fd00::/8"}}, false},
        {"an address that does not parse", "https//mcp.example.com", {{"https_proxy", proxy}}, false},
    };
    for (const auto& c : cases) {
        const EnvironmentLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
            // The map's transparent comparison lets a string_view be looked up without building a
            // string. A variable set to "" returns an empty string here and only an absent one
            // returns nullopt, a difference several cases depend on.
            const auto found = c.environment.find(name);
            if (found == c.environment.end()) return std::nullopt;
            return found->second;
        };
        EXPECT_EQ(reached_through_proxy(c.url, lookup), c.proxied) << c.name;
    }
}

// Sets the proxy variables for one test and puts them back after it.
class ProxyEnvironment {
public:
    // Clears all eight variables before setting the given ones, so that a proxy configured on the
    // developer's machine cannot alter the result. The keys must be among names, because the
    // destructor removes no others. The environment belongs to the whole process, so two of these
    // must not overlap in different threads.
    explicit ProxyEnvironment(const std::map<std::string, std::string>& set) {
        for (const char* name : names) {
            // The value is copied into saved_ before the variable is unset, since the pointer from
            // getenv may not outlive that call. A variable that was unset gets no entry and so
            // stays unset afterwards.
            if (const char* value = std::getenv(name)) saved_[name] = value;
            ::unsetenv(name);
        }
        for (const auto& [name, value] : set) ::setenv(name.c_str(), value.c_str(), 1);
    }
    // A copy would restore the environment a second time, perhaps in the middle of another test.
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;
    ~ProxyEnvironment() {
        // Clearing comes first: a variable that the test set but that did not exist before has no
        // entry in saved_ and would otherwise remain.
        for (const char* name : names) ::unsetenv(name);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    static constexpr std::array names = {"https_proxy", "HTTPS_PROXY", "all_proxy",  "ALL_PROXY",
                                         "no_proxy",    "NO_PROXY",    "http_proxy", "HTTP_PROXY"};
    std::map<std::string, std::string> saved_;
};

// A firm's proxy on this machine: each CONNECT is tunnelled to one port of the loopback,
// whatever host it names, and its request line kept.
class LoopbackConnectProxy {
public:
    // Binds to port 0, so the system picks a free port, and getsockname then reads the chosen
    // number back into address for url().
    explicit LoopbackConnectProxy(int target_port) : target_port_(target_port) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("the proxy could not listen");
        }
        port_ = ntohs(address.sin_port);
        // Started last, once the socket listens and every member is constructed, because the
        // thread uses the listener, the mutex and the containers at once.
        acceptor_ = std::thread([this] { accept_all(); });
    }
    LoopbackConnectProxy(const LoopbackConnectProxy&) = delete;
    LoopbackConnectProxy& operator=(const LoopbackConnectProxy&) = delete;
    // Stops in two stages. The acceptor ends first, so that no tunnel can be added any more; then
    // the open sockets are shut down, which wakes the tunnels from recv or poll, and their threads
    // are joined.
    ~LoopbackConnectProxy() {
        ::shutdown(listener_, SHUT_RDWR);  // ends the acceptor's wait
        // The listener is closed only after this join, so its descriptor number cannot be reused
        // while the acceptor may still pass it to accept4.
        acceptor_.join();
        ::close(listener_);
        std::vector<std::thread> tunnels;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
            // The threads are moved out under the lock but joined without it: each of them takes
            // the same mutex at the end of serve, and joining while holding it would deadlock.
            tunnels = std::move(tunnels_);
        }
        for (auto& tunnel : tunnels) tunnel.join();
    }

    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Returns a copy made under the lock, as tunnel threads may append at the same time.
    [[nodiscard]] std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    static sockaddr_in loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        return address;
    }

    void accept_all() {
        while (true) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // Shutting the listener down makes accept4 fail, which is how the destructor ends this
            // loop.
            if (client < 0) return;
            std::lock_guard lock(mutex_);
            // The client is recorded before its thread exists, so the destructor finds the socket
            // even if the thread has not run yet.
            open_.insert(client);
            tunnels_.emplace_back([this, client] { serve(client); });
        }
    }

    void serve(int client) {
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        {
            std::lock_guard lock(mutex_);
            // Recorded before connecting, so that the destructor can interrupt this socket too.
            open_.insert(server);
            // If the destructor has already gone through open_, it missed the new server socket.
            // With the client shut down, the tunnel ends at its next recv from or send to the
            // client.
            if (stopping_) ::shutdown(client, SHUT_RDWR);
        }
        tunnel(client, server);
        std::lock_guard lock(mutex_);
        for (const int fd : {client, server}) {
            // Erased and closed under one lock: otherwise the destructor could shut down a
            // descriptor number that had meanwhile been given to something else.
            open_.erase(fd);
            ::close(fd);
        }
    }

    // Reads the request head, connects, answers 200 and then copies bytes both ways. It just
    // returns on any failure, since serve closes both sockets afterwards.
    void tunnel(int client, int server) {
        std::string head;
        char buffer[16384];
        // The head may arrive in several pieces, so bytes are gathered until the blank line that
        // ends it.
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lock(mutex_);
            // Kept before the client gets its answer, so a test that has finished a call through
            // the proxy finds the line in requests().
            requests_.push_back(head.substr(0, head.find("\r\n")));
        }
        const sockaddr_in target = loopback(target_port_);
        if (::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) return;
        constexpr std::string_view established = "HTTP/1.1 200 Connection established\r\n\r\n";
        if (::send(client, established.data(), established.size(), MSG_NOSIGNAL) < 0) return;
        // Two entries, so that 1 - from is always the opposite end: bytes read from 0 go to 1 and
        // the other way round.
        std::array<pollfd, 2> ends{pollfd{client, POLLIN, 0}, pollfd{server, POLLIN, 0}};
        while (::poll(ends.data(), ends.size(), -1) > 0) {
            for (std::size_t from = 0; from < ends.size(); ++from) {
                // Any event counts, not just POLLIN: after a hang-up or an error the recv below
                // returns 0 or less and ends the tunnel.
                if (ends[from].revents == 0) continue;
                const ssize_t n = ::recv(ends[from].fd, buffer, sizeof buffer, 0);
                if (n <= 0 || ::send(ends[1 - from].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
            }
        }
    }

    int target_port_;
    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    // Guards stopping_, open_, tunnels_ and requests_. It is mutable so that the const requests()
    // can lock it.
    mutable std::mutex mutex_;
    bool stopping_ = false;
    std::set<int> open_;
    std::vector<std::thread> tunnels_;
    std::vector<std::string> requests_;
};

// Whether `host` is reached on this machine when connected to directly.
bool resolves_to_this_machine(const std::string& host) {
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, nullptr, &found) != 0) return false;
    // Starts true only if there is an address at all; after that a single address that is not
    // local makes the answer false for good.
    bool local = found != nullptr;
    for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw =
            at->ai_family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(at->ai_addr)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(at->ai_addr)->sin6_addr);
        local = local && ::inet_ntop(at->ai_family, raw, text, sizeof text) != nullptr &&
                http_client::is_local_address(text);
    }
    ::freeaddrinfo(found);
    return local;
}

// Returns either the tool names joined by spaces or the error message, so one string comparison
// covers both success and refusal.
std::string listed(const StoredConnector& connector, const TransportOptions& options) {
    auto tools = list_mcp_tools(connector, std::nullopt, options);
    if (!tools) return message(tools.error());
    std::string names;
    for (const auto& tool : *tools) names += (names.empty() ? "" : " ") + tool->definition().name;
    return names;
}

// The connector's name is this machine's, which a direct connection refuses once it is
// resolved; behind a proxy on this machine the proxy decides where the connection goes, and the
// address rules judge the connector's own host and literal addresses alone.
TEST(ReachedThroughProxy, BehindAProxyOnThisMachineTheConnectorsOwnHostIsJudged) {
    McpTestServer server("sse");
    const std::string host = McpTestServer::host_name();
    if (!resolves_to_this_machine(host)) GTEST_SKIP() << host << " does not resolve to this machine here";
    TransportOptions options = server.options();
    options.allow_this_machine = false;  // the program's own rules, with the test's certificate
    const StoredConnector connector{"docs", server.url_on(host), true, std::nullopt};
    const std::string refused_here = "could not connect to MCP server 'docs': the server's address is on this machine";

    // Declared after the server, so it is destroyed first and its tunnels are gone before the
    // server stops. It also outlives both environments below, which name its url.
    LoopbackConnectProxy proxy(server.port());
    {
        ProxyEnvironment environment({{"https_proxy", proxy.url()}});
        EXPECT_EQ(listed(connector, options), "docs__search docs__inspect");
        ASSERT_FALSE(proxy.requests().empty());
        // The proxy is given the host name and not a resolved address, so it is the proxy that
        // decides where the name leads.
        EXPECT_EQ(proxy.requests().front(), "CONNECT " + host + ":" + std::to_string(server.port()) + " HTTP/1.1");
        // A literal address of this machine is refused before any connection, proxy or not.
        const std::size_t tunnelled = proxy.requests().size();
        EXPECT_EQ(listed(StoredConnector{"docs", server.url(), true, std::nullopt}, options),
                  "that address points at this machine. An MCP connector must be an https:// address on a host that "
                  "is not this machine.");
        EXPECT_EQ(proxy.requests().size(), tunnelled);
    }
    // Two ways to a direct connection: no proxy variable at all, or a proxy with the host exempted
    // by no_proxy. The size streamed on failure, 0 or 2, tells which one it was.
    for (const auto& direct :
         std::vector<std::map<std::string, std::string>>{{}, {{"https_proxy", proxy.url()}, {"no_proxy", host}}}) {
        ProxyEnvironment environment(direct);
        const std::size_t tunnelled = proxy.requests().size();
        EXPECT_EQ(listed(connector, options), refused_here) << direct.size();
        EXPECT_EQ(proxy.requests().size(), tunnelled) << "a direct connection passes no proxy";
    }
}

}  // namespace
}  // namespace infra::mcp
