/*
 * Tests how the connector registry is loaded, saved and changed as a JSON file in a data
 * directory. Tests either save a registry and compare the bytes and the reloaded value, or write
 * the file by hand and check what loading makes of it. The change function loads, lets a callback
 * edit the registry and saves if the callback returns true, so the tests also check that a failure
 * at any of these steps leaves the stored file as it was.
 */
#include "infra/mcp/registry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support/scratch_dir.h"

namespace infra::mcp {
namespace {

namespace fs = std::filesystem;

// The stream closes on return, so the text is on disk before the registry code opens the file.
void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Reads the bytes unchanged, so that comparisons catch any difference in spacing. A missing file
// gives an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ConnectorRegistry : public ::testing::Test {
protected:
    [[nodiscard]] fs::path file() const { return connector_registry_path(dir_.path()); }
    test_support::ScratchDir dir_;
};

TEST_F(ConnectorRegistry, SavedFileHasTheseBytesExactly) {
    ASSERT_TRUE(save_connector_registry(dir_.path(), {}));
    // Even an empty registry writes both lists, and there is no newline after the last brace.
    EXPECT_EQ(read_file(file()), "{\n  \"connectors\": [],\n  \"disabled_required\": []\n}");

    StoredRegistry registry;
    // The second connector is there for the escaping: quotes, a tab and a backslash are escaped,
    // while "ü" is written as it is.
    registry.connectors = {{"docs", "https://mcp.example.com/mcp", true, std::nullopt},
                           {"Büro \"A\"\t", "https://b.example/x?y=\\", false, "X-Api-Key"}};
    // Given as b, a and written as a, b: the names are stored in sorted order whatever order they
    // were added in.
    registry.disabled_required = {"b", "a"};
    ASSERT_TRUE(save_connector_registry(dir_.path(), registry));
    EXPECT_EQ(read_file(file()),
              "{\n"
              "  \"connectors\": [\n"
              "    {\n"
              "      \"name\": \"docs\",\n"
              "      \"url\": \"https://mcp.example.com/mcp\",\n"
              "      \"enabled\": true,\n"
              "      \"token_header\": null\n"
              "    },\n"
              "    {\n"
              "      \"name\": \"Büro \\\"A\\\"\\t\",\n"
              "      \"url\": \"https://b.example/x?y=\\\\\",\n"
              "      \"enabled\": false,\n"
              "      \"token_header\": \"X-Api-Key\"\n"
              "    }\n"
              "  ],\n"
              "  \"disabled_required\": [\n"
              "    \"a\",\n"
              "    \"b\"\n"
              "  ]\n"
              "}");
    // The data goes through a temporary file of this name, which must be gone after a successful
    // save.
    EXPECT_FALSE(fs::exists(dir_.path() / "connectors.json.tmp"));
    auto loaded = load_connector_registry(dir_.path());
    ASSERT_TRUE(loaded) << message(loaded.error());
    EXPECT_EQ(*loaded, registry);
}

// The mark of a token left by a removal is a key of its own, written only when there is one, so
// a file without it is read as before and an earlier program reads the connectors of one with it.
TEST_F(ConnectorRegistry, TokensLeftAreWrittenOnlyWhenThereAreAny) {
    StoredRegistry registry;
    registry.connectors = {{"docs", "https://mcp.example.com/mcp", true, std::nullopt}};
    // "docs" is marked although a connector of that name exists; the two lists are independent of
    // each other.
    registry.tokens_left = {"old", "docs"};
    ASSERT_TRUE(save_connector_registry(dir_.path(), registry));
    EXPECT_TRUE(
        read_file(file()).ends_with("  \"disabled_required\": [],\n"
                                    "  \"tokens_left\": [\n"
                                    "    \"docs\",\n"
                                    "    \"old\"\n"
                                    "  ]\n"
                                    "}"))
        << read_file(file());
    EXPECT_EQ(load_connector_registry(dir_.path()).value(), registry);

    registry.tokens_left.clear();
    ASSERT_TRUE(save_connector_registry(dir_.path(), registry));
    EXPECT_EQ(read_file(file()).find("tokens_left"), std::string::npos);
    // An optional key still has to have the right type when it is present: a string in place of
    // the list fails the whole load.
    write_file(file(), R"({"connectors":[],"tokens_left":"docs"})");
    EXPECT_FALSE(load_connector_registry(dir_.path()).has_value());
}

TEST_F(ConnectorRegistry, AMissingFileIsEmptyAndCreatesNothing) {
    // Neither the file nor its directory exists. Loading treats this as a first start and must not
    // create the directory as a side effect.
    auto loaded = load_connector_registry(dir_.path() / "not-yet");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, StoredRegistry{});
    EXPECT_FALSE(fs::exists(dir_.path() / "not-yet"));
    EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(ConnectorRegistry, ReadingTakesDefaultsAndDropsUnknownKeys) {
    // The first connector has no "enabled", which defaults to true, and the second has a null
    // token_header, which means the same as leaving it out. The repeated "a" collapses into one,
    // and blanks after the closing brace are allowed.
    write_file(file(), R"({"connectors":[{"url":"https://a.example","name":"a","extra":{"x":[1]}},
        {"name":"b","url":"https://b.example","token_header":null,"enabled":false}],
        "disabled_required":["b","a","a"],"later":1}  )");
    auto loaded = load_connector_registry(dir_.path());
    ASSERT_TRUE(loaded) << message(loaded.error());
    const StoredRegistry expected{
        {{"a", "https://a.example", true, std::nullopt}, {"b", "https://b.example", false, std::nullopt}}, {"a", "b"}};
    EXPECT_EQ(*loaded, expected);
    // Unknown keys are ignored on reading and are therefore gone after the next save.
    ASSERT_TRUE(save_connector_registry(dir_.path(), *loaded));
    EXPECT_EQ(read_file(file()).find("extra"), std::string::npos);
    EXPECT_EQ(read_file(file()).find("later"), std::string::npos);

    write_file(file(), "{}");
    EXPECT_EQ(load_connector_registry(dir_.path()).value(), StoredRegistry{});
}

TEST_F(ConnectorRegistry, AnUnreadableFileFailsWithTheReadMessageAndIsLeftAlone) {
    // Besides broken JSON, these cover a missing url, a null where a boolean is due, a key given
    // twice, even an unknown one such as "x", text after the end, and a byte that is not valid
    // UTF-8. An empty file is an error too, unlike a missing one.
    for (const std::string text : {
             "",
             " \n\t",
             "[]",
             R"({"connectors":[{"name":"a"}]})",
             R"({"connectors":[{"name":"a","url":"https://a.example","enabled":null}]})",
             R"({"connectors":[{"name":"a","url":"https://a.example","name":"b"}]})",
             R"({"connectors":[],"connectors":[]})",
             R"({"connectors":[{"name":"a","url":"https://a.example","x":1,"x":2}]})",
             R"({"connectors":{}})",
             R"({"connectors":[]} x)",
             "{\"connectors\":[{\"name\":\"\xff\",\"url\":\"https://a.example\"}]}",
         }) {
        write_file(file(), text);
        auto loaded = load_connector_registry(dir_.path());
        ASSERT_FALSE(loaded.has_value()) << text;
        EXPECT_EQ(loaded.error().kind, RegistryError::Kind::Read);
        EXPECT_TRUE(message(loaded.error()).starts_with("could not read the connector registry: ")) << text;
        // The callback asks for a save, so the file stays as it was only if the failed load stops
        // the change first. Otherwise a file the user could still repair would be overwritten.
        auto changed = change_connector_registry(dir_.path(), [](StoredRegistry&) { return true; });
        EXPECT_FALSE(changed.has_value());
        EXPECT_EQ(read_file(file()), text);
    }
    write_file(file(), "[]");
    EXPECT_EQ(message(load_connector_registry(dir_.path()).error()),
              "could not read the connector registry: invalid type: sequence, expected struct StoredRegistry");
}

// Only a regular file of a sensible size is read: a FIFO in its place would block the read (and
// with it the commands and the exit) for ever, and a huge file would hold them for long.
TEST_F(ConnectorRegistry, OnlyARegularFileOfAtMostOneMebibyteIsRead) {
    const std::string entry = R"({"connectors":[{"name":"a","url":"https://a.example"}]})";
    // Pads the JSON with blanks to exactly 1,048,576 bytes, the largest size accepted. The next
    // file has the same JSON with more blanks, so size alone can be the reason for refusing it.
    write_file(file(), entry + std::string((std::size_t{1} << 20) - entry.size(), ' '));
    ASSERT_TRUE(load_connector_registry(dir_.path()).has_value());

    write_file(file(), entry + std::string(std::size_t{1} << 20, ' '));
    EXPECT_EQ(message(load_connector_registry(dir_.path()).error()),
              "could not read the connector registry: the file is larger than 1 MiB");

    // mkfifo fails if the path already exists, so the regular file has to go first.
    fs::remove(file());
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    EXPECT_EQ(message(load_connector_registry(dir_.path()).error()),
              "could not read the connector registry: it is not a regular file");
    EXPECT_FALSE(change_connector_registry(dir_.path(), [](StoredRegistry&) { return true; }).has_value());
    // The pipe is still in place, so the change did not put a new file over it.
    EXPECT_EQ(fs::status(file()).type(), fs::file_type::fifo);
}

// Without its data directory the registry would land in the working directory.
TEST_F(ConnectorRegistry, AnUnknownDataDirectoryFailsInsteadOfUsingTheWorkingDirectory) {
    EXPECT_EQ(message(load_connector_registry({}).error()),
              "could not read the connector registry: the application data directory is unknown");
    EXPECT_EQ(message(save_connector_registry({}, {}).error()),
              "could not save the connector registry: the application data directory is unknown");
    EXPECT_FALSE(change_connector_registry({}, [](StoredRegistry&) { return true; }).has_value());
    // An empty directory joined with the file name would give a relative path, and this is where
    // its temporary file would appear.
    EXPECT_FALSE(fs::exists(fs::current_path() / "connectors.json.tmp"));
}

TEST_F(ConnectorRegistry, AFailedSaveKeepsTheOldFile) {
    ASSERT_TRUE(save_connector_registry(dir_.path(), {{{"a", "https://a.example", true, std::nullopt}}, {}}));
    const std::string before = read_file(file());
    // A directory cannot be opened for writing, so the save fails before it reaches the real file,
    // even when the tests run as root.
    fs::create_directory(dir_.path() / "connectors.json.tmp");  // nothing can be written there
    // Saves an empty registry on purpose: if it got through, the file would differ from the
    // content kept in before.
    auto saved = save_connector_registry(dir_.path(), {});
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(message(saved.error()).starts_with("could not save the connector registry: "));
    EXPECT_EQ(read_file(file()), before);
}

// Each change is a load, an edit and a save. If two threads could load the same state, the later
// save would drop the other's connector, so the final count of 8 * 5 = 40 holds only if whole
// changes are serialized.
TEST_F(ConnectorRegistry, ConcurrentChangesLoseNothing) {
    constexpr int threads = 8;
    constexpr int per_thread = 5;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // Takes t by value, because the loop variable moves on while the thread runs; the names
        // such as "c3-4" stay distinct.
        workers.emplace_back([this, t] {
            for (int i = 0; i < per_thread; ++i) {
                auto changed = change_connector_registry(dir_.path(), [&](StoredRegistry& registry) {
                    registry.connectors.push_back(
                        {"c" + std::to_string(t) + "-" + std::to_string(i), "https://x.example", true, std::nullopt});
                    return true;
                });
                EXPECT_TRUE(changed) << message(changed.error());
            }
        });
    }
    for (auto& worker : workers) worker.join();
    auto loaded = load_connector_registry(dir_.path());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->connectors.size(), std::size_t{threads * per_thread});
}

TEST_F(ConnectorRegistry, AChangeThatFailsOrDeclinesSavesNothing) {
    auto failed =
        change_connector_registry(dir_.path(), [](StoredRegistry& registry) -> std::expected<bool, RegistryError> {
            // Edits the registry before failing, to show that the edit is thrown away with the
            // error and that the callback's own error is what the caller receives.
            registry.connectors.push_back({"a", "https://a.example", true, std::nullopt});
            return std::unexpected(RegistryError{RegistryError::Kind::NotFound, "a"});
        });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(message(failed.error()), "no connector named 'a'");
    // Returning false is not a failure: the call succeeds but writes nothing, so no file exists
    // after either change.
    EXPECT_TRUE(change_connector_registry(dir_.path(), [](StoredRegistry&) { return false; }));
    EXPECT_FALSE(fs::exists(file()));
}

}  // namespace
}  // namespace infra::mcp
