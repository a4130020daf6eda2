/*
 * Checks that the queue in front of the masking log writer keeps the order of records, loses none
 * it accepted and refuses new ones when full instead of making the caller wait. Records go from
 * push through the writer's thread and the masking into GatedFile, whose gate lets a test stall
 * that thread. The text is compared after flush, when the queue has been written out.
 */
#include "logging/background_writer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

namespace qlmr::logging {
namespace {

// Collects what reaches the file; can hold the writer thread until released.
class GatedFile final : public LogFileWriter {
public:
    explicit GatedFile(bool open) : open_(open) {}
    std::expected<std::size_t, std::error_code> write_some(std::string_view bytes) override {
        std::unique_lock lock(mutex_);
        // The wait gives up the mutex, so text and open can still be called while the writer
        // thread is held here.
        gate_.wait(lock, [&] { return open_; });
        text_.append(bytes);
        return bytes.size();
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        gate_.notify_all();
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    std::mutex mutex_;
    std::condition_variable gate_;
    bool open_;
    std::string text_;
};

TEST(BackgroundWriter, FlushReturnsOnceEverythingQueuedIsWrittenInOrderAndMasked) {
    auto file = std::make_unique<GatedFile>(true);
    // Ownership of the file moves into the writer, so this reference is good only while the writer
    // lives.
    GatedFile& seen = *file;
    BackgroundWriter writer(std::make_unique<MaskingLogWriter>(std::move(file)));
    std::string expected;
    for (int i = 0; i < 500; ++i) {
        ASSERT_TRUE(writer.push("record " + std::to_string(i) + " /srv/x/f" + std::to_string(i) + "\n"));
        expected += "record " + std::to_string(i) + " <path>/f" + std::to_string(i) + "\n";
    }
    writer.flush();
    EXPECT_EQ(seen.text(), expected);
}

TEST(BackgroundWriter, AFullQueueDropsNewRecordsWithoutBlocking) {
    auto file = std::make_unique<GatedFile>(false);
    GatedFile& gate = *file;
    BackgroundWriter writer(std::make_unique<MaskingLogWriter>(std::move(file)), 3);
    // The first record may already be with the held writer thread: it still counts.
    EXPECT_TRUE(writer.push("a\n"));
    EXPECT_TRUE(writer.push("b\n"));
    EXPECT_TRUE(writer.push("c\n"));
    // Three records are outstanding and the limit is 3, so the fourth is refused at once; a push
    // that waited would hang, as the gate opens only further down.
    EXPECT_FALSE(writer.push("d\n"));
    EXPECT_EQ(writer.dropped(), 1u);
    gate.open();
    writer.flush();
    EXPECT_EQ(gate.text(), "a\nb\nc\n");
    EXPECT_TRUE(writer.push("e\n"));
    writer.flush();
    EXPECT_EQ(gate.text(), "a\nb\nc\ne\n");
}

}  // namespace
}  // namespace qlmr::logging
