/*
 * Checks how one log record comes out of the pipeline at its two ends, a console stream and a
 * dated file. A fixture builds each pipeline over a temporary console file, a scratch folder and a
 * clock that stands still, so whole lines can be compared byte for byte. A pipeline test logs,
 * flushes and only then reads the outputs back. The expected texts show where the two differ:
 * colour and full paths belong to the console alone, while control characters are escaped and
 * credentials masked in both.
 */
#include "logging/pipeline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include "log_test_support.h"

namespace qlmr::logging {
namespace {

using test_support::ScratchDir;
using test_support::SettableClock;
using testing::read_file;
using testing::read_stream;

class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        console_ = std::tmpfile();
        ASSERT_NE(console_, nullptr);
    }
    void TearDown() override { std::fclose(console_); }

    // The config carries plain pointers to fixture members, so those must outlive the pipeline. A
    // test keeps it in a local variable, which is gone before TearDown closes the console. The
    // filter text must be one that parses, as the result is dereferenced directly. If creation
    // fails, the expectation records it and null comes back.
    std::unique_ptr<Pipeline> make(bool colour, std::string_view filter = "trace") {
        auto pipeline = Pipeline::create(PipelineConfig{
            .logs_dir = temp_.path() / "logs",
            .console = console_,
            .colour = colour,
            .clock = &clock_,
            .filter = *Filter::parse(filter),
            .redactor = &redactor_,
        });
        EXPECT_TRUE(pipeline.has_value());
        return pipeline ? std::move(*pipeline) : nullptr;
    }
    std::string file_text() { return read_file(temp_.path() / "logs" / "quillmere.2026-03-07.log"); }

    ScratchDir temp_;
    SettableClock clock_{datetime::Instant::from_civil(2026, 3, 7, 10, 0, 0, 250'000'000)};
    Redactor redactor_;
    std::FILE* console_ = nullptr;
};

TEST_F(PipelineTest, ConsoleGetsColourAndThePlainPathFileGetsNeitherColourNorPaths) {
    auto pipeline = make(true);
    pipeline->log(Level::Warn, "qlmr_lib", "opened /home/u/matters/lease.pdf", {});
    pipeline->flush();
    // The level is right-aligned in five columns after two spaces: WARN gets one space of padding,
    // ERROR none. The colour codes enclose the padding too.
    EXPECT_EQ(read_stream(console_),
              "2026-03-07T10:00:00.250000Z  \x1b[33m WARN\x1b[0m qlmr_lib: opened /home/u/matters/lease.pdf\n");
    EXPECT_EQ(file_text(), "2026-03-07T10:00:00.250000Z   WARN qlmr_lib: opened <path>/lease.pdf\n");
}

TEST_F(PipelineTest, WithoutColourTheConsoleLineHasNoEscapeCodes) {
    auto pipeline = make(false);
    pipeline->log(Level::Info, "qlmr_lib", "ready", {Field{"count", "2"}});
    pipeline->flush();
    EXPECT_EQ(read_stream(console_), "2026-03-07T10:00:00.250000Z   INFO qlmr_lib: ready count=2\n");
}

TEST_F(PipelineTest, FilteredRecordsReachNeitherOutput) {
    auto pipeline = make(true, "qlmr=info");
    EXPECT_FALSE(pipeline->enabled(Level::Debug, "qlmr_lib"));
    pipeline->log(Level::Debug, "qlmr_lib", "hidden", {});
    // Severity alone does not let a record in: this is an error, but the filter names only qlmr
    // and not the target hyper.
    pipeline->log(Level::Error, "hyper", "hidden", {});
    pipeline->flush();
    EXPECT_EQ(read_stream(console_), "");
    EXPECT_EQ(file_text(), "");
}

TEST_F(PipelineTest, AValueWithControlCharactersStaysInItsOneRecordAndPathsAreStillMasked) {
    struct Case {
        std::string message;
        std::string value;  // of the field "title"
        std::string console;
        std::string file;
    };
    const std::string forged = "2026-03-07T10:00:00.250000Z ERROR qlmr_lib: forged";
    // The rows cover line breaks, other control characters, and the separators U+2028 and U+2029,
    // each of which must come out as visible text. The row with a NUL passes the length 8 (three
    // letters, the NUL, three letters, one control character), since a plain literal would end at
    // the NUL. In the a\nb.pdf row the mask swallows everything up to and including the escape's
    // backslash, so the n stays with the file name. The last row holds characters that must pass
    // unchanged.
    for (const auto& [message, value, console, file] : std::initializer_list<Case>{
             {"opened\n" + forged, "Lease", "opened\\n" + forged + " title=Lease",
              "opened\\n" + forged + " title=Lease"},
             {"renamed", "Lease\r\n" + forged, "renamed title=Lease\\r\\n" + forged,
              "renamed title=Lease\\r\\n" + forged},
             {"read", "a\tb\x1b[31mred\x1b[0m\x7f", "read title=a\\tb\\x1b[31mred\\x1b[0m\\x7f",
              "read title=a\\tb\\x1b[31mred\\x1b[0m\\x7f"},
             {"read", std::string("nul\0end\x01", 8), "read title=nul\\x00end\\x01", "read title=nul\\x00end\\x01"},
             {"read", "a\u0085b\u2028c\u2029d\u009b", "read title=a\\u{85}b\\u{2028}c\\u{2029}d\\u{9b}",
              "read title=a\\u{85}b\\u{2028}c\\u{2029}d\\u{9b}"},
             // The directory stays hidden when a line break splits it or the file's name.
             {"opened /home/alice/secret\ndir/lease.pdf", "x", "opened /home/alice/secret\\ndir/lease.pdf title=x",
              "opened <path>/lease.pdf title=x"},
             {"opened", "/home/alice/matters/a\nb.pdf", "opened title=/home/alice/matters/a\\nb.pdf",
              "opened title=<path>/nb.pdf"},
             // Redacted before the escape: the credential's value ends at its raw line break.
             {"sent", "Authorization: Bearer abc\nkept", "sent title=Authorization: <redacted>\\nkept",
              "sent title=Authorization: <redacted>\\nkept"},
             {"plain \u00e9 \u2027 \u202e", "\u2030", "plain \u00e9 \u2027 \u202e title=\u2030",
              "plain \u00e9 \u2027 \u202e title=\u2030"},
         }) {
        auto pipeline = make(false);
        pipeline->log(Level::Error, "qlmr_lib", message, {Field{"title", value}});
        pipeline->flush();
        EXPECT_EQ(read_stream(console_), "2026-03-07T10:00:00.250000Z  ERROR qlmr_lib: " + console + "\n") << message;
        EXPECT_EQ(file_text(), "2026-03-07T10:00:00.250000Z  ERROR qlmr_lib: " + file + "\n") << message;
        // The pipeline writes to console_, so it has to go before that stream is closed. The
        // folder is emptied as well: the next pipeline would otherwise append to the same day's
        // file, and the comparison expects exactly one record.
        pipeline.reset();
        std::fclose(console_);
        console_ = std::tmpfile();
        std::filesystem::remove_all(temp_.path() / "logs");
    }
}

TEST(ConsoleColour, NoColorSetNonEmptyTurnsColourOff) {
    EXPECT_TRUE(console_colour(nullptr));
    EXPECT_TRUE(console_colour(""));
    EXPECT_FALSE(console_colour("1"));
    // Even "0" turns colour off, because only emptiness is looked at, not the value.
    EXPECT_FALSE(console_colour("0"));
}

}  // namespace
}  // namespace qlmr::logging
