// Opening names beneath a directory handle, never outside it: an absolute name, a ".." that
// climbs above the directory and a symbolic link (at any step of the name) whose target is
// absolute or leads outside are refused; links that stay inside are followed. The kernel's
// openat2 does the resolution where it exists; older kernels, or a sandbox refusing the
// call, get a component-by-component walk that resolves links itself.
//
// Callers: the trusted folder (infra/files/trusted_folder.h); the walk is public so that
// tests can run the same cases through both resolvers. Plain functions over descriptors the
// caller owns; safe from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace infra::files {

// An owned file descriptor, closed on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// A failed file operation. `code` is the system's error number (for the program's own
// refusals the closest one, EXDEV for a name leading outside); `message` is the text shown:
// the system's description and "(os error N)", or the program's own sentence.
struct FsError {
    int code = 0;
    std::string message;
};

[[nodiscard]] inline const std::string& message(const FsError& error) { return error.message; }

// "No such file or directory (os error 2)".
[[nodiscard]] FsError os_error(int code);

// The refusal of a name that leads outside the directory.
inline constexpr std::string_view outside_message = "the name leads outside the trusted folder";

// Opens `name` relative to `dir` with `flags` (O_CLOEXEC is always added). Uses openat2 and
// falls back to `open_beneath_walk` when the kernel has no openat2 or a sandbox refuses it.
[[nodiscard]] std::expected<UniqueFd, FsError> open_beneath(int dir, std::string_view name, int flags);

// The fallback: every component opened with O_NOFOLLOW, links read and resolved here.
[[nodiscard]] std::expected<UniqueFd, FsError> open_beneath_walk(int dir, std::string_view name, int flags);

}  // namespace infra::files
