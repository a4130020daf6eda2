#include "sqldb/address.h"

#include <array>
#include <utility>

#include "connections.h"

namespace sqldb {
namespace {

struct ModeOption {
    std::string_view text;
    SqliteMode mode;
};

constexpr std::array<ModeOption, 3> mode_options{{
    {"mode=ro", SqliteMode::ReadOnly},
    {"mode=rw", SqliteMode::ReadWrite},
    {"mode=rwc", SqliteMode::ReadWriteCreate},
}};

std::expected<Address, Error> parse_sqlite(std::string_view rest) {
    SqliteAddress address;
    // Only a known option after the last '?' is split off; any other '?' belongs to the file name.
    if (auto mark = rest.rfind('?'); mark != std::string_view::npos) {
        for (const auto& option : mode_options) {
            if (rest.substr(mark + 1) == option.text) {
                address.mode = option.mode;
                rest = rest.substr(0, mark);
                break;
            }
        }
    }
    if (rest.empty()) {
        return std::unexpected(detail::make_error(ErrorKind::Address, "the sqlite address names no file"));
    }
    // sqlite3_open_v2 takes a C string: a NUL would silently cut the path down to another file.
    if (rest.find('\0') != std::string_view::npos) {
        return std::unexpected(detail::make_error(ErrorKind::Address, "the sqlite address contains a NUL character"));
    }
    address.path = std::string(rest);
    return address;
}

}  // namespace

std::expected<Address, Error> parse_address(std::string_view address) {
    for (std::string_view scheme : {"sqlite://", "sqlite:"}) {
        if (address.starts_with(scheme)) return parse_sqlite(address.substr(scheme.size()));
    }
    for (std::string_view scheme : {"postgres://", "postgresql://"}) {
        if (address.starts_with(scheme)) return PostgresAddress{std::string(address)};
    }
    return std::unexpected(detail::make_error(
        ErrorKind::Address, "the database address must start with sqlite:, postgres:// or postgresql://"));
}

}  // namespace sqldb
