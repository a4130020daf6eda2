#include "infra/files/trusted_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/text.h"
#include "result/try.h"

namespace infra::files {
namespace {

constexpr std::string_view not_regular_message = "the name is not a regular file";
constexpr std::string_view too_large_message = "the file is larger than the size limit";
constexpr std::size_t read_chunk = 64 * 1024;

[[nodiscard]] char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

[[nodiscard]] bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The entry for one name, or nothing when it cannot be examined, leads outside, or is not a
// regular file.
[[nodiscard]] std::optional<FileEntry> examine(int handle, std::string_view name, const datetime::Clock& clock) {
    auto opened = open_beneath(handle, name, O_PATH);
    if (!opened) return std::nullopt;
    struct statx meta {};
    if (::statx(opened->get(), "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_SIZE | STATX_MTIME,
                &meta) != 0) {
        return std::nullopt;
    }
    if ((meta.stx_mask & STATX_TYPE) == 0 || !S_ISREG(meta.stx_mode)) return std::nullopt;
    if ((meta.stx_mask & STATX_SIZE) == 0) return std::nullopt;
    datetime::Instant modified = (meta.stx_mask & STATX_MTIME) != 0
                                     ? datetime::Instant(meta.stx_mtime.tv_sec, meta.stx_mtime.tv_nsec)
                                     : clock.now();
    return FileEntry{
        .name = std::string(name),
        .size_bytes = meta.stx_size,
        .modified_at = modified,
        .kind = file_kind_of(name),
    };
}

[[nodiscard]] ReadError system_failure(FsError cause) {
    return ReadError{.kind = ReadError::Kind::System, .cause = std::move(cause)};
}

[[nodiscard]] ReadError too_large(std::uint64_t size) {
    return ReadError{
        .kind = ReadError::Kind::TooLarge, .cause = FsError{EFBIG, std::string(too_large_message)}, .size = size};
}

// The file system's root and the operating system's own folders: trusting one would offer the
// system's files as a matter's documents. Judged by the folder opened, so "/usr/../etc" and a
// link to "/" are refused too; on a merged /usr, "/bin" is "/usr/bin" and both are refused.
constexpr const char* system_folders[] = {"/",       "/bin",  "/boot", "/dev",  "/etc", "/lib", "/lib32", "/lib64",
                                          "/libx32", "/proc", "/run",  "/sbin", "/sys", "/usr", "/var"};

[[nodiscard]] bool is_system_folder(const struct stat& opened) {
    return std::ranges::any_of(system_folders, [&](const char* folder) {
        struct stat st {};
        return ::stat(folder, &st) == 0 && st.st_dev == opened.st_dev && st.st_ino == opened.st_ino;
    });
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The directory opened at `fd` as a stream, which owns `fd` from then on; null when it cannot be.
[[nodiscard]] std::unique_ptr<DIR, DirCloser> dir_stream(UniqueFd fd) {
    std::unique_ptr<DIR, DirCloser> stream(::fdopendir(fd.get()));
    if (stream) (void)fd.release();
    return stream;
}

// The folder's own entries, for reading; a failure is a Read error.
[[nodiscard]] std::expected<std::unique_ptr<DIR, DirCloser>, FolderError> open_folder_stream(
    const TrustedFolder& folder) {
    auto read_failure = [](FsError cause) {
        return std::unexpected(FolderError{.kind = FolderError::Kind::Read, .cause = std::move(cause)});
    };
    auto self = open_beneath(folder.handle.get(), ".", O_RDONLY | O_DIRECTORY);
    if (!self) return read_failure(std::move(self.error()));
    std::unique_ptr<DIR, DirCloser> stream(::fdopendir(self->get()));
    if (!stream) return read_failure(os_error(errno));
    (void)self->release();  // the stream owns it now
    return stream;
}

// Whether the entry is a real directory (or, for `regular`, a regular file), links not followed.
[[nodiscard]] bool entry_is(int dir, const dirent& item, bool regular) {
    unsigned char type = item.d_type;
    if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(dir, item.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        return regular ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode);
    }
    return type == (regular ? DT_REG : DT_DIR);
}

// One folder of the walk below: which it is, and its sub-folders not yet walked.
struct WalkLevel {
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<std::string> folders;
};

// Reads the directory at `fd` (not taken): counts its regular files into `count` and gives its
// real sub-folders. One that cannot be read gives none.
[[nodiscard]] WalkLevel read_level(int fd, std::uint64_t& count) {
    WalkLevel level;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return level;
    level.device = st.st_dev;
    level.inode = st.st_ino;
    auto stream = dir_stream(UniqueFd(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!stream) return level;
    const int dir = ::dirfd(stream.get());
    while (const dirent* item = ::readdir(stream.get())) {
        const std::string_view name = item->d_name;
        if (name == "." || name == "..") continue;
        if (entry_is(dir, *item, true)) {
            ++count;
        } else if (entry_is(dir, *item, false)) {
            level.folders.emplace_back(name);
        }
    }
    return level;
}

// The regular files beneath the directory at `fd`, at any depth. Each name is one component
// opened with O_NOFOLLOW, so the walk never leaves the directory nor loops through a link, and
// a folder met again below itself (a bind mount) is not walked twice. One folder is open at a
// time: the walk goes back up through "..", which must be the folder it came down from (one
// moved meanwhile ends the count there), so a deep tree runs out of neither descriptors nor
// stack.
[[nodiscard]] std::uint64_t count_files(UniqueFd fd) {
    std::uint64_t count = 0;
    UniqueFd current = std::move(fd);
    std::vector<WalkLevel> levels;
    levels.push_back(read_level(current.get(), count));
    while (!levels.empty()) {
        WalkLevel& level = levels.back();
        if (level.folders.empty()) {
            levels.pop_back();
            if (levels.empty()) break;
            UniqueFd up(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            struct stat st {};
            if (!up.valid() || ::fstat(up.get(), &st) != 0 || st.st_dev != levels.back().device ||
                st.st_ino != levels.back().inode) {
                break;
            }
            current = std::move(up);
            continue;
        }
        const std::string name = std::move(level.folders.back());
        level.folders.pop_back();
        if (static_cast<int>(levels.size()) > max_sub_folder_depth) continue;
        UniqueFd inner(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!inner.valid() || ::fstat(inner.get(), &st) != 0) continue;
        const bool walked = std::ranges::any_of(
            levels, [&](const WalkLevel& above) { return above.device == st.st_dev && above.inode == st.st_ino; });
        if (walked) continue;
        current = std::move(inner);
        levels.push_back(read_level(current.get(), count));
    }
    return count;
}

}  // namespace

std::string message(const FolderError& error) {
    switch (error.kind) {
        case FolderError::Kind::Open: return "the trusted folder could not be opened: " + message(error.cause);
        case FolderError::Kind::Read: return "reading the trusted folder failed: " + message(error.cause);
    }
    return message(error.cause);
}

std::expected<TrustedFolder, FolderError> check_trusted_folder(std::string path) {
    auto open_failure = [](FsError cause) {
        return std::unexpected(FolderError{.kind = FolderError::Kind::Open, .cause = std::move(cause)});
    };
    if (path.find('\0') != std::string::npos) return open_failure(os_error(EINVAL));
    // A relative folder would follow the working directory to another folder's files.
    if (!path.starts_with('/')) return open_failure(FsError{EINVAL, std::string(not_absolute_message)});
    UniqueFd handle(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_PATH | O_CLOEXEC));
    if (!handle.valid()) return open_failure(os_error(errno));
    struct stat st {};
    if (::fstat(handle.get(), &st) != 0) return open_failure(os_error(errno));
    if (!S_ISDIR(st.st_mode)) return open_failure(FsError{ENOTDIR, std::string(not_a_directory_message)});
    if (is_system_folder(st)) return open_failure(FsError{EACCES, std::string(system_folder_message)});
    return TrustedFolder{.path = std::move(path), .handle = std::move(handle)};
}

std::string_view file_kind_text(FileKind kind) {
    switch (kind) {
        case FileKind::Pdf: return "pdf";
        case FileKind::Docx: return "docx";
        case FileKind::Xlsx: return "xlsx";
        case FileKind::Other: return "other";
    }
    return "other";
}

FileKind file_kind_of(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return FileKind::Other;
    auto extension = name.substr(dot + 1);
    if (equals_ignoring_ascii_case(extension, "pdf")) return FileKind::Pdf;
    if (equals_ignoring_ascii_case(extension, "docx")) return FileKind::Docx;
    if (equals_ignoring_ascii_case(extension, "xlsx")) return FileKind::Xlsx;
    return FileKind::Other;
}

void write_file_entry(jsonio::Writer& w, const FileEntry& entry) {
    w.begin_object();
    w.key("name");
    w.string(entry.name);
    w.key("sizeBytes");
    w.unsigned_integer(entry.size_bytes);
    w.key("modifiedAt");
    w.instant(entry.modified_at);
    w.key("kind");
    w.string(file_kind_text(entry.kind));
    w.end_object();
}

std::expected<std::vector<FileEntry>, FolderError> list_folder_files(const TrustedFolder& folder,
                                                                     const datetime::Clock& clock) {
    QLMR_TRY(stream, open_folder_stream(folder));
    std::vector<FileEntry> entries;
    // readdir's end and its errors look alike: either ends the listing with what was gathered.
    while (const dirent* item = ::readdir(stream.get())) {
        std::string_view name = item->d_name;
        if (name == "." || name == "..") continue;
        if (!domain::is_valid_utf8(name)) continue;
        if (auto entry = examine(folder.handle.get(), name, clock)) entries.push_back(std::move(*entry));
    }
    return entries;
}

std::expected<std::vector<SubFolder>, FolderError> list_sub_folders(const TrustedFolder& folder) {
    QLMR_TRY(stream, open_folder_stream(folder));
    const int dir = ::dirfd(stream.get());
    std::vector<SubFolder> found;
    while (const dirent* item = ::readdir(stream.get())) {
        const std::string_view name = item->d_name;
        if (name.starts_with('.') || !domain::is_valid_utf8(name) || !entry_is(dir, *item, false)) continue;
        UniqueFd inner(::openat(dir, item->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        const std::uint64_t files = inner.valid() ? count_files(std::move(inner)) : 0;
        found.push_back(SubFolder{.name = std::string(name), .file_count = files});
    }
    std::ranges::sort(found, {}, &SubFolder::name);
    return found;
}

std::expected<OpenedFile, ReadError> open_folder_file(const TrustedFolder& folder, std::string_view name) {
    // O_NONBLOCK: a pipe placed in the folder must not hang the open; it is refused below.
    auto opened = open_beneath(folder.handle.get(), name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!opened) return std::unexpected(system_failure(std::move(opened.error())));
    struct stat st {};
    if (::fstat(opened->get(), &st) != 0) return std::unexpected(system_failure(os_error(errno)));
    if (!S_ISREG(st.st_mode)) {
        return std::unexpected(
            ReadError{.kind = ReadError::Kind::NotRegular, .cause = FsError{EINVAL, std::string(not_regular_message)}});
    }
    return OpenedFile{.fd = std::move(*opened), .size = static_cast<std::uint64_t>(st.st_size)};
}

std::expected<std::string, ReadError> read_opened_file(const OpenedFile& file, std::uint64_t cap) {
    if (file.size > cap) return std::unexpected(too_large(file.size));

    // One byte past the cap tells a file that grew since the check from one that did not.
    const std::uint64_t limit = cap == std::numeric_limits<std::uint64_t>::max() ? cap : cap + 1;
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(file.size));
    while (bytes.size() < limit) {
        const std::size_t have = bytes.size();
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(read_chunk, limit - have));
        bytes.resize(have + want);
        ssize_t n = ::read(file.fd.get(), bytes.data() + have, want);
        if (n < 0) {
            int error = errno;
            bytes.resize(have);
            if (error == EINTR) continue;
            return std::unexpected(system_failure(os_error(error)));
        }
        bytes.resize(have + static_cast<std::size_t>(n));
        if (n == 0) break;
    }
    if (bytes.size() > cap) {
        struct stat now {};
        std::uint64_t seen = bytes.size();
        if (::fstat(file.fd.get(), &now) == 0) seen = std::max(seen, static_cast<std::uint64_t>(now.st_size));
        return std::unexpected(too_large(seen));
    }
    return bytes;
}

std::expected<std::string, ReadError> read_folder_file(const TrustedFolder& folder, std::string_view name,
                                                       std::uint64_t cap) {
    QLMR_TRY(opened, open_folder_file(folder, name));
    return read_opened_file(opened, cap);
}

}  // namespace infra::files
