#include "loopback_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <cstdint>
#include <optional>

namespace tavix::llm::testing {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t head_read = 64 << 10;
constexpr std::size_t head_limit = 64 << 10;
// Bodies are taken in reads this large straight into their string: many small reads, each
// after a poll, cost more than a client needs to send a request of a few MiB.
constexpr std::size_t body_read = 1 << 20;
constexpr std::size_t body_limit = std::size_t{1} << 30;

std::string_view reason(int status) {
    switch (status) {
        case 100: return "Continue";
        case 102: return "Processing";
        case 200: return "OK";
        case 307: return "Temporary Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 411: return "Length Required";
        case 413: return "Content Too Large";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

std::string status_line(int status) {
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) + "\r\n";
}

// Writes every byte of the parts, in one call when the socket takes them.
bool send_all(int socket, std::initializer_list<std::string_view> parts) {
    std::array<iovec, 3> pieces{};
    std::size_t count = 0;
    for (std::string_view part : parts) {
        if (!part.empty()) pieces.at(count++) = {const_cast<char*>(part.data()), part.size()};
    }
    std::size_t first = 0;
    while (first < count) {
        msghdr message{};
        message.msg_iov = pieces.data() + first;
        message.msg_iovlen = count - first;
        const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        auto left = static_cast<std::size_t>(sent);
        while (first < count && left >= pieces[first].iov_len) left -= pieces[first++].iov_len;
        if (first < count) {
            pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + left;
            pieces[first].iov_len -= left;
        }
    }
    return true;
}

bool is_token(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](unsigned char c) {
        return std::isalnum(c) != 0 ||
               std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    });
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" sequences become their byte; a "%" without two hex digits stays as it is.
std::string percent_decoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Where the head's blank line starts and where the body starts after it; none when `s` does not
// hold it yet. Lines may end in "\r\n" or in "\n" alone.
std::optional<std::pair<std::size_t, std::size_t>> find_blank_line(std::string_view s, std::size_t from) {
    for (auto newline = s.find('\n', from); newline != std::string_view::npos; newline = s.find('\n', newline + 1)) {
        std::size_t next = newline + 1;
        if (next < s.size() && s[next] == '\r') ++next;
        if (next < s.size() && s[next] == '\n') return std::pair{newline, next + 1};
    }
    return std::nullopt;
}

// The request line and the headers; none when malformed.
std::optional<ServedRequest> parse_head(std::string_view head) {
    auto next_line = [&head] {
        const auto end = head.find('\n');
        std::string_view line = head.substr(0, end);
        head = end == std::string_view::npos ? std::string_view{} : head.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        return line;
    };
    const std::string_view line = next_line();
    const auto first = line.find(' '), last = line.rfind(' ');
    if (first == std::string_view::npos || first == last) return std::nullopt;
    const std::string_view method = line.substr(0, first), target = line.substr(first + 1, last - first - 1),
                           version = line.substr(last + 1);
    if (!is_token(method) || !target.starts_with('/') || (version != "HTTP/1.1" && version != "HTTP/1.0")) {
        return std::nullopt;
    }
    if (std::ranges::any_of(target, [](unsigned char c) { return c == ' ' || is_control(c); })) return std::nullopt;
    ServedRequest request;
    request.method = method;
    const auto question = target.find('?');
    request.path = percent_decoded(target.substr(0, question));
    if (question != std::string_view::npos) request.query = target.substr(question + 1);
    while (!head.empty()) {
        const std::string_view header = next_line();
        // A line that starts with a blank continues the last one, which HTTP/1.1 no longer allows.
        if (header.empty() || header.front() == ' ' || header.front() == '\t') return std::nullopt;
        const auto colon = header.find(':');
        if (colon == std::string_view::npos || !is_token(header.substr(0, colon))) return std::nullopt;
        const std::string_view value = trimmed(header.substr(colon + 1));
        if (std::ranges::any_of(value, [](unsigned char c) { return c != '\t' && is_control(c); })) return std::nullopt;
        request.headers.emplace_back(header.substr(0, colon), value);
    }
    return request;
}

std::optional<std::size_t> parse_length(std::string_view text) {
    std::size_t length = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return length;
}

// Answers with an empty body and closes. What the client still sends is read and dropped for a
// moment first: closing with bytes unread would reset the connection, and the client could lose
// the answer before reading it.
void refuse(int socket, int status, const std::atomic<bool>& stopping) {
    if (!send_all(socket, {status_line(status), "Content-Length: 0\r\nConnection: close\r\n\r\n"})) return;
    ::shutdown(socket, SHUT_WR);
    const auto until = std::chrono::steady_clock::now() + 200ms;
    std::array<char, 16 << 10> dropped{};
    while (!stopping && std::chrono::steady_clock::now() < until) {
        pollfd ready{socket, POLLIN, 0};
        if (::poll(&ready, 1, 20) <= 0) continue;
        const ssize_t got = ::recv(socket, dropped.data(), dropped.size(), MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return;
    }
}

}  // namespace

bool same_header_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

bool ChunkedWriter::head(int status, const HeaderList& headers) {
    std::string text = status_line(status);
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    text += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    return !stopping_ && send_all(socket_, {text});
}

bool ChunkedWriter::interim(int status) { return !stopping_ && send_all(socket_, {status_line(status), "\r\n"}); }

bool ChunkedWriter::piece(std::string_view bytes) {
    if (stopping_) return false;
    if (bytes.empty()) return true;  // an empty chunk would end the body
    std::array<char, 24> size{};
    char* end = std::to_chars(size.data(), size.data() + 20, bytes.size(), 16).ptr;
    *end++ = '\r';
    *end++ = '\n';
    return send_all(socket_, {std::string_view(size.data(), end), bytes, "\r\n"});
}

bool ChunkedWriter::end() { return !stopping_ && send_all(socket_, {"0\r\n\r\n"}); }

void ChunkedWriter::wait_until_gone() {
    std::array<char, 4096> dropped{};
    while (!stopping_) {
        pollfd ready{socket_, POLLIN | POLLRDHUP, 0};
        // The timeout only guards against a stop that does not wake the poll.
        const int count = ::poll(&ready, 1, 100);
        if (count < 0 && errno != EINTR) return;
        if (count <= 0) continue;
        if ((ready.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) != 0) return;
        if (::recv(socket_, dropped.data(), dropped.size(), MSG_DONTWAIT) == 0) return;
    }
}

LoopbackServer::LoopbackServer(int port, Handler handler, BodyStorage storage)
    : handler_(std::move(handler)), storage_(std::move(storage)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0) std::abort();
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    socklen_t size = sizeof(address);
    if (::bind(listener_, generic, size) != 0 || ::listen(listener_, SOMAXCONN) != 0 ||
        ::getsockname(listener_, generic, &size) != 0) {
        std::abort();
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_connections(); });
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::stop() {
    if (stopping_.exchange(true)) return;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    {
        std::lock_guard lock(mutex_);
        for (Connection& connection : connections_) {
            if (connection.socket >= 0) ::shutdown(connection.socket, SHUT_RDWR);
        }
    }
    // No thread adds or removes connections any more.
    for (Connection& connection : connections_) connection.thread.join();
    connections_.clear();
}

void LoopbackServer::accept_connections() {
    while (!stopping_) {
        pollfd ready{listener_, POLLIN, 0};
        // The timeout only guards against a stop that does not wake the poll.
        if (::poll(&ready, 1, 100) <= 0) continue;
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(1ms);
            continue;
        }
        int yes = 1;
        // Small events leave at once, as a provider's stream does.
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(socket);
            return;
        }
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (!it->done) {
                ++it;
                continue;
            }
            it->thread.join();
            it = connections_.erase(it);
        }
        Connection& connection = connections_.emplace_back();
        connection.socket = socket;
        connection.thread = std::thread([this, &connection] { serve(connection); });
    }
}

void LoopbackServer::serve(Connection& connection) {
    serve_request(connection.socket);
    std::lock_guard lock(mutex_);
    // Closed under the lock, so that stop() never shuts down a number already given to another socket.
    ::close(connection.socket);
    connection.socket = -1;
    connection.done = true;
}

void LoopbackServer::serve_request(int socket) {
    std::string buffer;
    std::optional<std::pair<std::size_t, std::size_t>> blank;
    while (!blank) {
        if (buffer.size() >= head_limit) return refuse(socket, 400, stopping_);
        const std::size_t had = buffer.size();
        buffer.resize(had + head_read);
        const ssize_t got = ::recv(socket, buffer.data() + had, head_read, 0);
        buffer.resize(had + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;  // gone before a whole head arrived
        blank = find_blank_line(buffer, std::max<std::size_t>(had, 3) - 3);
    }
    const auto [head_size, body_start] = *blank;
    std::optional<ServedRequest> request = parse_head(std::string_view(buffer).substr(0, head_size));
    if (!request) return refuse(socket, 400, stopping_);

    std::optional<std::size_t> length;
    bool expects_continue = false;
    for (const auto& [name, value] : request->headers) {
        // No client of the fake sends a chunked body.
        if (same_header_name(name, "Transfer-Encoding")) return refuse(socket, 411, stopping_);
        if (same_header_name(name, "Content-Length")) {
            const auto given = parse_length(value);
            if (!given || (length && *length != *given)) return refuse(socket, 400, stopping_);
            length = given;
        }
        if (same_header_name(name, "Expect") && same_header_name(value, "100-continue")) expects_continue = true;
    }
    const std::size_t size = length.value_or(0);
    if (size > body_limit) return refuse(socket, 413, stopping_);
    const std::string_view early = std::string_view(buffer).substr(body_start);
    if (expects_continue && early.size() < size && !send_all(socket, {"HTTP/1.1 100 Continue\r\n\r\n"})) return;

    request->body = storage_ ? storage_() : std::string();
    bool whole = true;
    // The bytes land in the string unfilled. libstdc++ 12 hands the operation the capacity it grew
    // to rather than the size asked for, so the size is taken from here.
    request->body.resize_and_overwrite(size, [&](char* data, std::size_t) {
        std::size_t got = std::min(early.size(), size);
        std::memcpy(data, early.data(), got);
        while (got < size) {
            const ssize_t read = ::recv(socket, data + got, std::min(size - got, body_read), 0);
            if (read < 0 && errno == EINTR) continue;
            if (read <= 0) {
                whole = false;
                break;
            }
            got += static_cast<std::size_t>(read);
        }
        return got;
    });
    if (!whole) return;  // the client left, or the server stops
    ChunkedWriter writer(socket, stopping_);
    handler_(*request, writer);
}

}  // namespace tavix::llm::testing
