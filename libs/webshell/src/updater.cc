// The updater facility's network and file work: the signed manifest check, the verified
// download, and the replacement of a self-contained image.
#include "webshell/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <compare>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "jsonio/value.h"

namespace webshell::updater {

namespace {

using jsonio::Value;

// ---- versions ------------------------------------------------------------------------------

// A SemVer 2.0.0 version; the identifiers point into the parsed text.
struct Version {
    std::array<std::uint64_t, 3> core{};
    std::vector<std::string_view> pre_release;
    std::vector<std::string_view> build;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool all_digits(std::string_view s) { return std::ranges::all_of(s, is_digit); }

std::optional<std::vector<std::string_view>> identifiers(std::string_view s, bool leading_zero_ok) {
    std::vector<std::string_view> out;
    while (true) {
        const std::size_t dot = s.find('.');
        const std::string_view id = s.substr(0, dot);
        const bool valid = !id.empty() && std::ranges::all_of(id, [](char c) {
            return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        });
        if (!valid || (!leading_zero_ok && id.size() > 1 && id.front() == '0' && all_digits(id))) return std::nullopt;
        out.push_back(id);
        if (dot == std::string_view::npos) return out;
        s.remove_prefix(dot + 1);
    }
}

// Leading "v" characters are allowed and ignored: release tags often carry one.
std::optional<Version> parse_version(std::string_view text) {
    text.remove_prefix(std::min(text.find_first_not_of('v'), text.size()));
    Version v;
    if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
        auto build = identifiers(text.substr(plus + 1), true);
        if (!build) return std::nullopt;
        v.build = std::move(*build);
        text = text.substr(0, plus);
    }
    if (const std::size_t hyphen = text.find('-'); hyphen != std::string_view::npos) {
        auto pre = identifiers(text.substr(hyphen + 1), false);
        if (!pre) return std::nullopt;
        v.pre_release = std::move(*pre);
        text = text.substr(0, hyphen);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;  // exactly two dots
        const std::string_view part = text.substr(0, dot);
        if (part.empty() || !all_digits(part) || (part.size() > 1 && part.front() == '0')) return std::nullopt;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v.core[i]);
        if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return v;
}

// Numeric identifiers compare as numbers of any length; otherwise numbers rank below words.
std::strong_ordering compare_identifiers(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        const bool na = all_digits(a[i]);
        const bool nb = all_digits(b[i]);
        std::strong_ordering c = std::strong_ordering::equal;
        if (na && nb) {
            const auto strip = [](std::string_view s) { return s.substr(std::min(s.find_first_not_of('0'), s.size())); };
            const std::string_view sa = strip(a[i]);
            const std::string_view sb = strip(b[i]);
            c = sa.size() != sb.size() ? sa.size() <=> sb.size() : sa <=> sb;
            if (c == 0) c = a[i].size() <=> b[i].size();  // "01" and "1" in build metadata
        } else if (na != nb) {
            c = na ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            c = a[i] <=> b[i];
        }
        if (c != 0) return c;
    }
    return a.size() <=> b.size();
}

// Build metadata decides between otherwise equal versions, with it above without, so that
// this check and the unsigned fallback check agree on what is newer.
std::strong_ordering compare(const Version& a, const Version& b) {
    if (auto c = a.core <=> b.core; c != 0) return c;
    if (a.pre_release.empty() != b.pre_release.empty()) {
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    if (auto c = compare_identifiers(a.pre_release, b.pre_release); c != 0) return c;
    if (a.build.empty() != b.build.empty()) {
        return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return compare_identifiers(a.build, b.build);
}

// ---- HTTP ----------------------------------------------------------------------------------

constexpr std::size_t manifest_limit = std::size_t{1} << 20;
constexpr std::size_t package_limit = std::size_t{512} << 20;
constexpr long manifest_time_limit_ms = 15'000;
constexpr long package_time_limit_ms = 600'000;
constexpr long max_redirects = 5;

bool is_https(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    return url.size() > scheme.size() && std::ranges::equal(url.substr(0, scheme.size()), scheme, [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct Transfer {
    CURL* handle = nullptr;
    std::size_t limit = 0;
    bool too_large = false;
    bool error_status = false;
    std::string body;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
    // An error status's body is never read.
    if (!is_success(status)) {
        t.error_status = true;
        return 0;
    }
    if (n > t.limit - t.body.size()) {
        t.too_large = true;
        return 0;  // aborts the transfer
    }
    t.body.append(data, n);
    return n;
}

// libcurl's text, shaped as one of our sentences: lower-case start, no final full stop.
std::string describe(CURLcode code, const char* error_buffer) {
    if (code == CURLE_UNSUPPORTED_PROTOCOL) return "only https addresses are requested";
    std::string text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' ')) {
        text.pop_back();
    }
    if (text.size() >= 2 && std::isupper(static_cast<unsigned char>(text[0])) != 0 &&
        std::islower(static_cast<unsigned char>(text[1])) != 0) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

struct Answer {
    long status = 0;
    std::string body;
};

enum class Failure { NoClient, NotReached, TooLarge };

struct FetchError {
    Failure failure;
    std::string detail;  // the client's description when the server was not reached
};

// One GET, https only at every hop; error statuses come back as answers.
std::expected<Answer, FetchError> fetch(const std::string& url, const std::string& ca_file, std::size_t limit,
                                        long time_limit_ms) {
    // Once per process, before the first handle, so that handles need not race to do it.
    [[maybe_unused]] static const CURLcode global_init = curl_global_init(CURL_GLOBAL_DEFAULT);

    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) return std::unexpected(FetchError{Failure::NoClient, {}});
    CURL* h = handle.get();
    Transfer t;
    t.handle = h;
    t.limit = limit;
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    CURLcode rc = CURLE_OK;
    const auto set = [&rc](CURLcode result) {
        if (rc == CURLE_OK) rc = result;
    };
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer.data()));
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, max_redirects));
    set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, time_limit_ms));
    // Refuses an announced length beyond the cap before any of the body arrives.
    set(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit)));
    if (!ca_file.empty()) set(curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str()));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &t));
    if (rc != CURLE_OK) return std::unexpected(FetchError{Failure::NoClient, {}});

    rc = curl_easy_perform(h);
    Answer answer;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
    // libcurl refuses a too large announced length whatever the status; an error status still
    // counts as that answer.
    const bool error_answer = !is_success(answer.status) && !(answer.status >= 300 && answer.status <= 399);
    if (rc == CURLE_FILESIZE_EXCEEDED && error_answer) return answer;
    if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) return std::unexpected(FetchError{Failure::TooLarge, {}});
    if (rc != CURLE_OK && !t.error_status) {
        return std::unexpected(FetchError{Failure::NotReached, describe(rc, error_buffer.data())});
    }
    answer.body = std::move(t.body);
    return answer;
}

// ---- manifest ------------------------------------------------------------------------------

// The last member under `key`, as a map built from the object would hold it.
const Value* member(const Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const Value* found = nullptr;
    for (const jsonio::Member& m : object.members()) {
        if (m.key == key) found = &m.value;
    }
    return found;
}

const std::string* text_member(const Value& object, std::string_view key) {
    const Value* v = member(object, key);
    return v != nullptr && v->kind() == Value::Kind::String ? &v->text() : nullptr;
}

// One endpoint's manifest, or the text of its failure.
std::expected<Value, std::string> fetch_manifest(const std::string& url, const Config& config) {
    auto answer = fetch(url, config.ca_file, manifest_limit, manifest_time_limit_ms);
    constexpr std::string_view unreadable = "the update server's answer was not readable: ";
    if (!answer) {
        switch (answer.error().failure) {
            case Failure::NoClient: return std::unexpected(std::string("the HTTP client could not be created"));
            case Failure::TooLarge: return std::unexpected(std::string(unreadable) + "the answer is larger than 1 MiB");
            case Failure::NotReached: return std::unexpected("could not reach the update server: " + answer.error().detail);
        }
    }
    if (answer->status == 404) return std::unexpected(std::string("the update server has no release listed yet"));
    if (!is_success(answer->status)) {
        return std::unexpected("the update server answered " + std::to_string(answer->status));
    }
    auto manifest = jsonio::parse(answer->body);
    if (!manifest) return std::unexpected(std::string(unreadable) + manifest.error().message);
    return std::move(*manifest);
}

std::expected<std::optional<Update>, std::string> decide(const Value& manifest, const Config& config) {
    const std::string* version_text = text_member(manifest, "version");
    if (version_text == nullptr) return std::nullopt;
    const auto offered = parse_version(*version_text);
    const auto running = parse_version(config.current_version);
    if (!offered || !running || compare(*offered, *running) != std::strong_ordering::greater) return std::nullopt;

    const Value* platforms = member(manifest, "platforms");
    const Value* entry = platforms != nullptr ? member(*platforms, config.target) : nullptr;
    const std::string* url = entry != nullptr ? text_member(*entry, "url") : nullptr;
    const std::string* signature = entry != nullptr ? text_member(*entry, "signature") : nullptr;
    if (url == nullptr || signature == nullptr) return std::nullopt;
    // Offering a package over plain http is the server's fault, not "no update": say so.
    if (!is_https(*url)) return std::unexpected(std::string("the update's download address is not https"));

    Update update;
    update.version = version_text->substr(std::min(version_text->find_first_not_of('v'), version_text->size()));
    update.current_version = config.current_version;
    if (const std::string* date = text_member(manifest, "pub_date")) update.date = *date;
    if (const std::string* notes = text_member(manifest, "notes")) update.body = *notes;
    update.url = *url;
    update.signature = *signature;
    return update;
}

// ---- install -------------------------------------------------------------------------------

// Closes the descriptor and removes the temporary file unless the rename took it.
class TempFile {
public:
    TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~TempFile() {
        close();
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] const std::string& path() const { return path_; }
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }
    void keep() { path_.clear(); }

private:
    int fd_;
    std::string path_;
};

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::expected<std::optional<Update>, std::string> check(const Config& config) {
    if (config.endpoints.empty()) return std::unexpected(std::string("this build has no update endpoint configured"));
    std::string last_error;
    for (const std::string& url : config.endpoints) {
        auto manifest = fetch_manifest(url, config);
        // The first readable answer decides, whatever it holds.
        if (manifest) return decide(*manifest, config);
        last_error = std::move(manifest.error());
    }
    return std::unexpected(std::move(last_error));
}

std::expected<std::string, std::string> download(const Config& config, const Update& update) {
    if (!is_https(update.url)) return std::unexpected(std::string("the update's download address is not https"));
    auto answer = fetch(update.url, config.ca_file, package_limit, package_time_limit_ms);
    if (!answer) {
        switch (answer.error().failure) {
            case Failure::NoClient: return std::unexpected(std::string("the HTTP client could not be created"));
            case Failure::TooLarge: return std::unexpected(std::string("the update package is larger than 512 MiB"));
            case Failure::NotReached: return std::unexpected("could not download the update: " + answer.error().detail);
        }
    }
    if (!is_success(answer->status)) {
        return std::unexpected("the download server answered " + std::to_string(answer->status));
    }
    if (auto verified = verify_minisign(config.pubkey, update.signature, answer->body); !verified) {
        return std::unexpected(std::move(verified.error()));
    }
    return std::move(answer->body);
}

std::expected<void, std::string> install([[maybe_unused]] const Update& update, std::string_view package) {
    const char* image = std::getenv("APPIMAGE");
    if (image == nullptr || image[0] == '\0') {
        return std::unexpected(std::string(
            "this installation cannot update itself — install the new release with your package manager"));
    }
    // An empty package would leave a program that no longer starts.
    if (package.empty()) return std::unexpected(std::string("the update package is empty"));

    // Through a link, the file the link names is the one to replace.
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::canonical(image, ec);
    if (ec || !std::filesystem::is_regular_file(target, ec)) {
        return std::unexpected(std::string("the running program's file could not be found"));
    }
    const std::filesystem::path dir = target.parent_path();

    // Beside the target, so that the rename stays on one file system and is atomic.
    std::string pattern = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string("the update could not be written beside the running program"));
    TempFile temp(fd, pattern);

    if (!write_all(temp.fd(), package) || ::fsync(temp.fd()) != 0 || ::fchmod(temp.fd(), 0755) != 0 || !temp.close()) {
        return std::unexpected(std::string("the update could not be written beside the running program"));
    }
    if (::rename(temp.path().c_str(), target.c_str()) != 0) {
        return std::unexpected(std::string("the running program could not be replaced"));
    }
    temp.keep();

    // The rename itself is durable only once the folder is synced; a failure here loses nothing.
    if (const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return {};
}

}  // namespace webshell::updater
