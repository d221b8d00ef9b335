// Where a channel cuts a file, from the key frames' times alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/segment/ZOVSegmentCuts.h"

namespace {

constexpr int64_t kS = 1000000;  // µs per second

// Key frames every interval from 0 to before end.
std::vector<int64_t> every(int64_t interval, int64_t end) {
    std::vector<int64_t> times;
    for (int64_t t = 0; t < end; t += interval) {
        times.push_back(t);
    }
    return times;
}

std::vector<int64_t> seconds(std::initializer_list<double> values) {
    std::vector<int64_t> times;
    for (double v : values) {
        times.push_back(static_cast<int64_t>(v * kS + 0.5));
    }
    return times;
}

TEST(ZOVSegmentCuts, KeyFrameShapes) {
    const struct {
        const char* shape;
        std::vector<int64_t> sync;
        int64_t end;
        std::vector<int64_t> cuts;
    } cases[] = {
        {"2 s interval", every(2 * kS, 30 * kS), 30 * kS, seconds({0, 6, 12, 18, 24})},
        {"7 s interval", every(7 * kS, 30 * kS), 30 * kS, seconds({0, 7, 14, 21, 28})},
        // Longer than the target: every key frame is a cut, none repeated.
        {"12 s interval", every(12 * kS, 40 * kS), 40 * kS, seconds({0, 12, 24, 36})},
        {"forced key frames", seconds({0, 3.32, 9.96, 10.04, 19.2, 23, 24.52}), 30 * kS,
         seconds({0, 9.96, 19.2, 24.52})},
        {"every frame a key frame", every(40000, 13 * kS), 13 * kS, seconds({0, 6, 12})},
        // A key frame at the movie's end or past it starts nothing.
        {"key frame at the end", seconds({0, 6, 12}), 12 * kS, seconds({0, 6})},
        {"shorter than one target", seconds({0, 2, 4}), 5 * kS, seconds({0})},
        {"no key frame after the first", seconds({0}), 60 * kS, seconds({0})},
        {"first key frame late", seconds({0.5, 6.5, 12.5}), 14 * kS, seconds({0, 6.5, 12.5})},
    };
    for (const auto& c : cases) {
        const ZOVSegmentCuts cuts = ZOVSegmentCuts::compute(&c.sync, c.end);
        EXPECT_EQ(cuts.cuts(), c.cuts) << c.shape;
    }
}

TEST(ZOVSegmentCuts, WithoutVideoEveryTargetBeforeTheEnd) {
    const struct {
        int64_t end;
        std::vector<int64_t> cuts;
    } cases[] = {
        {60 * kS, seconds({0, 6, 12, 18, 24, 30, 36, 42, 48, 54})},
        {60 * kS + 1, seconds({0, 6, 12, 18, 24, 30, 36, 42, 48, 54, 60})},
        {3 * kS, seconds({0})},
        {1, seconds({0})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZOVSegmentCuts::compute(nullptr, c.end).cuts(), c.cuts) << c.end;
    }
}

// A file may claim a movie far longer than its samples: without video it is cut into no more
// segments than it is given, the last carrying the rest.
TEST(ZOVSegmentCuts, WithoutVideoNoMoreSegmentsThanAllowed) {
    EXPECT_EQ(ZOVSegmentCuts::compute(nullptr, 60 * kS, 3).cuts(), seconds({0, 6, 12}));
    EXPECT_EQ(ZOVSegmentCuts::compute(nullptr, 60 * kS, 1).cuts(), seconds({0}));
    const ZOVSegmentCuts endless = ZOVSegmentCuts::compute(nullptr, INT64_MAX, 2);
    EXPECT_EQ(endless.cuts(), seconds({0, 6}));
    EXPECT_EQ(endless.end(1), INT64_MAX);
    EXPECT_EQ(endless.duration(1), INT64_MAX - 6 * kS);
}

TEST(ZOVSegmentCuts, DurationsAndEnds) {
    const std::vector<int64_t> sync = seconds({0, 7, 14, 21, 28});
    const ZOVSegmentCuts cuts = ZOVSegmentCuts::compute(&sync, 30500000);
    ASSERT_EQ(cuts.count(), 5u);
    EXPECT_EQ(cuts.duration(0), 7 * kS);
    EXPECT_EQ(cuts.duration(4), 2500000);  // the movie's end minus the last cut
    EXPECT_EQ(cuts.end(3), 28 * kS);
    EXPECT_EQ(cuts.end(4), INT64_MAX);  // the last segment takes every later sample
}

TEST(ZOVSegmentCuts, NothingToCutWithoutADuration) {
    const std::vector<int64_t> sync = seconds({0, 6});
    EXPECT_EQ(ZOVSegmentCuts::compute(&sync, 0).count(), 0u);
    EXPECT_EQ(ZOVSegmentCuts::compute(nullptr, -1).count(), 0u);
}

}  // namespace
