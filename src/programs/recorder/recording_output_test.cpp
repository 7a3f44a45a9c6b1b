#include "recording_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "testing/temporary_folder.h"

namespace voka {
namespace {

constexpr std::int64_t second = 1'000'000'000;

// A recording into a regular file whose syncing answers as told: `failures` errors first (the
// way Linux tells of a failed write-back once, and then has nothing more to say).
class RecorderOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override { ::close(fd); }

    RecordingOutput::Settings settings(int error, int failures) {
        return {.line_interval = second,  // every line written out at once
                .on_failure = [this] { ++stops; },
                .synchronise = [this, error, failures](int) {
                    if (++syncs > failures) return 0;
                    errno = error;
                    return -1;
                }};
    }

    // Whether `done` comes true within ten seconds (the syncing thread's turn comes each second).
    static bool eventually(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    std::string contents() const {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    testing::TemporaryFolder folder;
    std::string path = folder.file("recording.csv");
    int fd = -1;
    std::atomic<int> syncs{0};
    std::atomic<int> stops{0};
};

TEST_F(RecorderOutputTest, AFailedSyncInTheBackgroundEndsTheRecordingThoughTheNextOneSucceeds) {
    RecordingOutput output(fd, settings(EIO, 1));
    ASSERT_TRUE(output.append("time_s,input0,input1\n", 0));
    // The recording is stopped at once, and the output says why from then on.
    ASSERT_TRUE(eventually([&] { return stops == 1; }));
    EXPECT_FALSE(output.append("0.000000,700,300\n", 1));
    EXPECT_FALSE(output.finish());
    EXPECT_EQ(output.error(), EIO);
}

TEST_F(RecorderOutputTest, AFailedLastSyncFailsTheFinish) {
    RecordingOutput output(fd, settings(ENOSPC, 1000));
    ASSERT_TRUE(output.append("time_s,input0,input1\n", 0));
    EXPECT_FALSE(output.finish());
    EXPECT_EQ(output.error(), ENOSPC);
}

// A file system that cannot sync some file answers EINVAL (or EROFS): the recording goes on,
// and nothing asks again.
TEST_F(RecorderOutputTest, AFileThatCannotBeSyncedIsNoFailure) {
    RecordingOutput output(fd, settings(EINVAL, 1000));
    ASSERT_TRUE(output.append("time_s,input0,input1\n", 0));
    ASSERT_TRUE(eventually([&] { return syncs == 1; }));
    EXPECT_TRUE(output.append("0.000000,700,300\n", 1));
    EXPECT_TRUE(output.finish());
    EXPECT_EQ(syncs, 1);
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(contents(), "time_s,input0,input1\n0.000000,700,300\n");
}

TEST_F(RecorderOutputTest, APipeIsNeverSynced) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    {
        RecordingOutput output(ends[1], settings(EINVAL, 1000));
        EXPECT_TRUE(output.append("time_s,input0,input1\n", 0));
        EXPECT_TRUE(output.finish());
    }
    char buffer[64];
    EXPECT_EQ(::read(ends[0], buffer, sizeof buffer), 21);
    ::close(ends[0]);
    ::close(ends[1]);
    EXPECT_EQ(syncs, 0);
}

// A file to be replaced keeps its bytes until the first line comes; then it holds the lines only.
TEST_F(RecorderOutputTest, AFileIsEmptiedOnlyWhenTheFirstLineComes) {
    ASSERT_EQ(::write(fd, "an earlier recording, longer than the new one\n", 46), 46);
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    {
        RecordingOutput untouched(fd, {.empty_first = true});
        EXPECT_TRUE(untouched.finish());
    }
    EXPECT_EQ(contents(), "an earlier recording, longer than the new one\n");
    RecordingOutput output(fd, {.empty_first = true});
    EXPECT_TRUE(output.append("time_s,input0,input1\n", 0));
    EXPECT_TRUE(output.finish());
    EXPECT_EQ(contents(), "time_s,input0,input1\n");
}

// No line waits in the buffer for a second: back to back they go out once the oldest is a
// second old; at one line in two seconds each goes out at once.
TEST_F(RecorderOutputTest, LinesAreWrittenOutBeforeAnyWaitsASecond) {
    {
        RecordingOutput back_to_back(fd, {});
        back_to_back.append("a\n", 0);
        back_to_back.append("b\n", second - 1);
        EXPECT_EQ(contents(), "");
        back_to_back.append("c\n", second);
        EXPECT_EQ(contents(), "a\nb\nc\n");
        back_to_back.append("d\n", second + 1);
        EXPECT_EQ(contents(), "a\nb\nc\n");
    }
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    RecordingOutput slow(fd, {.line_interval = 2 * second});
    slow.append("a\n", 0);
    EXPECT_EQ(contents(), "a\n");
}

}  // namespace
}  // namespace voka
