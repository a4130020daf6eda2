// A matter's trusted folder, opened afresh for one operation: the stored path and a path-only
// directory handle through which every file of the matter is listed and read by its name
// relative to the folder, never by joining paths (see infra/files/beneath.h for what is
// refused).
//
// Callers: the folder and document commands, text extraction and OCR. A TrustedFolder is
// owned by one operation and closed when it ends; the functions keep no state and are safe
// from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "datetime/instant.h"
#include "infra/files/beneath.h"
#include "jsonio/writer.h"

namespace infra::files {

struct TrustedFolder {
    std::string path;  // as stored for the matter
    UniqueFd handle;   // O_PATH: a base for opens and metadata, never read through itself
};

struct FolderError {
    enum class Kind { Open, Read };
    Kind kind = Kind::Open;
    FsError cause;
};

// "the trusted folder could not be opened: …" or "reading the trusted folder failed: …".
[[nodiscard]] std::string message(const FolderError& error);

inline constexpr std::string_view not_a_directory_message = "the trusted matter folder must be a directory";

inline constexpr std::string_view not_absolute_message = "a trusted folder must be an absolute path";

inline constexpr std::string_view system_folder_message =
    "a system folder cannot be a trusted folder — choose the folder that holds the matter's documents";

// Opens `path` as given (links followed); a relative path is refused, and so are the file
// system's root and the system's own top-level folders ("/usr", "/etc", "/proc" and the like),
// wherever the path leads to them. The home folder is allowed. Open errors only.
[[nodiscard]] std::expected<TrustedFolder, FolderError> check_trusted_folder(std::string path);

enum class FileKind { Pdf, Docx, Xlsx, Other };

// "pdf", "docx", "xlsx", "other".
[[nodiscard]] std::string_view file_kind_text(FileKind kind);
// From the text after the name's last "." (ASCII case ignored); a name whose only "." is its
// first character has no extension.
[[nodiscard]] FileKind file_kind_of(std::string_view name);

struct FileEntry {
    std::string name;
    std::uint64_t size_bytes = 0;
    datetime::Instant modified_at;
    FileKind kind = FileKind::Other;
    friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

// {"name","sizeBytes","modifiedAt","kind"}
void write_file_entry(jsonio::Writer& w, const FileEntry& entry);

// The folder's regular files, one level deep, in the directory's own order. Links are judged
// by their targets; a name that is not UTF-8, cannot be examined or leads outside is left out.
// `clock` gives the time of a file whose modification time the system cannot tell. Read
// errors only, and only for opening the folder for reading.
[[nodiscard]] std::expected<std::vector<FileEntry>, FolderError> list_folder_files(
    const TrustedFolder& folder, const datetime::Clock& clock = datetime::system_clock());

// A folder inside the trusted folder, which the listing does not show, with the regular files
// it holds at any depth (links not followed).
struct SubFolder {
    std::string name;
    std::uint64_t file_count = 0;
    friend bool operator==(const SubFolder&, const SubFolder&) = default;
};

// The folder's own sub-folders by name (byte order): real directories only, neither links nor
// hidden ones (a name beginning with "."), nor names that are not UTF-8. A sub-folder that
// cannot be read counts the files read before; nesting beyond `max_sub_folder_depth` (far past
// any folder a lawyer keeps, only a bound on a tree without end) is not counted. Read errors
// only, as for the listing.
[[nodiscard]] std::expected<std::vector<SubFolder>, FolderError> list_sub_folders(const TrustedFolder& folder);

inline constexpr int max_sub_folder_depth = 4096;

// Why reading one file failed: the name could not be opened or read (System), it is not a
// regular file, or it holds more than the cap.
struct ReadError {
    enum class Kind { System, NotRegular, TooLarge };
    Kind kind = Kind::System;
    FsError cause;           // System: the system's error or the refusal of the name
    std::uint64_t size = 0;  // TooLarge: the size seen, more than the cap
};

// One regular file opened beneath the folder for reading, with its size when it was opened.
struct OpenedFile {
    UniqueFd fd;
    std::uint64_t size = 0;
};

// Opens the regular file at `name` beneath the folder (System or NotRegular errors only). A
// pipe or device is refused without blocking.
[[nodiscard]] std::expected<OpenedFile, ReadError> open_folder_file(const TrustedFolder& folder, std::string_view name);

// Reads an opened file whole, at most `cap` bytes; the same rules as read_folder_file.
[[nodiscard]] std::expected<std::string, ReadError> read_opened_file(const OpenedFile& file, std::uint64_t cap);

// Reads the whole file at `name` beneath the folder, at most `cap` bytes. The opened file's
// size is checked before anything is read, and no more than cap + 1 bytes are ever read, so
// a file that grows meanwhile fails as TooLarge too.
[[nodiscard]] std::expected<std::string, ReadError> read_folder_file(const TrustedFolder& folder, std::string_view name,
                                                                     std::uint64_t cap);

}  // namespace infra::files
