// A fresh folder for one test, removed with everything in it when the fixture ends. Folders a
// test made unreadable or unwritable are given their owner's rights back first, so that they
// are removed too. Not shared between threads; each test makes its own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace test_support {

class ScratchDir {
public:
    // The folder is made under the system's temporary folder, its name starting with `prefix`.
    explicit ScratchDir(std::string_view prefix = "qlmr-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
        path_ = pattern;
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir() {
        std::error_code ignored;
        give_rights_back(path_);
        std::filesystem::remove_all(path_, ignored);
    }

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
    // The "sqlite://" address of a database file in the folder, made when first opened.
    [[nodiscard]] std::string sqlite_address(std::string_view name, std::string_view suffix = "?mode=rwc") const {
        return "sqlite://" + (path_ / name).string() + std::string(suffix);
    }

private:
    static void give_rights_back(const std::filesystem::path& dir) {
        std::error_code ignored;
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        for (std::filesystem::directory_iterator it(dir, ignored), end; !ignored && it != end; it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) give_rights_back(it->path());
        }
    }

    std::filesystem::path path_;
};

}  // namespace test_support
