/*
 * Drives one libcurl transfer through a multi handle so that a blocking caller can stop between
 * chunks and be woken by a cancellation. `start` configures the handles in a heap-allocated State
 * and pumps until the final head is in; `next_chunk` pumps the same transfer until body bytes are
 * waiting or it ends. During a pump, libcurl calls on_header and on_body, which write status,
 * headers and bytes into that State, and on_open_socket, which can veto an address. Failures are
 * turned into an Error by State::error, which uses flags left by those callbacks to tell apart
 * causes that share a libcurl code.
 */
#include "http-client/exchange.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <optional>
#include <stop_token>
#include <utility>

#include "result/try.h"

namespace http_client {

namespace {

// The casts to unsigned char matter: std::tolower is undefined for negative values, which a plain
// char above 127 can be.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// The result is a view into the caller's characters, so it lives no longer than they do. Input of
// white space alone gives an empty view, which is how on_header recognises the line that ends a
// head.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())) != 0) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())) != 0) s.remove_suffix(1);
    return s;
}

// libcurl's text as one lower-case sentence without a final full stop ("SSL ..." stays).
std::string describe(CURLcode code, const char* error_buffer) {
    // The buffer holds the more specific message when libcurl wrote one; a null or empty buffer
    // falls back to the fixed text for the code.
    std::string text = error_buffer != nullptr && error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' ')) {
        text.pop_back();
    }
    // Only a capital followed by a small letter is lowered: "Couldn't connect" becomes "couldn't
    // connect", while "SSL connect error" keeps its abbreviation.
    if (text.size() >= 2 && std::isupper(static_cast<unsigned char>(text[0])) != 0 &&
        std::islower(static_cast<unsigned char>(text[1])) != 0) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

// Maps by code alone. Cases that need more than the code, such as a refused local address or an
// oversized body, are settled in State::error before it gets here.
Failure classify(CURLcode code) {
    switch (code) {
        case CURLE_FAILED_INIT:
        case CURLE_OUT_OF_MEMORY: return Failure::NoClient;
        case CURLE_URL_MALFORMAT: return Failure::BadAddress;
        case CURLE_UNSUPPORTED_PROTOCOL: return Failure::UnsupportedProtocol;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT: return Failure::Connect;
        case CURLE_OPERATION_TIMEDOUT: return Failure::Timeout;
        case CURLE_FILESIZE_EXCEEDED: return Failure::TooLarge;
        default: return Failure::Other;
    }
}

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

const std::string cancelled_text = "the request was cancelled";

}  // namespace

// Lives on the heap and stays at one address, because libcurl holds raw pointers to it and to its
// error buffer. Moving an Exchange moves just the owning pointer, so those stay valid. Members are
// destroyed in reverse order, which makes the order below part of the design.
struct Exchange::State {
    // Before the handles, so that they outlive the easy handle that points at them.
    std::unique_ptr<curl_slist, ListDeleter> header_list;
    // CURLOPT_POSTFIELDS does not copy, so this share of the bytes has to last as long as the easy
    // handle may send them.
    std::shared_ptr<const std::string> body;  // libcurl reads the request body from here
    std::unique_ptr<CURLM, MultiDeleter> multi;
    std::unique_ptr<CURL, EasyDeleter> easy;
    bool attached = false;  // the easy handle is in the multi handle
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    // Whether redirects are followed; on_header needs it to tell a redirect that will be passed
    // over from one that is the answer.
    bool follow = false;

    long status = 0;
    std::vector<Header> headers;
    bool has_location = false;
    bool head_final = false;  // the final answer's head has ended

    // Filled by on_body and emptied by next_chunk. Body bytes that come in together with the head
    // wait here until the first next_chunk call.
    std::string pending;  // body bytes not yet handed out
    std::uint64_t body_limit = 0;
    std::uint64_t announced_limit = 0;
    std::uint64_t body_received = 0;
    bool body_too_large = false;
    bool refuse_local = false;
    bool refused_local = false;  // an address of this machine was refused
    bool finished = false;
    CURLcode result = CURLE_OK;

    runtime::CancellationToken cancel;
    // Declared last: destroyed first, before the multi handle it wakes.
    std::optional<std::stop_callback<std::function<void()>>> wake;

    // The callback goes first: destroying it waits for a call running on another thread, so no
    // wake-up can reach the multi handle afterwards. The easy handle is then detached before the
    // member destructors clean up both handles.
    ~State() {
        wake.reset();
        if (attached) curl_multi_remove_handle(multi.get(), easy.get());
    }

    [[nodiscard]] Error error(CURLcode code) const {
        // Returning 0 from on_body surfaces as a plain write error, so the flag is what shows that
        // the size limit was the cause.
        if (body_too_large && code == CURLE_WRITE_ERROR) {
            return Error{Failure::TooLarge, "the answer is larger than " + std::to_string(body_limit) + " bytes",
                         status};
        }
        if (code == CURLE_FILESIZE_EXCEEDED && announced_limit > 0) {
            return Error{Failure::TooLarge, "the answer is larger than " + std::to_string(announced_limit) + " bytes",
                         status};
        }
        // libcurl refuses a header line beyond its own limit as running out of memory.
        if (code == CURLE_OUT_OF_MEMORY && status != 0 && !head_final) {
            return Error{Failure::TooLarge, "the server's response header is too large", status};
        }
        // To libcurl a vetoed socket is a failed connection like any other; the flag set in
        // on_open_socket gives the real reason.
        if (refused_local && code == CURLE_COULDNT_CONNECT) {
            return Error{Failure::LocalPeer, "the server's address is on this machine", status};
        }
        return Error{classify(code), describe(code, error_buffer.data()), status};
    }

    // Runs the transfer until `done()` holds or it ends; false when cancelled.
    template <class Done>
    bool pump(Done done) {
        // `done` is tested before cancellation, so bytes already in `pending` are still handed out
        // after a cancel, and a finished transfer is not run again.
        while (!finished && !done()) {
            if (cancel.is_cancelled()) return false;
            int running = 0;
            CURLMcode mc = curl_multi_perform(multi.get(), &running);
            int queued = 0;
            // The completion message is the one place the transfer's result is reported, so the
            // queue is read after each perform. There is a single easy handle, hence one result to
            // keep.
            while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
                if (msg->msg == CURLMSG_DONE) {
                    finished = true;
                    result = msg->data.result;
                }
            }
            // A failure of the multi handle itself yields no completion message; without this the
            // loop would go on waiting for one. A result already recorded in this round is kept.
            if (mc != CURLM_OK && !finished) {
                finished = true;
                result = CURLE_FAILED_INIT;
            }
            // Checked again because perform has just run the callbacks. Going on to the poll could
            // wait up to a second with the awaited data already here.
            if (finished || done()) break;
            // Returns on socket activity, on curl_multi_wakeup from the cancel callback, or after
            // 1000 ms at the latest, when the loop looks at the token again.
            curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
        }
        // An outcome that is already known wins over a cancellation that arrived in the same
        // round.
        return !cancel.is_cancelled() || finished || done();
    }
};

namespace {

// Called once per header line, line end included, for each head of the exchange: interim ones,
// redirects and the final one. A status line wipes what the previous head left, so the State ends
// up describing the latest head.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& s = *static_cast<Exchange::State*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // "HTTP/1.1 200 OK" or "HTTP/2 200": a new head begins
        s.status = 0;
        s.headers.clear();
        s.has_location = false;
        const std::size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            // Reads at most three digits after the first space: "HTTP/1.1 200 OK" gives 2, then
            // 20, then 200. A line without a space or digits leaves the status at 0, which never
            // counts as final.
            for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
                const char c = line[i];
                if (c < '0' || c > '9') break;
                s.status = s.status * 10 + (c - '0');
            }
        }
    } else if (trim(line).empty()) {
        // An empty line ends a head, but not necessarily the last one. A 100 is below 200 and is
        // passed over, as is a 302 with a Location while following. The same 302 with following
        // off, or without a Location, is the final answer.
        const bool followed = s.follow && s.status >= 300 && s.status <= 399 && s.has_location;
        if (s.status >= 200 && !followed) s.head_final = true;
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
        // Splits at the first colon, so a value with colons of its own, such as an address with a
        // port, stays whole.
        Header h{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))};
        if (equal_ignoring_case(h.name, "location") && !h.value.empty()) s.has_location = true;
        s.headers.push_back(std::move(h));
    }
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& s = *static_cast<Exchange::State*>(user);
    const std::size_t n = size * count;
    s.body_received += n;
    // The chunk that crosses the limit is dropped whole. With a limit of 10, 8 bytes and then 4
    // make 12: the first 8 stay in `pending`, the 4 do not. Exactly 10 bytes still pass.
    if (s.body_limit > 0 && s.body_received > s.body_limit) {
        s.body_too_large = true;
        return 0;  // libcurl ends the transfer with a write error
    }
    s.pending.append(data, n);
    return n;
}

// Goes through the numeric text so that is_local_address remains the single place that decides
// what is local. An address that cannot be written out counts as local and is refused.
bool is_local_sockaddr(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) == nullptr) return true;
    } else if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) == nullptr) return true;
    } else {
        return true;  // only the internet families lead to a server elsewhere
    }
    return is_local_address(text);
}

// Called for each address libcurl is about to connect to, after name resolution, so the
// check sees the address itself and not the name the user wrote.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto& s = *static_cast<Exchange::State*>(user);
    if (s.refuse_local && is_local_sockaddr(&address->addr)) {
        s.refused_local = true;
        // Makes libcurl give up on this address and go on to the next one the name resolved to, if
        // there is one.
        return CURL_SOCKET_BAD;
    }
    // With this callback installed libcurl no longer opens the socket itself. SOCK_CLOEXEC keeps
    // the descriptor from being inherited by programs this process starts.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

void initialize() {
    // Once per process, before the first handle, so that handles need not race to do it.
    [[maybe_unused]] static const CURLcode global_init = curl_global_init(CURL_GLOBAL_DEFAULT);
}

std::expected<Exchange, Error> Exchange::start(const Request& request, const Options& options,
                                               const runtime::CancellationToken& cancel) {
    // Copies the body once into shared storage. Other methods pass null, as their body is not
    // sent.
    return start(request, request.method == "POST" ? std::make_shared<const std::string>(request.body) : nullptr,
                 options, cancel);
}

std::expected<Exchange, Error> Exchange::start(const Request& request, std::shared_ptr<const std::string> body,
                                               const Options& options, const runtime::CancellationToken& cancel) {
    initialize();
    // The parts are not used here; parsing first makes a malformed address fail before any handle
    // exists.
    QLMR_TRY_VOID(parse_address(request.url));

    auto state = std::make_unique<State>();
    State& s = *state;
    s.cancel = cancel;
    s.multi.reset(curl_multi_init());
    s.easy.reset(curl_easy_init());
    if (!s.multi || !s.easy) return std::unexpected(s.error(CURLE_FAILED_INIT));
    CURL* h = s.easy.get();

    CURLcode rc = CURLE_OK;
    // Keeps the first failure and ignores later results, so the long run of options needs a single
    // check at its end.
    const auto set = [&rc](CURLcode result) {
        if (rc == CURLE_OK) rc = result;
    };
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, s.error_buffer.data()));
    set(curl_easy_setopt(h, CURLOPT_VERBOSE, 0L));
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    // A proxy's answer to CONNECT is no head of the server's: passed on, it would be taken for
    // the final one, a 200 without headers or body.
    set(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    set(curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()));
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, options.protocols.c_str()));
    // Must agree with CURLOPT_FOLLOWLOCATION below. If it said false while libcurl followed,
    // on_header would take the redirect's head for the final one and `start` would return too
    // early.
    s.follow = options.max_redirects > 0;
    if (s.follow) {
        set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
        set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, options.redirect_protocols.c_str()));
        set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.max_redirects));
        // Headers we set stay with the first host.
        set(curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L));
    } else {
        set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
    }
    if (options.connect_timeout.count() > 0) {
        set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count())));
    }
    if (options.total_timeout.count() > 0) {
        set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count())));
    }
    if (options.announced_size_limit > 0) {
        set(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.announced_size_limit)));
    }
    if (!options.ca_file.empty()) set(curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str()));
    s.body_limit = options.body_size_limit;
    s.announced_limit = options.announced_size_limit;
    s.refuse_local = options.refuse_local_peers;
    if (s.refuse_local) {
        set(curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket));
        set(curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &s));
    }

    for (const Header& header : request.headers) {
        std::string line = header.name + ": " + header.value;
        curl_slist* grown = curl_slist_append(s.header_list.get(), line.c_str());
        if (grown == nullptr) return std::unexpected(s.error(CURLE_OUT_OF_MEMORY));
        // curl_slist_append returns the same head when the list is not empty, so a plain reset
        // would free the list just extended. Release comes after the null check because on failure
        // the old list is untouched and still needs its owner.
        s.header_list.release();
        s.header_list.reset(grown);
    }
    // libcurl would otherwise wait for a "100 Continue" before sending a larger body.
    if (curl_slist* grown = curl_slist_append(s.header_list.get(), "Expect:")) {
        s.header_list.release();
        s.header_list.reset(grown);
    }
    set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, s.header_list.get()));
    if (request.method == "POST") {
        // A null body becomes an empty string: a null POSTFIELDS would make libcurl ask a read
        // callback for the data. The explicit size below lets the body contain zero bytes.
        s.body = body ? std::move(body) : std::make_shared<const std::string>();
        set(curl_easy_setopt(h, CURLOPT_POST, 1L));
        set(curl_easy_setopt(h, CURLOPT_POSTFIELDS, s.body->data()));
        set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.body->size())));
    } else if (request.method != "GET") {
        set(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
    }
    set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header));
    set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &s));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &s));
    if (rc != CURLE_OK) return std::unexpected(s.error(rc));

    if (curl_multi_add_handle(s.multi.get(), h) != CURLM_OK) return std::unexpected(s.error(CURLE_FAILED_INIT));
    // Set only once the add has succeeded, so that the destructor does not remove a handle that
    // was never added.
    s.attached = true;
    CURLM* multi = s.multi.get();
    // curl_multi_wakeup may be called from another thread, which is what lets a cancel interrupt
    // the poll. If the token is already cancelled the callback runs right here, and pump then
    // returns before the transfer starts.
    s.wake.emplace(cancel.stop_token(), std::function<void()>([multi] { curl_multi_wakeup(multi); }));

    if (!s.pump([&s] { return s.head_final; })) {
        return std::unexpected(Error{Failure::Cancelled, cancelled_text, s.status});
    }
    if (!s.head_final) {
        // A transfer that ended without a final head always ends with an error code.
        return std::unexpected(s.error(s.result == CURLE_OK ? CURLE_GOT_NOTHING : s.result));
    }
    return Exchange(std::move(state));
}

Exchange::Exchange(std::unique_ptr<State> state) : state_(std::move(state)) {}
Exchange::Exchange(Exchange&&) noexcept = default;
Exchange& Exchange::operator=(Exchange&&) noexcept = default;
// These members are defaulted here, not in the header, because unique_ptr needs the complete State
// to destroy it. After a move the source holds no State and may only be destroyed or assigned to.
Exchange::~Exchange() = default;

long Exchange::status() const { return state_->status; }
const std::vector<Header>& Exchange::headers() const { return state_->headers; }

std::optional<std::string_view> Exchange::header(std::string_view name) const {
    for (const Header& h : state_->headers) {
        // The view points into the stored header, so it must not be used once this exchange's
        // State is gone.
        if (equal_ignoring_case(h.name, name)) return h.value;
    }
    return std::nullopt;
}

std::expected<std::optional<std::string>, Error> Exchange::next_chunk() {
    State& s = *state_;
    if (!s.pump([&s] { return !s.pending.empty(); })) {
        return std::unexpected(Error{Failure::Cancelled, cancelled_text, s.status});
    }
    // Waiting bytes go out before any error is looked at. If the transfer breaks after some data,
    // this call returns the data and the next one, finding the transfer finished, returns the
    // error at once.
    if (!s.pending.empty()) return std::optional<std::string>(std::exchange(s.pending, {}));
    if (s.result != CURLE_OK) return std::unexpected(s.error(s.result));
    return std::optional<std::string>();
}

// Needs an explicit scheme: with flags of 0, libcurl refuses "example.com/x" instead of guessing
// one.
std::expected<Address, Error> parse_address(std::string_view url) {
    initialize();
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle) return std::unexpected(Error{Failure::NoClient, describe(CURLE_OUT_OF_MEMORY, nullptr)});
    // libcurl wants a terminated string, which a string_view does not promise.
    const std::string text(url);
    if (CURLUcode uc = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0); uc != CURLUE_OK) {
        std::string words = curl_url_strerror(uc);
        return std::unexpected(
            Error{Failure::BadAddress, "invalid address: " + describe(CURLE_URL_MALFORMAT, words.c_str())});
    }
    Address address;
    // A file address has no host: that is for the allowed schemes to refuse, not the parse.
    for (auto [part, out] : {std::pair{CURLUPART_SCHEME, &address.scheme}, std::pair{CURLUPART_HOST, &address.host}}) {
        char* value = nullptr;
        // A missing part leaves its field empty and is not an error. libcurl allocates each
        // returned string, so it is copied and then freed; freeing null does nothing.
        if (curl_url_get(handle.get(), part, &value, 0) == CURLUE_OK && value != nullptr) *out = value;
        curl_free(value);
    }
    for (std::string* part : {&address.scheme, &address.host}) {
        std::ranges::transform(*part, part->begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    // "[::1]" becomes "::1", the bracketless form that is_loopback_host and inet_pton accept.
    if (address.host.size() >= 2 && address.host.front() == '[' && address.host.back() == ']') {
        address.host = address.host.substr(1, address.host.size() - 2);
    }
    return address;
}

// Works on the text alone and resolves nothing, so a name other than "localhost" gives false even
// if it leads to a loopback address.
bool is_loopback_host(std::string_view host) {
    if (equal_ignoring_case(host, "localhost")) return true;
    const std::string text(host);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6) != 0;
    return false;
}

namespace {

// Takes the address in host order, since the shift would pick the wrong octet on a little-endian
// machine otherwise.
bool is_local_v4(std::uint32_t host_order) {
    const std::uint32_t first = host_order >> 24;
    return first == 127 || first == 0;
}

}  // namespace

bool is_local_address(std::string_view numeric) {
    const std::string text(numeric);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return is_local_v4(ntohl(v4.s_addr));
    in6_addr v6{};
    // Text that is no numeric address gives false, so a host name has to be resolved before it is
    // judged here.
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6)) return true;
    const bool mapped = IN6_IS_ADDR_V4MAPPED(&v6);
    const bool compatible = IN6_IS_ADDR_V4COMPAT(&v6);
    if (!mapped && !compatible) return false;
    const std::uint32_t embedded = (std::uint32_t{v6.s6_addr[12]} << 24) | (std::uint32_t{v6.s6_addr[13]} << 16) |
                                   (std::uint32_t{v6.s6_addr[14]} << 8) | std::uint32_t{v6.s6_addr[15]};
    return is_local_v4(embedded);
}

}  // namespace http_client
