// Disks a test can spoil under a data folder: a small tmpfs it fills, and an ext4 file system on
// a loop device that turns itself read-only, as a failing disk does. Each is mounted on a fresh
// folder of its own and unmounted when it goes; where mounting or loop devices are not
// permitted it says so, and the test skips.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace qlmr::testing {

// A tmpfs of its own on a fresh folder: a disk the test can fill. `mounted()` is false where
// mounting is not permitted.
class SmallDisk {
public:
    SmallDisk() { mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=32m,mode=0700") == 0; }
    ~SmallDisk() {
        if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    [[nodiscard]] bool mounted() const { return mounted_; }
    [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }

    // Writes to a file until the disk takes no more; again after room was made.
    void fill() const {
        const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::vector<char> block(64 * 1024, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }
    void free() const { std::filesystem::remove(filler()); }

private:
    [[nodiscard]] std::filesystem::path filler() const { return dir_.path() / "filler"; }

    TempDir dir_;
    bool mounted_ = false;
};

// An ext4 file system on a loop device of its own, mounted to turn itself read-only on an
// error: what a failing disk does. `ready()` is false where loop devices or mounting are not
// permitted.
class LoopDisk {
public:
    LoopDisk() {
        const auto image = scratch_.path() / "disk.img";
        std::filesystem::create_directory(path());
        if (std::system(
                fmt::format("truncate -s 64M '{}' && mkfs.ext4 -q '{}' 2>/dev/null", image.string(), image.string())
                    .c_str()) != 0) {
            return;
        }
        FILE* found = ::popen(fmt::format("losetup -f --show '{}' 2>/dev/null", image.string()).c_str(), "r");
        if (found == nullptr) return;
        char line[256] = {};
        const bool read = std::fgets(line, sizeof line, found) != nullptr;
        (void)::pclose(found);
        if (!read) return;
        device_ = std::string(line);
        while (!device_.empty() && (device_.back() == '\n' || device_.back() == ' ')) device_.pop_back();
        mounted_ = ::mount(device_.c_str(), path().c_str(), "ext4", 0, "errors=remount-ro") == 0;
        ready_ = mounted_ && std::filesystem::exists(trigger());
        ::chmod(path().c_str(), 0700);
    }
    ~LoopDisk() {
        if (mounted_) ::umount2(path().c_str(), MNT_DETACH);
        if (!device_.empty()) (void)std::system(fmt::format("losetup -d '{}' 2>/dev/null", device_).c_str());
    }
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;

    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] std::filesystem::path path() const { return scratch_.path() / "mnt"; }

    // The file system's own reaction to an error: read-only at once, files open or not.
    [[nodiscard]] bool turn_read_only() const {
        FILE* file = std::fopen(trigger().c_str(), "w");
        if (file == nullptr) return false;
        const bool written = std::fputs("test", file) >= 0;
        return std::fclose(file) == 0 && written;
    }

private:
    [[nodiscard]] std::string trigger() const {
        return fmt::format("/sys/fs/ext4/{}/trigger_fs_error", std::filesystem::path(device_).filename().string());
    }

    TempDir scratch_;
    std::string device_;
    bool mounted_ = false;
    bool ready_ = false;
};

}  // namespace qlmr::testing
