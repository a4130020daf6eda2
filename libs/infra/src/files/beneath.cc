#include "infra/files/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <string>
#include <system_error>
#include <vector>

#include "result/try.h"

namespace infra::files {
namespace {

// The kernel's own limit on links followed in one resolution.
constexpr int max_links = 40;
// openat2 answers EAGAIN when a rename raced the resolution; a few retries settle it.
constexpr int max_attempts = 8;

// Set once openat2 proves unusable, for the rest of the process: the kernel lacks it
// (ENOSYS), or a seccomp filter refuses it (EPERM, as some sandboxes answer every call they
// do not know). The struct passed is the first version's size, which every kernel with
// openat2 accepts, so E2BIG and EINVAL keep their ordinary meaning.
std::atomic<bool> openat2_unusable{false};

[[nodiscard]] FsError outside() { return FsError{EXDEV, std::string(outside_message)}; }

// The components of a name, without empty ones and ".".
[[nodiscard]] std::vector<std::string> components(std::string_view name) {
    std::vector<std::string> parts;
    while (!name.empty()) {
        auto slash = name.find('/');
        auto part = name.substr(0, slash);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    return parts;
}

[[nodiscard]] std::expected<std::string, FsError> read_link(int link_fd) {
    std::string target(256, '\0');
    for (;;) {
        ssize_t n = ::readlinkat(link_fd, "", target.data(), target.size());
        if (n < 0) return std::unexpected(os_error(errno));
        auto length = static_cast<std::size_t>(n);
        if (length < target.size()) {
            target.resize(length);
            return target;
        }
        target.resize(target.size() * 2);  // it may have been cut short
    }
}

// The checks both resolvers share before touching the file system.
[[nodiscard]] std::expected<void, FsError> check_name(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::unexpected(os_error(EINVAL));
    if (name.empty()) return std::unexpected(os_error(ENOENT));
    if (name.front() == '/') return std::unexpected(outside());
    return {};
}

[[nodiscard]] long call_openat2(int dir, const char* path, int flags, std::uint64_t resolve) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(static_cast<unsigned>(flags | O_CLOEXEC));
    how.resolve = resolve;
    return ::syscall(SYS_openat2, dir, path, &how, sizeof how);
}

// An EPERM may also be the file's own answer (O_NOATIME on another's file, an immutable
// file opened for writing). A path-only open of the directory itself is refused by no
// permission, so if that fails the same way, the call itself is blocked.
[[nodiscard]] bool openat2_blocked(int dir) {
    long fd = call_openat2(dir, ".", O_PATH, RESOLVE_BENEATH);
    if (fd >= 0) {
        ::close(static_cast<int>(fd));
        return false;
    }
    return errno == EPERM || errno == ENOSYS;
}

[[nodiscard]] bool same_file(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

FsError os_error(int code) {
    return FsError{code, std::system_category().message(code) + " (os error " + std::to_string(code) + ")"};
}

std::expected<UniqueFd, FsError> open_beneath(int dir, std::string_view name, int flags) {
    QLMR_TRY_VOID(check_name(name));
    if (openat2_unusable.load(std::memory_order_relaxed)) return open_beneath_walk(dir, name, flags);

    std::string path(name);
    for (int attempt = 0;; ++attempt) {
        long fd = call_openat2(dir, path.c_str(), flags, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
        if (fd >= 0) return UniqueFd(static_cast<int>(fd));
        int error = errno;
        if (error == EAGAIN && attempt + 1 < max_attempts) continue;
        if (error == ENOSYS || (error == EPERM && openat2_blocked(dir))) {
            openat2_unusable.store(true, std::memory_order_relaxed);
            return open_beneath_walk(dir, name, flags);
        }
        if (error == EXDEV) return std::unexpected(outside());
        return std::unexpected(os_error(error));
    }
}

std::expected<UniqueFd, FsError> open_beneath_walk(int dir, std::string_view name, int flags) {
    QLMR_TRY_VOID(check_name(name));
    const int final_flags = flags | O_CLOEXEC | (name.back() == '/' ? O_DIRECTORY : 0);

    auto first = components(name);
    std::deque<std::string> pending(first.begin(), first.end());
    // The directories entered below `dir`, outermost first: always real directories, never
    // links, so ".." pops to the physical parent just as the kernel would.
    std::vector<UniqueFd> entered;
    auto current = [&] { return entered.empty() ? dir : entered.back().get(); };
    int links = 0;

    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part == "..") {
            if (entered.empty()) return std::unexpected(outside());
            entered.pop_back();
            continue;
        }
        UniqueFd step(::openat(current(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!step.valid()) return std::unexpected(os_error(errno));
        struct stat st {};
        if (::fstat(step.get(), &st) != 0) return std::unexpected(os_error(errno));

        if (S_ISLNK(st.st_mode)) {
            if (++links > max_links) return std::unexpected(os_error(ELOOP));
            QLMR_TRY(target, read_link(step.get()));
            if (target.empty()) return std::unexpected(os_error(ENOENT));
            if (target.front() == '/') return std::unexpected(outside());
            auto parts = components(target);
            pending.insert(pending.begin(), parts.begin(), parts.end());
            continue;
        }
        if (!pending.empty()) {
            if (!S_ISDIR(st.st_mode)) return std::unexpected(os_error(ENOTDIR));
            entered.push_back(std::move(step));
            continue;
        }

        // The last component, not a link.
        if ((final_flags & O_DIRECTORY) != 0 && !S_ISDIR(st.st_mode)) return std::unexpected(os_error(ENOTDIR));
        if ((flags & O_PATH) != 0) return step;
        // O_NOFOLLOW: had the entry been swapped for a link since, this open fails instead
        // of following it; the identity check catches a swap for another file.
        UniqueFd opened(::openat(current(), part.c_str(), final_flags | O_NOFOLLOW));
        if (!opened.valid()) return std::unexpected(os_error(errno));
        if (!same_file(opened.get(), step.get())) return std::unexpected(os_error(EAGAIN));
        return opened;
    }

    // Nothing left to open by name ("." or "sub/.."): the directory reached itself.
    UniqueFd opened(::openat(current(), ".", final_flags));
    if (!opened.valid()) return std::unexpected(os_error(errno));
    return opened;
}

}  // namespace infra::files
