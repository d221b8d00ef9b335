// Decoding times rebuilt per group of pictures, the reorder delay measured from a track's
// first groups, and laced frames' shares of their block's time: tables of frames in decoding
// order (times in frame units of 40 ms).

#include <gtest/gtest.h>

#include "core/matroska/FrameTiming.h"

using namespace matroska;

namespace {

constexpr int64_t kFrame = 40000000;

std::vector<Frame> framesOf(const std::vector<int64_t>& pts, const std::vector<bool>& keys) {
    std::vector<Frame> frames;
    for (size_t i = 0; i < pts.size(); ++i) {
        Frame frame;
        frame.pts = pts[i] * kFrame;
        frame.key = keys[i];
        frame.duration = kFrame;
        frames.push_back(frame);
    }
    return frames;
}

}  // namespace

TEST(MatroskaTiming, DecodingTimesOfAGroup) {
    constexpr int64_t F = kFrame;
    struct Case {
        const char* what;
        std::vector<int64_t> pts;  // decoding order, frame units
        bool headless;
        int64_t nextKey;           // frame units, or kNoTime
        int64_t delay;             // frame units
        std::vector<int64_t> dts;  // ns
    };
    const Case cases[] = {
        {"no reordering", {0, 1, 2, 3}, false, 4, 0, {0, F, 2 * F, 3 * F}},
        {"B-pyramid",
         {0, 4, 2, 1, 3, 8, 6, 5, 7},
         false,
         9,
         2,
         {-2 * F, -F, 0, F, 2 * F, 3 * F, 4 * F, 5 * F, 6 * F}},
        // Open group: B-frames after the key frame presented before it (lead 3 frames).
        {"open group",
         {8, 6, 5, 7, 12, 10, 9, 11},
         false,
         16,
         5,
         {3 * F, 4 * F, 5 * F, 6 * F, 7 * F, 8 * F, 9 * F, 10 * F}},
        // A group whose reordering is deeper than the delay: the key frame keeps its time,
        // no frame decodes after it is shown, decoding order holds where it can.
        {"deeper than the delay", {0, 4, 2, 1, 3}, false, 5, 1, {-F, 0, F, F, 3 * F}},
        {"leads more than the delay", {4, 1, 2, 3}, false, 5, 1, {3 * F, F, 2 * F, 3 * F}},
        // Frames before a track's first key frame: no key frame to start from.
        {"headless", {3, 1, 2}, true, 4, 1, {0, F, 2 * F}},
        // The next key frame decodes earlier than the group would run: the group stops a
        // nanosecond before it.
        {"next key frame too early", {0, 1, 2, 3}, false, 2, 0, {0, F, 2 * F - 1, 2 * F - 1}},
        {"last group", {0, 2, 1}, false, kNoTime, 1, {-F, 0, F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Frame> frames = framesOf(c.pts, std::vector<bool>(c.pts.size(), false));
        frames[0].key = !c.headless;
        const int64_t nextKey = c.nextKey == kNoTime ? kNoTime : c.nextKey * kFrame;
        decodeGroup(frames.data(), frames.size(), c.headless, nextKey, c.delay * kFrame);
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].dts, c.dts[i]) << i;
            EXPECT_LE(frames[i].dts, frames[i].pts) << i;
        }
    }
}

TEST(MatroskaTiming, DurationsMissingFromTheFileComeFromTheGroup) {
    std::vector<Frame> frames = framesOf({0, 3, 1, 2}, {true, false, false, false});
    for (Frame& frame : frames) {
        frame.duration = 0;
    }
    frames[1].duration = 7;  // given: kept
    decodeGroup(frames.data(), frames.size(), false, 5 * kFrame, kFrame);
    EXPECT_EQ(frames[0].duration, kFrame);
    EXPECT_EQ(frames[1].duration, 7);
    EXPECT_EQ(frames[2].duration, kFrame);
    EXPECT_EQ(frames[3].duration, kFrame);
    std::vector<Frame> last = framesOf({0, 2, 1}, {true, false, false});
    for (Frame& frame : last) {
        frame.duration = 0;
    }
    decodeGroup(last.data(), last.size(), false, kNoTime, kFrame);
    EXPECT_EQ(last[1].duration, 0);  // the last shown frame of the track: unknown
}

TEST(MatroskaTiming, ReorderDelayOfTheFirstGroups) {
    struct Case {
        const char* what;
        std::vector<int64_t> pts;
        std::vector<bool> keys;
        int64_t delay;  // frame units
    };
    const Case cases[] = {
        {"one group, no reordering", {0, 1, 2}, {true, false, false}, 0},
        {"B-pyramid", {0, 4, 2, 1, 3, 8}, {true, false, false, false, false, true}, 2},
        // The second group leads by 3 frames and reorders by 2; the first reorders by 1, the
        // cut-off third group does not count.
        {"open second group",
         {0, 2, 1, 8, 6, 5, 7, 12, 10, 9, 11, 16, 13},
         {true, false, false, true, false, false, false, false, false, false, false, true, false},
         5},
        {"cut off group alone", {0, 3, 1, 2}, {true, false, false, false}, 1},
        {"headless start", {2, 0, 1, 3}, {false, false, false, true}, 1},
        {"all key frames", {0, 1, 2, 3}, {true, true, true, true}, 0},
        {"nothing", {}, {}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(measureReorderDelay(framesOf(c.pts, c.keys)), c.delay * kFrame) << c.what;
    }
    // Held to kMaxReorderDelay however far a group jumps.
    EXPECT_EQ(measureReorderDelay(framesOf({1000000, 0, 1}, {true, false, true})),
              kMaxReorderDelay);
}

TEST(MatroskaTiming, LacedFramesShareTheirBlocksTime) {
    BlockRecord block;
    block.time = 1000;
    block.key = true;
    block.frames = {{100, 3}, {103, 4}, {107, 5}};
    struct Case {
        const char* what;
        bool hasDuration;
        int64_t duration;
        int64_t defaultDuration;
        int64_t next;
        std::vector<int64_t> pts;
        std::vector<int64_t> durations;
    };
    const Case cases[] = {
        {"DefaultDuration", true, 999, 10, kNoTime, {990, 1000, 1010}, {10, 10, 10}},
        {"BlockDuration, shared with remainders", true, 10, 0, kNoTime, {990, 993, 996}, {3, 3, 4}},
        {"up to the next block", false, 0, 0, 1030, {990, 1000, 1010}, {10, 10, 10}},
        {"nothing to go by", false, 0, 0, kNoTime, {990, 990, 990}, {0, 0, 0}},
        {"a next block before it", false, 0, 0, 900, {990, 990, 990}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        block.hasDuration = c.hasDuration;
        block.duration = c.duration;
        std::vector<Frame> frames;
        appendBlockFrames(block, 10, c.defaultDuration, c.next, frames);
        ASSERT_EQ(frames.size(), 3U);
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(frames[k].pts, c.pts[k]);
            EXPECT_EQ(frames[k].dts, c.pts[k]);
            EXPECT_EQ(frames[k].duration, c.durations[k]);
            EXPECT_EQ(frames[k].offset, block.frames[k].offset);
            EXPECT_EQ(frames[k].size, block.frames[k].size);
            EXPECT_TRUE(frames[k].key);
        }
    }
    // A frame alone: BlockDuration, else DefaultDuration, else up to the next block.
    block.frames = {{100, 3}};
    block.hasDuration = false;
    std::vector<Frame> frames;
    appendBlockFrames(block, 0, 0, 1025, frames);
    appendBlockFrames(block, 0, 40, 1025, frames);
    block.hasDuration = true;
    block.duration = 7;
    appendBlockFrames(block, 0, 40, 1025, frames);
    ASSERT_EQ(frames.size(), 3U);
    EXPECT_EQ(frames[0].duration, 25);
    EXPECT_EQ(frames[1].duration, 40);
    EXPECT_EQ(frames[2].duration, 7);
}
