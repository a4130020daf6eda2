/*
 * Exercises trusting a folder for a matter and listing what lies in it, against a test backend and
 * real directories on disk. The usual path is to create a matter, arrange the folder, call a
 * command and compare its JSON or error text word for word. The stored path and the number of
 * events are read back from the repository and the event log, past the commands, so that a refused
 * change can be told from a recorded one. gtest builds the fixture anew for each test, so the
 * matter and the folder have to be set up each time.
 */
#include "commands/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "actors/command/messages.h"
#include "commands/matters.h"
#include "domain/common/value_sets.h"
#include "domain/matters/matter_details.h"
#include "domain/matters/matter_events.h"
#include "ids/uuid.h"
#include "infra/repository/matters.h"
#include "jsonio/value.h"
#include "quorvalin/actor_ref.h"
#include "support/backend.h"
#include "test_support/scratch_dir.h"
#include "zoret-sql/event_db.h"

namespace qlmr::commands {
namespace {

namespace fs = std::filesystem;
using domain::Jurisdiction;

// Compared in full, system wording and error number included, so a change to either half of the
// message breaks the tests that share it.
constexpr std::string_view missing_text =
    "the trusted folder could not be opened: No such file or directory (os error 2)";
constexpr std::string_view not_absolute_text =
    "the trusted folder could not be opened: a trusted folder must be an absolute path";

class FolderCommands : public ::testing::Test {
protected:
    // Trusting a folder opens it, so it has to exist before a test body runs. files_ is already
    // built here, since members are initialised before the constructor body.
    FolderCommands() { fs::create_directories(folder()); }

    [[nodiscard]] const AppState& state() const { return backend_.state(); }
    // One level below the scratch root, which lets tests put a plain file or a link beside the
    // folder without adding to its listing.
    [[nodiscard]] fs::path folder() const { return files_.path() / "matter"; }

    // The answer is a JSON string holding the id, so it is parsed as JSON first and as a UUID
    // second. ASSERT macros cannot be used in a function that returns a value; a failure is
    // recorded with EXPECT and a default id returned.
    [[nodiscard]] ids::Uuid create() {
        auto answer = create_matter(
            state(), domain::matters::NewMatter{
                         "Lease review", "Harbour Holdings Ltd", Jurisdiction::GbEw, {Jurisdiction::GbEw}});
        EXPECT_TRUE(answer) << answer.error();
        if (!answer) return ids::Uuid();
        auto value = jsonio::parse(*answer);
        // A failed JSON parse is turned into a UUID error so that both failures meet in the one
        // check below.
        auto id = value ? ids::Uuid::parse_hyphenated(value->text()) : std::unexpected(ids::UuidParseError{});
        EXPECT_TRUE(id) << *answer;
        return id ? *id : ids::Uuid();
    }

    // The outer result says whether the read worked, the inner one whether the matter exists. Both
    // failures return nullopt, as does a matter without a folder; only the EXPECT tells them
    // apart.
    [[nodiscard]] std::optional<std::string> trusted_root(const ids::Uuid& id) const {
        auto found = infra::repository::find_matter(*state().read_pool, id);
        EXPECT_TRUE(found && *found);
        return found && *found ? (*found)->trusted_root : std::nullopt;
    }

    [[nodiscard]] std::size_t event_count(const ids::Uuid& id) const {
        auto rows = state().event_log->fetch_stream_rows(domain::matters::matter_stream_id(id),
                                                         zoret::sql::VersionRange::all());
        EXPECT_TRUE(rows);
        return rows ? rows->size() : 0;
    }

    // The temporary stream is closed at the end of the statement, so the bytes are written out
    // before a listing looks at the size.
    static void write(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

    testing::TestBackend backend_;
    test_support::ScratchDir files_;
};

TEST_F(FolderCommands, TrustStoresThePathAsGivenAndListsTheFiles) {
    const ids::Uuid id = create();
    auto empty = list_matter_files(state(), id);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(*empty, "[]");  // no trusted folder yet

    // A trailing slash shows that the path is neither trimmed nor normalised.
    const std::string given = folder().string() + "/";
    ASSERT_TRUE(trust_matter_directory(state(), id, given));
    EXPECT_EQ(trusted_root(id), given);
    auto none = list_matter_files(state(), id);
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, "[]");  // an empty folder

    // Five bytes, hence sizeBytes 5 below. The upper-case extension stays in the name while the
    // kind is still "pdf".
    write(folder() / "Brief.PDF", "%PDF-");
    fs::create_directories(folder() / "sub");
    // Neither this link nor the sub folder may appear in the listing.
    fs::create_symlink("/etc/hostname", folder() / "hostname");
    // Access time, then modification time. 1714557600 seconds is 2024-05-01T10:00:00Z and
    // 120,000,000 ns is .120, which makes the whole answer comparable as text.
    const timespec times[2] = {{1'714'557'600, 120'000'000}, {1'714'557'600, 120'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder() / "Brief.PDF").c_str(), times, 0), 0);
    auto listed = list_matter_files(state(), id);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, R"([{"name":"Brief.PDF","sizeBytes":5,"modifiedAt":"2024-05-01T10:00:00.120Z","kind":"pdf"}])");
}

TEST_F(FolderCommands, TheSubFoldersTheListingLeavesOutAreNamedWithTheirFiles) {
    const ids::Uuid id = create();
    auto none = list_matter_subfolders(state(), id);
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, "[]");  // no trusted folder yet
    fs::create_directories(folder() / "Litigation" / "2024");
    write(folder() / "Litigation" / "claim.pdf", "x");
    // Files further down count towards the top sub folder: claim.pdf and 2024/order.pdf give
    // Litigation 2, and "2024" gets no entry of its own. Brief.pdf, directly in the folder, is
    // counted nowhere.
    write(folder() / "Litigation" / "2024" / "order.pdf", "x");
    fs::create_directories(folder() / "Customer contracts");
    write(folder() / "Brief.pdf", "x");
    ASSERT_TRUE(trust_matter_directory(state(), id, folder().string()));
    auto listed = list_matter_subfolders(state(), id);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, R"([{"name":"Customer contracts","fileCount":0},{"name":"Litigation","fileCount":2}])");

    const ids::Uuid unknown = *ids::Uuid::parse("10000000-0000-4000-8000-00000000dead");
    auto refused = list_matter_subfolders(state(), unknown);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "matter not found: " + unknown.to_string());
    // The stored path outlives the folder, so the answer must be an error and not an empty list.
    fs::remove_all(folder());
    refused = list_matter_subfolders(state(), id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), missing_text);
}

TEST_F(FolderCommands, AFailedTrustRecordsNothingAndKeepsTheEarlierFolder) {
    const ids::Uuid id = create();
    ASSERT_TRUE(trust_matter_directory(state(), id, folder().string()));
    const std::size_t events = event_count(id);
    write(files_.path() / "plain.pdf", "x");
    // The logs folder must exist for "logs/.." to resolve; that path is connectors_dir itself in
    // another spelling.
    fs::create_directories(state().connectors_dir / "logs");

    struct Case {
        std::string path;
        std::string_view text;
    };
    for (const auto& [path, text] : {
             Case{(files_.path() / "missing").string(), missing_text},
             Case{(files_.path() / "plain.pdf").string(),
                  "the trusted folder could not be opened: Not a directory (os error 20)"},
             // A relative folder would follow the working directory after a restart.
             Case{".", not_absolute_text},
             Case{"matters/lease", not_absolute_text},
             Case{"", not_absolute_text},
             // The program's own files are no matter's documents.
             Case{state().connectors_dir.string(), data_folder_text},
             Case{(state().connectors_dir / "logs" / "..").string(), data_folder_text},
             Case{(state().connectors_dir / "logs").string(), data_folder_text},
         }) {
        auto answer = trust_matter_directory(state(), id, path);
        ASSERT_FALSE(answer) << path;
        EXPECT_EQ(answer.error(), text);
    }
    // Checked after all the refusals, so a single recorded one would show as a higher count.
    EXPECT_EQ(event_count(id), events);
    EXPECT_EQ(trusted_root(id), folder().string());
}

TEST_F(FolderCommands, TrustChecksTheFolderBeforeTheMatter) {
    const ids::Uuid unknown = ids::Uuid::new_v4();
    // Folder and matter are both wrong here, so the text that comes back shows which check runs
    // first.
    auto bad_folder = trust_matter_directory(state(), unknown, (files_.path() / "missing").string());
    ASSERT_FALSE(bad_folder);
    EXPECT_EQ(bad_folder.error(), missing_text);

    auto no_matter = trust_matter_directory(state(), unknown, folder().string());
    ASSERT_FALSE(no_matter);
    EXPECT_EQ(no_matter.error(), "cannot trust a directory for a matter that does not exist");

    auto listed = list_matter_files(state(), unknown);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), "matter not found: " + unknown.to_string());
}

TEST_F(FolderCommands, ALinkToAFolderIsStoredAsTheLinkAndEveryTrustIsRecorded) {
    const ids::Uuid id = create();
    const fs::path link = files_.path() / "link";
    fs::create_directory_symlink(folder(), link);
    write(folder() / "notes.docx", "PK");

    ASSERT_TRUE(trust_matter_directory(state(), id, link.string()));
    // Taken after the first trust, so the second must add exactly one.
    const std::size_t events = event_count(id);
    ASSERT_TRUE(trust_matter_directory(state(), id, link.string()));
    EXPECT_EQ(event_count(id), events + 1);  // the same path again is still a new record
    EXPECT_EQ(trusted_root(id), link.string());

    auto listed = list_matter_files(state(), id);
    ASSERT_TRUE(listed) << listed.error();
    // The modification time is not pinned in this test, so only parts of the answer are compared.
    EXPECT_NE(listed->find(R"("name":"notes.docx","sizeBytes":2,)"), std::string::npos) << *listed;
    EXPECT_NE(listed->find(R"("kind":"docx")"), std::string::npos) << *listed;
}

TEST_F(FolderCommands, AFolderThatWentAwayFailsTheListing) {
    const ids::Uuid id = create();
    ASSERT_TRUE(trust_matter_directory(state(), id, folder().string()));
    fs::remove_all(folder());
    auto listed = list_matter_files(state(), id);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), missing_text);
}

TEST_F(FolderCommands, AnUnreadableFolderIsTrustedButNotListed) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    const ids::Uuid id = create();
    // Execute without read lets the folder be entered but not its names be read, which parts
    // trusting from listing.
    fs::permissions(folder(), fs::perms::owner_exec);
    ASSERT_TRUE(trust_matter_directory(state(), id, folder().string()));
    auto listed = list_matter_files(state(), id);
    // Restored before the assertions, which may leave the test early, so the folder can be cleaned
    // up.
    fs::permissions(folder(), fs::perms::owner_all);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), "reading the trusted folder failed: Permission denied (os error 13)");
}

}  // namespace
}  // namespace qlmr::commands

namespace qlmr::commands {
namespace {

// A relative folder stored before it was refused is not followed into the working directory.
TEST_F(FolderCommands, AStoredRelativeFolderIsNotListed) {
    const ids::Uuid id = create();
    // Asks the command actor directly, going round the path check in trust_matter_directory; that
    // is how "." comes to be stored.
    auto replied = quorvalin::ask<std::expected<void, actors::CommandError>>(
        state().command_actor, [&](actors::command::Reply<void> reply) -> actors::command::CommandMessage {
            return actors::command::message::TrustMatterDirectory{
                .matter_id = id, .path = ".", .reply = std::move(reply)};
        });
    ASSERT_TRUE(replied && *replied);
    auto listed = list_matter_files(state(), id);
    ASSERT_FALSE(listed) << *listed;
    EXPECT_EQ(listed.error(), not_absolute_text);
}

}  // namespace
}  // namespace qlmr::commands
