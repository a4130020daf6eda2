/*
 * Checks the masking of paths and URLs in log text, and the writer that puts the masked text into
 * a file. mask_log_text is tried on records with several lines, Unicode spaces and broken UTF-8.
 * MaskingLogWriter then runs over ScriptedFile, which takes a few bytes a call and fails on
 * demand; it collects into a string of the test's, since the writer owns the file itself.
 */
#include "logging/masking.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace qlmr::logging {
namespace {

TEST(PathMask, RecordsAreWrittenAsTheTableSays) {
    struct Case {
        std::string_view record;
        std::string_view written;
    };
    // A match runs from a root to the last separator of the line, spaces included, so the two
    // paths of the copy record collapse into one. A URL keeps its scheme and host, and a query
    // goes with the path, but one directly after the host stays. HTTPS in capitals is not taken as
    // a URL: its S: reads as a drive.
    for (const auto& [record, written] : std::initializer_list<Case>{
             {"opened /home/user/matters/lease.pdf ok", "opened <path>/lease.pdf ok"},
             {R"(C:\Users\me\Documents\brief.docx)", "<path>/brief.docx"},
             {"C:/Users/me/x.txt", "<path>/x.txt"},
             // A drive or slash root needs one more separator; a share has no accepted root.
             {R"(C:\file.txt)", R"(C:\file.txt)"},
             {"/etc", "/etc"},
             {R"(\\server\share\f.txt)", R"(\\server\share\f.txt)"},
             {"/etc/", "<path>/"},
             {"/home/user/my file.txt more", "<path>/my file.txt more"},
             {"copy /a/b/c.txt to /d/e/f.txt", "copy <path>/f.txt"},
             {"a/b/c relative", "a<path>/c relative"},
             {"GET https://host:8443/api/messages?x=1 done", "GET https://host:8443/<path> done"},
             {"http://host/", "http://host/<path>"},
             {"https://host and https://host?q=1", "https://host and https://host?q=1"},
             {"url=https://host/p|next", "url=https://host/<path>|next"},
             {R"(fetching "https://host/a/b" now)", R"(fetching "https://host/<path>" now)"},
             {"HTTPS://host/a/b", "HTTP<path>/b"},
         }) {
        EXPECT_EQ(mask_log_text(record), written) << record;
    }
}

// If the match did not stop at the line break, it would reach the last separator of the second
// line and swallow everything between.
TEST(PathMask, EachLineKeepsItsOwnLastComponent) {
    EXPECT_EQ(mask_log_text("first /srv/a/one.txt\nsecond /srv/b/two.txt\n"),
              "first <path>/one.txt\nsecond <path>/two.txt\n");
}

TEST(PathMask, TimestampAndTargetAreLeftAlone) {
    const std::string line = "2025-03-01T10:00:00.123456Z  INFO actors::command: applied 2025-03-01T10:00:00Z\n";
    EXPECT_EQ(mask_log_text(line), line);
    EXPECT_FALSE(mask_paths(line).has_value());  // nothing matched: no new text was built
}

TEST(PathMask, UnicodeWhitespaceEndsUrlPathsAndLastComponents) {
    // U+3000 IDEOGRAPHIC SPACE and U+00A0 NO-BREAK SPACE are whitespace only in Unicode mode.
    EXPECT_EQ(mask_log_text("https://host/a\u3000b"), "https://host/<path>\u3000b");
    EXPECT_EQ(mask_log_text("/x/y\u00a0z"), "<path>/y\u00a0z");
    // Non-ASCII letters are ordinary characters of a path.
    EXPECT_EQ(mask_log_text("/home/jürgen/Akte ärger.pdf"), "<path>/Akte ärger.pdf");
}

TEST(PathMask, IllFormedUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string_view record;
        std::string_view written;
    };
    // Bytes that could begin a valid character are replaced as one piece, others one by one: after
    // ED only 80 to 9F may follow, so ED A0 80 gives three replacement characters. The first
    // literal is split after FF because the escape would otherwise take the b as another hex
    // digit.
    for (const auto& [record, written] : std::initializer_list<Case>{
             {"a\xFF"
              "b",
              "a\uFFFD"
              "b"},
             {"\xE2\x82", "\uFFFD"},                    // truncated: one maximal subpart
             {"\xE2\x82\xE2\x82\xAC", "\uFFFD\u20AC"},  // truncated, then a whole euro sign
             {"\xF0\x80\x80", "\uFFFD\uFFFD\uFFFD"},    // overlong lead: each byte alone
             {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},    // a surrogate
             {"\xC0\xAF", "\uFFFD\uFFFD"},
             {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
             {"/a/\xFF/c.txt", "<path>/c.txt"},                 // still masked after the repair
         }) {
        EXPECT_EQ(mask_log_text(record), written);
    }
}

// Accepts at most `chunk` bytes a call and plays back scripted failures first.
class ScriptedFile final : public LogFileWriter {
public:
    // The sink is kept by reference, so the test's string has to outlive the file.
    ScriptedFile(std::size_t chunk, std::deque<std::error_code> failures, std::string& sink)
        : chunk_(chunk), failures_(std::move(failures)), sink_(sink) {}
    std::expected<std::size_t, std::error_code> write_some(std::string_view bytes) override {
        ++calls;
        if (!failures_.empty()) {
            const std::error_code failure = failures_.front();
            failures_.pop_front();
            return std::unexpected(failure);
        }
        const std::size_t n = std::min(chunk_, bytes.size());
        sink_.append(bytes.substr(0, n));
        return n;
    }
    int calls = 0;

private:
    std::size_t chunk_;
    std::deque<std::error_code> failures_;
    std::string& sink_;
};

std::error_code os_error(int number) { return {number, std::system_category()}; }

TEST(MaskingLogWriter, WritesEveryByteRetryingInterruptedWritesAndReportsTheInputLength) {
    std::string written;
    // The record has 37 bytes and its masked text 21: after two interrupted calls, the text goes
    // out in seven pieces of 3.
    MaskingLogWriter writer(std::make_unique<ScriptedFile>(3, std::deque{os_error(EINTR), os_error(EINTR)}, written));
    const std::string record = "open /very/long/folder/name/file.txt\n";
    const auto result = writer.mask_and_write_log(record);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, record.size());  // the input's length, not the masked text's
    EXPECT_EQ(written, "open <path>/file.txt\n");
}

TEST(MaskingLogWriter, AFailedOrEmptyWriteIsAnError) {
    std::string written;
    auto failing = std::make_unique<ScriptedFile>(4, std::deque{os_error(ENOSPC)}, written);
    MaskingLogWriter writer(std::move(failing));
    const auto result = writer.mask_and_write_log("no space left\n");
    ASSERT_FALSE(result.has_value());
    // The file's own error has to come through, so that a full disk can be told from other
    // failures.
    EXPECT_EQ(result.error(), std::errc::no_space_on_device);

    std::string nothing;
    // A call that succeeds with zero bytes makes no progress, and repeating it might never end, so
    // it has to count as a failure.
    MaskingLogWriter stuck(std::make_unique<ScriptedFile>(0, std::deque<std::error_code>{}, nothing));
    EXPECT_FALSE(stuck.mask_and_write_log("accepted by nobody\n").has_value());
}

}  // namespace
}  // namespace qlmr::logging
