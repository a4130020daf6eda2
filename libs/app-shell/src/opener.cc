#include "app_shell/opener.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace app_shell {

namespace {

constexpr std::string_view path_variable = "QLMR_OPEN_PATH";

std::string os_error_text(int code) {
    return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

bool running_under_wsl() {
    if (::access("/proc/sys/fs/binfmt_misc/WSLInterop", F_OK) == 0) return true;
    std::ifstream in("/proc/sys/kernel/osrelease");
    std::string release((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ranges::transform(release, release.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return release.find("microsoft") != std::string::npos;
}

struct Launcher {
    std::vector<std::string> argv;
    std::vector<std::string> extra_env;  // NAME=value, put in front of the inherited environment
};

std::vector<Launcher> launchers_for(const std::string& path) {
    // A leading "-" would be read as an option by these three.
    const std::string positional = path.starts_with('-') ? "./" + path : path;
    std::vector<Launcher> out;
    if (running_under_wsl()) {
        // The path travels in the environment so that PowerShell never parses it as code.
        out.push_back({{"powershell.exe", "-NoProfile", "-NonInteractive", "-Command",
                        "Start-Process -FilePath $env:QLMR_OPEN_PATH"},
                       {std::string(path_variable) + "=" + path}});
    }
    out.push_back({{"xdg-open", positional}, {}});
    out.push_back({{"gio", "open", positional}, {}});
    out.push_back({{"gnome-open", positional}, {}});
    out.push_back({{"kde-open", "--", path}, {}});
    return out;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

std::vector<char*> environment_with(std::vector<std::string>& extra) {
    std::vector<char*> out;
    for (auto& entry : extra) out.push_back(entry.data());
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const bool replaced = std::ranges::any_of(extra, [&](const std::string& mine) {
            const auto name_end = mine.find('=');
            return entry.starts_with(std::string_view(mine).substr(0, name_end + 1));
        });
        if (!replaced) out.push_back(*e);
    }
    out.push_back(nullptr);
    return out;
}

// The launched program may outlive its launcher by far (a file manager); someone still has to
// collect its exit status, or it stays a zombie for the life of the program.
void reap_in_background(pid_t pid) {
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: collect it now if it is already gone, else leave it to init.
        int status = 0;
        (void)::waitpid(pid, &status, WNOHANG);
    }
}

// Zero when started, otherwise the error number of the failed start.
int spawn_detached(Launcher& launcher) {
    posix_spawn_file_actions_t actions;
    if (const int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) return rc;
    posix_spawnattr_t attr;
    if (const int rc = ::posix_spawnattr_init(&attr); rc != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return rc;
    }

    int rc = ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (rc == 0) rc = ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // Our own blocked signals are no business of the launched program.
    sigset_t no_signals;
    sigemptyset(&no_signals);
    if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attr, &no_signals);
    if (rc == 0) {
        rc = ::posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK));
    }

    if (rc == 0) {
        auto argv = c_strings(launcher.argv);
        auto envp = environment_with(launcher.extra_env);
        pid_t pid = 0;
        rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
        if (rc == 0) reap_in_background(pid);
    }

    ::posix_spawnattr_destroy(&attr);
    ::posix_spawn_file_actions_destroy(&actions);
    return rc;
}

}  // namespace

std::expected<void, std::string> open_path_detached(const std::filesystem::path& path) {
    const std::string text = path.string();
    // An embedded NUL would silently name a different, shorter path.
    if (text.find('\0') != std::string::npos) return std::unexpected(os_error_text(EINVAL));
    struct stat info {};
    if (::stat(text.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));

    int last_error = ENOENT;
    for (auto& launcher : launchers_for(text)) {
        last_error = spawn_detached(launcher);
        if (last_error == 0) return {};
    }
    return std::unexpected(os_error_text(last_error));
}

std::expected<void, std::string> open_url_detached(std::string_view url) {
    // Nothing that could pass for an option or cut the address short reaches a launcher.
    if (url.empty() || url.starts_with('-') || url.find('\0') != std::string_view::npos) {
        return std::unexpected(os_error_text(EINVAL));
    }
    int last_error = ENOENT;
    for (auto& launcher : launchers_for(std::string(url))) {
        last_error = spawn_detached(launcher);
        if (last_error == 0) return {};
    }
    return std::unexpected(os_error_text(last_error));
}

}  // namespace app_shell
