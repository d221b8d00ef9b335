#include <gtest/gtest.h>

#include <cstdint>

#include "core/demux/ZOVTimeConversion.h"

namespace {

TEST(ZOVTime, ConvertTimeRoundsAfterTheRatioAndSaturates) {
    EXPECT_EQ(ZOVTime::convertTime(1000, 1000, 90000), 90000u);
    EXPECT_EQ(ZOVTime::convertTime(12345, 0, 90000), 0u);
    EXPECT_EQ(ZOVTime::convertTime(1, 3, 2), 1u);
    EXPECT_EQ(ZOVTime::convertTime(3003, 90000, 1000000), 33367u);
    EXPECT_EQ(ZOVTime::convertTime(UINT64_MAX, 1, 1000000), UINT64_MAX);
}

}  // namespace
