#include "logging/pipeline.h"

#include <gtest/gtest.h>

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
    pipeline->log(Level::Error, "hyper", "hidden", {});
    pipeline->flush();
    EXPECT_EQ(read_stream(console_), "");
    EXPECT_EQ(file_text(), "");
}

TEST(ConsoleColour, NoColorSetNonEmptyTurnsColourOff) {
    EXPECT_TRUE(console_colour(nullptr));
    EXPECT_TRUE(console_colour(""));
    EXPECT_FALSE(console_colour("1"));
    EXPECT_FALSE(console_colour("0"));
}

}  // namespace
}  // namespace qlmr::logging
