#include "commands/export_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "ids/uuid.h"

namespace qlmr::commands {
namespace {

namespace fs = std::filesystem;

// Symbolic links and "..", resolved as far as the path exists.
[[nodiscard]] fs::path resolved(const fs::path& path) {
    std::error_code error;
    fs::path out = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal() : out;
}

[[nodiscard]] bool is_within(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // the empty last element of a folder written with a trailing slash
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

[[nodiscard]] std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int get() const { return fd_; }
    // The close's own result: a delayed write error can surface only here.
    [[nodiscard]] int close() { return ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

// Removes the temporary file unless it has been renamed into place.
class Pending {
public:
    explicit Pending(fs::path path) : path_(std::move(path)) {}
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    [[nodiscard]] const fs::path& path() const { return path_; }
    void placed() { path_.clear(); }

private:
    fs::path path_;
};

[[nodiscard]] std::expected<void, int> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

[[nodiscard]] std::expected<void, int> replace(const fs::path& target, std::string_view bytes) {
    const fs::path folder = target.parent_path();
    // A file that is replaced keeps its permissions; a new one gets the usual ones (the umask's).
    std::optional<mode_t> kept_mode;
    if (struct stat existing{}; ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        // A rename needs only the folder's permission: a file the user may not write is still
        // refused, as writing it in place would be.
        if (::access(target.c_str(), W_OK) != 0) return std::unexpected(errno);
        kept_mode = existing.st_mode & 0777;
    }
    // Short enough that the temporary name stays within the system's limit for a file name.
    const std::string name = target.filename().string();
    const std::string_view name_start = std::string_view(name).substr(0, 200);
    std::optional<Descriptor> file;
    std::optional<Pending> pending;
    for (int attempt = 0; attempt < 8 && !file; ++attempt) {
        fs::path candidate =
            folder / fmt::format(".{}.{}.tmp", name_start, ids::Uuid::new_v4().to_string().substr(0, 8));
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            file.emplace(fd);
            pending.emplace(std::move(candidate));
        } else if (errno != EEXIST) {
            return std::unexpected(errno);
        }
    }
    if (!file) return std::unexpected(EEXIST);
    if (kept_mode && ::fchmod(file->get(), *kept_mode) != 0) return std::unexpected(errno);
    if (auto written = write_all(file->get(), bytes); !written) return written;
    if (::fsync(file->get()) != 0) return std::unexpected(errno);
    if (file->close() != 0) return std::unexpected(errno);
    if (::rename(pending->path().c_str(), target.c_str()) != 0) return std::unexpected(errno);
    pending->placed();
    // The new name is made durable too; the file is in place by now, so a folder that cannot be
    // flushed does not turn the export into a failure.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace

std::expected<void, std::string> check_export_path(const fs::path& data_dir, std::string_view path) {
    if (path.empty()) return std::unexpected(std::string(export_path_empty_message));
    const fs::path target(path);
    if (!target.is_absolute()) return std::unexpected(std::string(export_path_relative_message));
    // The system would see the path only up to the NUL, which is not the path checked here.
    if (path.find('\0') != std::string_view::npos) return std::unexpected(std::string(export_path_nul_message));
    if (!data_dir.empty()) {
        // The folder's links are followed but not the file's own: the rename replaces a link
        // at the target, never the file it points to.
        const fs::path placed = (resolved(target.parent_path()) / target.filename()).lexically_normal();
        if (is_within(placed, resolved(data_dir))) return std::unexpected(std::string(export_path_in_data_message));
    }
    return {};
}

std::expected<void, std::string> write_export_file(const fs::path& data_dir, std::string_view path,
                                                   std::string_view bytes) {
    if (auto checked = check_export_path(data_dir, path); !checked) return checked;
    const fs::path target(path);
    // "/folder/" names a folder, which a file never replaces.
    if (!target.has_filename()) {
        return std::unexpected(fmt::format("could not write {}: {}", path, system_text(EISDIR)));
    }
    if (auto replaced = replace(target, bytes); !replaced) {
        return std::unexpected(fmt::format("could not write {}: {}", path, system_text(replaced.error())));
    }
    return {};
}

}  // namespace qlmr::commands
