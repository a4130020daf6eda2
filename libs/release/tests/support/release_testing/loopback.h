// A loopback server for the tests of https_get's callers: HTTPS with the committed test
// certificate (or plain HTTP), answering each path with a fixed answer and counting the
// requests per path. Routes may be changed while it runs; its methods are thread-safe.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace release::testing {

// The certificate the HTTPS server presents; as a CA file it makes the server trusted.
inline const std::string tls_cert_file = QLMR_RELEASE_TEST_TLS "/cert.pem";
inline const std::string tls_key_file = QLMR_RELEASE_TEST_TLS "/key.pem";

class Loopback {
public:
    explicit Loopback(bool tls = true) : tls_(tls) {
        if (tls) {
            server_ = std::make_unique<httplib::SSLServer>(tls_cert_file.c_str(), tls_key_file.c_str());
        } else {
            server_ = std::make_unique<httplib::Server>();
        }
        server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // stop() only takes effect once the accept loop runs.
        while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Loopback() {
        server_->stop();
        thread_.join();
    }
    Loopback(const Loopback&) = delete;
    Loopback& operator=(const Loopback&) = delete;

    // `delay` passes before the head is sent.
    void route(const std::string& path, int status, std::string body,
               std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        std::lock_guard lock(mutex_);
        routes_[path] = Route{status, std::move(body), "", delay, false};
    }
    void redirect(const std::string& path, std::string location) {
        std::lock_guard lock(mutex_);
        routes_[path] = Route{302, "moved", std::move(location), {}, false};
    }
    // Announces one byte more than `body` and closes the connection after sending `body`.
    void cut_short(const std::string& path, int status, std::string body) {
        std::lock_guard lock(mutex_);
        routes_[path] = Route{status, std::move(body), "", {}, true};
    }

    [[nodiscard]] std::string url(std::string_view path) const {
        return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    [[nodiscard]] int hits(const std::string& path) const {
        std::lock_guard lock(mutex_);
        auto it = hits_.find(path);
        return it == hits_.end() ? 0 : it->second;
    }

private:
    struct Route {
        int status;
        std::string body;
        std::string location;
        std::chrono::milliseconds delay;
        bool cut;
    };

    void answer(const httplib::Request& req, httplib::Response& res) {
        Route route{418, "", "", {}, false};
        {
            std::lock_guard lock(mutex_);
            ++hits_[req.path];
            if (auto it = routes_.find(req.path); it != routes_.end()) route = it->second;
        }
        std::this_thread::sleep_for(route.delay);
        res.status = route.status;
        if (!route.location.empty()) res.set_header("Location", route.location);
        if (route.cut) {
            res.set_content_provider(route.body.size() + 1, "application/octet-stream",
                                     [body = route.body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset < body.size())
                                             sink.write(body.data() + offset, body.size() - offset);
                                         return offset < body.size();  // false drops the connection
                                     });
        } else {
            res.set_content(route.body, "application/octet-stream");
        }
    }

    bool tls_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::map<std::string, int> hits_;
};

// An https address on which nothing listens: the port was bound and then closed again.
inline std::string refusing_url(std::string_view path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ::close(fd);
    return "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + std::string(path);
}

}  // namespace release::testing
