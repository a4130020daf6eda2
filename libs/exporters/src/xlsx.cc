#include "exporters/xlsx.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <xlsxwriter.h>

#include "reordering_controls.h"
#include "utf8/utf8.h"

namespace exporters {
namespace {

// Column widths in characters: the writer's default, and a cap so that one long answer does
// not push every other column out of sight.
constexpr double default_width = 8.43;
constexpr double widest = 80.0;

// The longest line of the text, in code points.
[[nodiscard]] std::size_t longest_line(std::string_view text) {
    std::size_t longest = 0;
    std::size_t current = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (utf8::next_code_point(text, at) == U'\n') {
            current = 0;
        } else {
            longest = std::max(longest, ++current);
        }
    }
    return longest;
}

// The text as the sheet's XML can hold it: ill-formed UTF-8 as U+FFFD, and without NUL (which
// would end the writer's C string), the two non-characters XML forbids, or the controls that
// reorder how text is shown. The writer itself escapes the other control characters.
[[nodiscard]] std::string sheet_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const utf8::Sequence sequence = utf8::decode(text, at);
        const char32_t c = sequence.code_point;
        if (c != 0 && c != 0xFFFE && c != 0xFFFF && !is_reordering_control(c)) {
            if (sequence.well_formed) {
                out.append(text.substr(at, sequence.length));
            } else {
                out.append(utf8::replacement);
            }
        }
        at += sequence.length;
    }
    return out;
}

// A file of our own in the temporary folder, removed when it goes.
class TemporaryFile {
public:
    static std::expected<TemporaryFile, std::string> create() {
        std::error_code error;
        const auto folder = std::filesystem::temp_directory_path(error);
        if (error) return std::unexpected(error.message());
        std::string name = (folder / "quillmere-sheet-XXXXXX.xlsx").string();
        const int fd = ::mkstemps(name.data(), 5);
        if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()).message());
        ::close(fd);
        return TemporaryFile(std::move(name));
    }
    TemporaryFile(TemporaryFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    ~TemporaryFile() {
        if (!path_.empty()) std::remove(path_.c_str());
    }

    [[nodiscard]] const std::string& path() const { return path_; }

private:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

[[nodiscard]] std::expected<std::string, std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    std::string bytes(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size < 0 || !in.seekg(0) || !in.read(bytes.data(), size)) {
        return std::unexpected(std::string("the saved workbook could not be read back"));
    }
    return bytes;
}

}  // namespace

std::expected<std::string, std::string> write_xlsx(const std::vector<std::vector<std::string>>& lines) {
    auto file = TemporaryFile::create();
    if (!file) return std::unexpected(fmt::format("no temporary file for the workbook: {}", file.error()));

    lxw_workbook* workbook = workbook_new(file->path().c_str());
    if (workbook == nullptr) return std::unexpected(std::string("the workbook could not be created"));
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
    lxw_format* bold = workbook_add_format(workbook);
    if (sheet == nullptr || bold == nullptr) {
        workbook_close(workbook);
        return std::unexpected(std::string("the workbook could not be created"));
    }
    format_set_bold(bold);

    std::vector<std::size_t> widths;
    lxw_error failure = LXW_NO_ERROR;
    for (std::size_t row = 0; row < lines.size() && failure == LXW_NO_ERROR; ++row) {
        const auto& line = lines[row];
        if (widths.size() < line.size()) widths.resize(line.size(), 0);
        for (std::size_t col = 0; col < line.size() && failure == LXW_NO_ERROR; ++col) {
            failure = worksheet_write_string(sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col),
                                             sheet_text(line[col]).c_str(), row == 0 ? bold : nullptr);
            widths[col] = std::max(widths[col], longest_line(line[col]));
        }
    }
    if (failure == LXW_NO_ERROR) {
        worksheet_freeze_panes(sheet, 1, 0);
        for (std::size_t col = 0; col < widths.size(); ++col) {
            const double width = std::clamp(static_cast<double>(widths[col]) + 1.0, default_width, widest);
            worksheet_set_column(sheet, static_cast<lxw_col_t>(col), static_cast<lxw_col_t>(col), width, nullptr);
        }
    }
    // Closing saves the workbook and frees it, so it runs after a refused cell too.
    const lxw_error saved = workbook_close(workbook);
    if (failure != LXW_NO_ERROR) return std::unexpected(std::string(lxw_strerror(failure)));
    if (saved != LXW_NO_ERROR) return std::unexpected(std::string(lxw_strerror(saved)));
    return read_file(file->path());
}

}  // namespace exporters
