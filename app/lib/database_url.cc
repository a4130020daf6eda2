#include <filesystem>
#include <string>
#include <string_view>

#include "lib/startup.h"

namespace qlmr {

namespace {

void strip_repeated(std::string_view& text, std::string_view prefix) {
    while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
}

}  // namespace

// The stem and extension follow the file-name rules of the standard library's path: a name
// whose only full stop is its first character is all stem.
std::string events_database_url(std::string_view read_model_url) {
    std::string_view rest = read_model_url;
    strip_repeated(rest, "sqlite://");
    strip_repeated(rest, "file://");
    if (auto query = rest.find('?'); query != std::string_view::npos) rest = rest.substr(0, query);

    // Trailing separators name no further component: "/var/db/" ends in "db".
    while (rest.size() > 1 && rest.ends_with('/')) rest.remove_suffix(1);
    const std::filesystem::path path{std::string(rest)};
    const std::string file_name = path.filename().string();
    const bool has_file_name = !file_name.empty() && file_name != "/" && file_name != "..";
    std::string new_name = "app-events";
    if (has_file_name) {
        const std::string extension = path.extension().string();  // with its full stop, or empty
        new_name = path.stem().string() + "-events" + extension;
    }
    // A root alone has no parent to put the new name in.
    const std::filesystem::path parent = path == path.root_path() ? std::filesystem::path() : path.parent_path();
    const std::filesystem::path events = parent.empty() ? std::filesystem::path(new_name) : parent / new_name;
    return "sqlite://" + events.string() + "?mode=rwc";
}

}  // namespace qlmr
