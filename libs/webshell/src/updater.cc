// The updater facility's network and file work: the signed manifest check, the verified
// download, and the replacement of a self-contained image.
#include "webshell/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "jsonio/value.h"
#include "release/https_get.h"
#include "release/semver.h"
#include "result/try.h"

namespace webshell::updater {

namespace {

using jsonio::Value;

// 1 << 20 is 1,048,576 bytes. The TooLarge texts in fetch_manifest and download spell out "1 MiB"
// and "512 MiB", so a changed limit needs its text changed too.
constexpr std::size_t manifest_limit = std::size_t{1} << 20;
constexpr std::size_t package_limit = std::size_t{512} << 20;
constexpr std::chrono::milliseconds manifest_time_limit{15'000};
constexpr std::chrono::milliseconds package_time_limit{600'000};
// Offering a package over plain http, or at an address naming a user, is the server's fault,
// not "no update": say so.
constexpr std::string_view unsafe_download_message = "the update's download address is not a plain https address";

// A redirect status such as 302 that reaches this test counts as a failure, just like a 500.
bool is_success(long status) { return status >= 200 && status <= 299; }

// ---- manifest ------------------------------------------------------------------------------

// One endpoint's manifest, or the text of its failure.
std::expected<Value, std::string> fetch_manifest(const std::string& url, const Config& config) {
    auto answer = release::https_get(
        url, release::HttpsOptions{
                 .size_limit = manifest_limit, .time_limit = manifest_time_limit, .ca_file = config.ca_file});
    constexpr std::string_view unreadable = "the update server's answer was not readable: ";
    if (!answer) {
        // Each case must return: the code after this block reads answer->status, which exists only
        // on success. A new failure kind therefore needs its own returning case here and in the
        // matching switch in download.
        switch (answer.error().failure) {
            case release::HttpsFailure::NoClient:
                return std::unexpected(std::string("the HTTP client could not be created"));
            case release::HttpsFailure::TooLarge:
                return std::unexpected(std::string(unreadable) + "the answer is larger than 1 MiB");
            case release::HttpsFailure::NotReached:
            case release::HttpsFailure::Broken:
                return std::unexpected("could not reach the update server: " + release::message(answer.error()));
        }
    }
    // Tested ahead of the general status check, which would otherwise report a bare "answered 404"
    // for a server that simply has nothing published.
    if (answer->status == 404) return std::unexpected(std::string("the update server has no release listed yet"));
    if (!is_success(answer->status)) {
        return std::unexpected("the update server answered " + std::to_string(answer->status));
    }
    auto manifest = jsonio::parse(answer->body);
    if (!manifest) return std::unexpected(std::string(unreadable) + message(manifest.error()));
    return std::move(*manifest);
}

}  // namespace

// Gives one of three results: an Update to offer, nullopt when there is nothing to offer, or an
// error text. The version is judged first, so a bad download address is reported only if the
// manifest offers a newer version for this target.
std::expected<std::optional<Update>, std::string> decide_update(const Value& manifest, const Config& config) {
    const std::string* version_text = jsonio::last_string_member(manifest, "version");
    if (version_text == nullptr) return std::nullopt;
    const std::string_view version = release::without_v(*version_text);
    // If either version fails to parse, the two cannot be ordered, and the result is "no update"
    // rather than an error.
    const auto offered = release::parse_semver(version);
    const auto running = release::parse_semver(release::without_v(config.current_version));
    // By precedence, as in the unsigned fallback check, so that both agree on what is newer.
    if (!offered || !running || !release::offers_update(*offered, *running)) return std::nullopt;

    // Each lookup runs only if the one before it found something, so a missing platform list,
    // target, url or signature ends in the same nullopt below. A release not built for this target
    // is thus no error.
    const Value* platforms = jsonio::last_member(manifest, "platforms");
    const Value* entry = platforms != nullptr ? jsonio::last_member(*platforms, config.target) : nullptr;
    const std::string* url = entry != nullptr ? jsonio::last_string_member(*entry, "url") : nullptr;
    const std::string* signature = entry != nullptr ? jsonio::last_string_member(*entry, "signature") : nullptr;
    if (url == nullptr || signature == nullptr) return std::nullopt;
    if (!release::is_plain_https_url(*url)) return std::unexpected(std::string(unsafe_download_message));

    Update update;
    update.version = version;
    update.current_version = config.current_version;
    // Date and notes are optional: a manifest without them still yields an update, with those
    // fields left as Update initialises them.
    if (const std::string* date = jsonio::last_string_member(manifest, "pub_date")) update.date = *date;
    if (const std::string* notes = jsonio::last_string_member(manifest, "notes")) update.body = *notes;
    update.url = *url;
    update.signature = *signature;
    return update;
}

namespace {

// ---- install -------------------------------------------------------------------------------

// Closes the descriptor and removes the temporary file unless the rename took it.
class TempFile {
public:
    // Takes over an open descriptor and the file at path. Copying is deleted because two owners
    // would close and unlink the same things twice.
    TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    // Runs on every early return in install once the object exists, so a failed write or rename
    // leaves no partial file behind.
    ~TempFile() {
        close();
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] const std::string& path() const { return path_; }
    // fd_ is cleared before ::close, so a second call, including the destructor's, does nothing
    // and returns true. Even after a failed close the number is not used again, since the system
    // may already have given it to another file.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }
    // Call only after the rename has succeeded; the empty path tells the destructor that there is
    // nothing left to remove.
    void keep() { path_.clear(); }

private:
    // -1 once closed.
    int fd_;
    std::string path_;
};

// Loops because write may accept only part of the data: if 4,096 of 10,000 bytes go out, the next
// round starts at the remaining 5,904. Empty data succeeds without a write.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 counts as failure too; retrying it could loop forever.
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

// Tries the endpoints in order and moves on only when fetching or parsing fails. With three
// endpoints, if the first times out and the second answers "no update", the third is never asked.
// If all fail, only the last one's error is returned.
std::expected<std::optional<Update>, std::string> check(const Config& config) {
    // Without this test an empty list would skip the loop and return an empty error text.
    if (config.endpoints.empty()) return std::unexpected(std::string("this build has no update endpoint configured"));
    std::string last_error;
    for (const std::string& url : config.endpoints) {
        auto manifest = fetch_manifest(url, config);
        // The first readable answer decides, whatever it holds.
        if (manifest) return decide_update(*manifest, config);
        last_error = std::move(manifest.error());
    }
    return std::unexpected(std::move(last_error));
}

std::expected<std::string, std::string> download(const Config& config, const Update& update) {
    // Repeats the test from decide_update, because update comes from the caller and need not have
    // been built there.
    if (!release::is_plain_https_url(update.url)) return std::unexpected(std::string(unsafe_download_message));
    auto answer = release::https_get(
        update.url, release::HttpsOptions{
                        .size_limit = package_limit, .time_limit = package_time_limit, .ca_file = config.ca_file});
    if (!answer) {
        switch (answer.error().failure) {
            case release::HttpsFailure::NoClient:
                return std::unexpected(std::string("the HTTP client could not be created"));
            case release::HttpsFailure::TooLarge:
                return std::unexpected(std::string("the update package is larger than 512 MiB"));
            case release::HttpsFailure::NotReached:
            case release::HttpsFailure::Broken:
                return std::unexpected("could not download the update: " + release::message(answer.error()));
        }
    }
    if (!is_success(answer->status)) {
        return std::unexpected("the download server answered " + std::to_string(answer->status));
    }
    // The signature is checked over the same in-memory bytes that are then moved out to the
    // caller, so nothing is fetched or read again in between.
    QLMR_TRY_VOID(verify_minisign(config.pubkey, update.signature, answer->body));
    return std::move(answer->body);
}

// Writes package as given and checks only that it is not empty, so pass the bytes that download
// returned. Until the rename, the installed file is untouched.
std::expected<void, std::string> install([[maybe_unused]] const Update& update, std::string_view package) {
    // The AppImage runtime sets this variable to the path of the image file. Without it there is
    // no single file to replace.
    const char* image = std::getenv("APPIMAGE");
    if (image == nullptr || image[0] == '\0') {
        return std::unexpected(
            std::string("this installation cannot update itself — install the new release with your package manager"));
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
    // Appended piece by piece: g++ 12 at -O3 misreads `"." + name` as an overlapping copy (-Wrestrict).
    std::string name = ".";
    // For a target /opt/app.AppImage the pattern becomes /opt/.app.AppImage.update-XXXXXX.
    name += target.filename().string();
    name += ".update-XXXXXX";
    std::string pattern = (dir / name).string();
    // mkostemp overwrites the six X characters in place, so pattern holds the real file name only
    // after this call, and TempFile must be built from it afterwards.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string("the update could not be written beside the running program"));
    TempFile temp(fd, pattern);

    // fsync comes before the rename so that a crash cannot leave the program's name on a file
    // whose data never reached the disk. mkostemp creates the file with mode 0600, hence the
    // fchmod to make it executable. The explicit close is part of the chain because the destructor
    // would drop its error.
    if (!write_all(temp.fd(), package) || ::fsync(temp.fd()) != 0 || ::fchmod(temp.fd(), 0755) != 0 || !temp.close()) {
        return std::unexpected(std::string("the update could not be written beside the running program"));
    }
    // Replaces the name in one step: anyone opening the target gets either the whole old file or
    // the whole new one. A process still running from the old file keeps it until it exits.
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
