// What keeps the log bounded: the throttle of repeated lines, and the file rolled over at its
// size.
#include <gtest/gtest.h>

#include <easylogging++.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/foundation/logging.h"
#include "core/foundation/logthrottle.h"

namespace {

namespace fs = std::filesystem;
using Clock = LogThrottle::Clock;
using std::chrono::milliseconds;

// A burst passes; then one line per 1/perSecond; the line after a gap says how many were
// held back meanwhile.
TEST(LogThrottle, ABurstThenARateAndTheNextLineCountsWhatWasLeftOut) {
    LogThrottle throttle(3, 2);
    const Clock::time_point start = Clock::now();
    uint64_t leftOut = 99;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(throttle.admit(start, leftOut)) << i;
        EXPECT_EQ(leftOut, 0u);
    }
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(throttle.admit(start + milliseconds(100), leftOut)) << i;
    }
    EXPECT_TRUE(throttle.admit(start + milliseconds(500), leftOut));
    EXPECT_EQ(leftOut, 10u);
    EXPECT_FALSE(throttle.admit(start + milliseconds(600), leftOut));
    // A long quiet spell refills the burst, no more.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(throttle.admit(start + std::chrono::hours(1), leftOut)) << i;
    }
    EXPECT_FALSE(throttle.admit(start + std::chrono::hours(1), leftOut));
    EXPECT_EQ(LogThrottle::leftOutNote(0), "");
    EXPECT_EQ(LogThrottle::leftOutNote(4), " (4 more like it left out since the last one)");
}

// Past its size the file is moved to "<file>.1" and started again; neither ever holds much
// more than the size.
TEST(LogFile, RolledOverAtItsSize) {
    const std::string before = logFilePath();
    const std::string file = (fs::temp_directory_path() /
                              ("zov-log-" + std::to_string(::getpid()) + ".log"))
                                 .string();
    constexpr uint64_t kSize = 16 * 1024;
    capLogFile(kSize, file);
    el::Loggers::reconfigureAllLoggers(el::ConfigurationType::ToStandardOutput, "false");
    const std::string line(200, 'x');
    for (int i = 0; i < 400; ++i) {
        LOG(INFO) << i << " " << line;
    }
    EXPECT_EQ(logFilePath(), file);
    ASSERT_TRUE(fs::exists(file));
    ASSERT_TRUE(fs::exists(file + ".1"));
    EXPECT_LE(fs::file_size(file), kSize + 512);
    EXPECT_LE(fs::file_size(file + ".1"), kSize + 512);
    EXPECT_GE(fs::file_size(file + ".1"), kSize);
    el::Loggers::reconfigureAllLoggers(el::ConfigurationType::ToStandardOutput, "true");
    capLogFile(0, before);  // 0: no cap, as before
    std::remove(file.c_str());
    std::remove((file + ".1").c_str());
}

}  // namespace
