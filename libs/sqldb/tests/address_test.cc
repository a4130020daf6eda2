/*
 * Checks how parse_address sorts an address string into a SqliteAddress, a PostgresAddress or an
 * Address error. The tests run tables of inputs through the parser and compare the chosen variant,
 * its fields or the exact error text. Nothing is opened or connected to, so the paths and hosts
 * need not exist.
 */
#include "sqldb/address.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace sqldb {
namespace {

TEST(ParseAddress, SqlitePathsAndModes) {
    struct Case {
        std::string_view input;
        std::string_view path;
        SqliteMode mode;
    };
    for (const auto& [input, path, mode] : std::initializer_list<Case>{
             {"sqlite:///tmp/a.db", "/tmp/a.db", SqliteMode::ReadWrite},
             {"sqlite:/tmp/a.db", "/tmp/a.db", SqliteMode::ReadWrite},
             {"sqlite://a.db", "a.db", SqliteMode::ReadWrite},
             {"sqlite:a.db", "a.db", SqliteMode::ReadWrite},
             {"sqlite:///tmp/a.db?mode=ro", "/tmp/a.db", SqliteMode::ReadOnly},
             {"sqlite:///tmp/a.db?mode=rw", "/tmp/a.db", SqliteMode::ReadWrite},
             {"sqlite:///tmp/a.db?mode=rwc", "/tmp/a.db", SqliteMode::ReadWriteCreate},
             {"sqlite:a.db?mode=ro", "a.db", SqliteMode::ReadOnly},
             // Anything but a known option after '?' is part of the file name.
             {"sqlite:///tmp/x?vfs=unix", "/tmp/x?vfs=unix", SqliteMode::ReadWrite},
             {"sqlite:///tmp/x?vfs=unix?mode=rwc", "/tmp/x?vfs=unix", SqliteMode::ReadWriteCreate},
             {"sqlite:///tmp/x?mode=rwc&vfs=memdb", "/tmp/x?mode=rwc&vfs=memdb", SqliteMode::ReadWrite},
             {"sqlite:///tmp/x?mode=RO", "/tmp/x?mode=RO", SqliteMode::ReadWrite},
             {"sqlite:///tmp/x?", "/tmp/x?", SqliteMode::ReadWrite},
             {"sqlite:file:/tmp/x?mode=ro", "file:/tmp/x", SqliteMode::ReadOnly},
             {"sqlite:file::memory:?cache=shared", "file::memory:?cache=shared", SqliteMode::ReadWrite},
         }) {
        auto address = parse_address(input);
        // The assertion ends the test at the first address that fails to parse, because the lines
        // below dereference the result.
        ASSERT_TRUE(address) << input << ": " << message(address.error());
        const auto* sqlite = std::get_if<SqliteAddress>(&*address);
        ASSERT_NE(sqlite, nullptr) << input;
        EXPECT_EQ(sqlite->path, path) << input;
        EXPECT_EQ(sqlite->mode, mode) << input;
    }
}

// The whole input, scheme and query included, must come back as conninfo, since splitting it up is
// left to the PostgreSQL side.
TEST(ParseAddress, PostgresAddressesPassUnchanged) {
    for (std::string_view input : {"postgres://u:p@db.example:5432/quillmere", "postgresql://localhost/x",
                                   "postgresql:///x?host=/run/postgresql&sslmode=disable"}) {
        auto address = parse_address(input);
        ASSERT_TRUE(address) << input << ": " << message(address.error());
        const auto* postgres = std::get_if<PostgresAddress>(&*address);
        ASSERT_NE(postgres, nullptr) << input;
        EXPECT_EQ(postgres->conninfo, input);
    }
}

TEST(ParseAddress, RejectsWhatItCannotOpen) {
    constexpr std::string_view bad_scheme =
        "the database address must start with sqlite:, postgres:// or postgresql://";
    constexpr std::string_view no_file = "the sqlite address names no file";
    struct Case {
        std::string_view input;
        std::string_view message;
    };
    for (const auto& [input, expected] : std::initializer_list<Case>{
             {"", bad_scheme},
             {"Postgres://u:hunter2@h/db", bad_scheme},
             {"POSTGRESQL://h/db", bad_scheme},
             {"postgres:/h/db", bad_scheme},
             {"SQLITE:///tmp/a.db", bad_scheme},
             {"mysql://h/db", bad_scheme},
             {"file:/tmp/a.db", bad_scheme},
             {"/tmp/a.db", bad_scheme},
             {"sqlite:", no_file},
             {"sqlite://", no_file},
             {"sqlite://?mode=rwc", no_file},
             {std::string_view("sqlite:///tmp/a\0.db", 19), "the sqlite address contains a NUL character"},
         }) {
        auto address = parse_address(input);
        ASSERT_FALSE(address) << input;
        EXPECT_EQ(address.error().kind, ErrorKind::Address) << input;
        EXPECT_EQ(message(address.error()), expected) << input;
    }
}

}  // namespace
}  // namespace sqldb
