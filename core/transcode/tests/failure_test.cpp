// What a segment does with tracks that are broken or odd: packets that cannot be read or do not
// decode, formats it cannot convert, times that make no sense, ranges outside the track. Each
// ends in a clear error or in the frames the range holds, reading only the packets near it.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/transcode/FrameGrid.h"
#include "core/transcode/Transcode.h"
#include "core/transcode/tests/TestTracks.h"

using namespace transcodetest;
using transcode::AacFrame;

namespace {

const Track& stereoAc3() {
    static const Track track =
        loadSyncFrames(fixture("transcode_stereo.ac3"), codec::Codec::AC3, 48000, 2);
    return track;
}

struct Outcome {
    bool made = false;
    std::string error;
    std::vector<AacFrame> frames;
    size_t reads = 0;
};

Outcome segment(const Track& track, int64_t start, int64_t end, size_t failAt = SIZE_MAX,
                size_t corruptAt = SIZE_MAX) {
    TrackSource source(track);
    source.failAt = failAt;
    source.corruptAt = corruptAt;
    Outcome outcome;
    outcome.made =
        transcode::makeSegment(track.format, source, start, end, outcome.frames, outcome.error);
    outcome.reads = source.reads;
    return outcome;
}

TEST(Failures, NamePacketsThatCannotBeReadOrDecoded) {
    const Track& track = stereoAc3();
    ASSERT_GT(track.packets.size(), 1000U);
    // Segment [18 s, 24 s) reads packets 557 to 751: from its priming (8 AAC frames and 256
    // samples before its first frame) to the frame after its last.
    struct Case {
        size_t failAt, corruptAt;
        const char* error;
    };
    const Case cases[] = {
        {600, SIZE_MAX, "packet 600 cannot be read"},
        {561, SIZE_MAX, "packet 561 cannot be read"},
        {SIZE_MAX, 600, "packet 600 does not decode: no sync frame header at byte 0"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = segment(track, 18 * 48000, 24 * 48000, c.failAt, c.corruptAt);
        EXPECT_FALSE(outcome.made);
        EXPECT_EQ(outcome.error, c.error);
    }
    // The segments that do not need the broken packet are made as ever.
    const Outcome before = segment(track, 0, 6 * 48000, 600, 600);
    const Outcome after = segment(track, 24 * 48000, 30 * 48000, 600, 600);
    EXPECT_TRUE(before.made) << before.error;
    EXPECT_TRUE(after.made) << after.error;

    // A packet cut short, or with a damaged body (its checksum fails), fails too.
    Track damaged = track;
    damaged.packets[600].resize(damaged.packets[600].size() / 2);
    damaged.packets[610][100] ^= 0x10;
    const Outcome cut = segment(damaged, 18 * 48000, 24 * 48000);
    EXPECT_FALSE(cut.made);
    EXPECT_EQ(cut.error,
              "packet 600 does not decode: its sync frame at byte 0 needs 768 bytes, 384 are left");
    damaged.packets[600] = track.packets[600];
    const Outcome flipped = segment(damaged, 18 * 48000, 24 * 48000);
    EXPECT_FALSE(flipped.made);
    EXPECT_EQ(flipped.error,
              "packet 610 does not decode: Invalid data found when processing input");

    // ALAC's decoder finds its own damage.
    const Track alac = loadAlac(fixture("transcode_stereo.m4a"));
    ASSERT_GT(alac.packets.size(), 100U);
    const Outcome alacDamaged = segment(alac, 0, 6 * 48000, SIZE_MAX, 20);
    EXPECT_FALSE(alacDamaged.made);
    EXPECT_EQ(alacDamaged.error,
              "packet 20 does not decode: Invalid data found when processing input");
}

TEST(Failures, ReadOnlyThePacketsNearTheSegment) {
    // 6 s of AC-3 are 187.5 packets of 1536 samples; the priming (8 AAC frames and 256
    // samples) adds 5.5, the frame after the last one.
    const Outcome outcome = segment(stereoAc3(), 30 * 48000, 36 * 48000);
    ASSERT_TRUE(outcome.made) << outcome.error;
    EXPECT_EQ(outcome.frames.size(), 281U);
    EXPECT_LE(outcome.reads, 196U);
    EXPECT_GE(outcome.reads, 188U);
}

TEST(Failures, RefuseWhatTheyCannotConvert) {
    Track track = stereoAc3();
    struct Case {
        codec::Codec codec;
        uint32_t rate, bits;
        const char* error;
    };
    const Case cases[] = {
        {codec::Codec::Opus, 48000, 0, "cannot convert opus, 2 channels at 48000 Hz"},
        {codec::Codec::PCM, 48000, 12, "cannot convert pcm of 12 bits, 2 channels at 48000 Hz"},
        {codec::Codec::AC3, 0, 0, "cannot convert ac-3, 2 channels at 0 Hz"},
        // The container says 44.1 kHz, the frames are 48 kHz.
        {codec::Codec::AC3, 44100, 0, "packet 0 decodes at 48000 Hz, the track says 44100 Hz"},
    };
    for (const Case& c : cases) {
        Track odd = track;
        odd.format.codec = c.codec;
        odd.format.sampleRate = c.rate;
        odd.format.bitsPerSample = c.bits;
        const Outcome outcome = segment(odd, 0, 6 * 48000);
        EXPECT_FALSE(outcome.made);
        EXPECT_EQ(outcome.error, c.error);
    }
    Track empty = track;
    empty.packets.clear();
    empty.times.clear();
    EXPECT_EQ(segment(empty, 0, INT64_MAX).error, "the track has no packets");

    Track alac = loadAlac(fixture("transcode_stereo.m4a"));
    ASSERT_GT(alac.packets.size(), 100U);
    alac.format.extradata.resize(30);  // the box header and 18 bytes of its 24
    EXPECT_EQ(segment(alac, 0, 6 * 48000).error,
              "the ALAC configuration has 30 bytes, fewer than its 24");
}

TEST(Failures, KeepTheWorkOfNonsensicalTimesBounded) {
    // Every packet at the same time: each packet stops where the next one starts, so none
    // holds any sound but the last. The first segment gives up after a bounded number of
    // packets instead of reading the whole track; a later one finds only the last packet.
    Track still = stereoAc3();
    std::fill(still.times.begin(), still.times.end(), 0);
    const Outcome first = segment(still, 0, 6 * 48000);
    EXPECT_FALSE(first.made);
    EXPECT_EQ(first.error, "packets 0 to 1000 hold no sound at their times");
    EXPECT_EQ(first.reads, 1001U);
    const Outcome later = segment(still, 6 * 48000, 12 * 48000);
    EXPECT_TRUE(later.made) << later.error;
    EXPECT_TRUE(later.frames.empty());
    EXPECT_EQ(later.reads, 1U);

    // A jump of an hour in the times: silence fills the gap, a frame at a time.
    Track jump = stereoAc3();
    for (size_t i = 500; i < jump.times.size(); ++i) {
        jump.times[i] += 3600 * 48000;
    }
    const Outcome gap = segment(jump, 1800 * 48000, 1806 * 48000);
    ASSERT_TRUE(gap.made) << gap.error;
    EXPECT_EQ(gap.frames.size(), 282U);
    EXPECT_LE(gap.reads, 2U);

    // Times at the ends of their range, for AC-3 (also in milliseconds) and for PCM: frames or
    // an error, nothing worse.
    const Track pcm = loadPcm(fixture("transcode_mono.s16"), 48000, 1, 16, 1000);
    const Track milliseconds =
        loadSyncFrames(fixture("transcode_stereo.ac3"), codec::Codec::AC3, 48000, 2, 1000);
    for (const Track* base : {&stereoAc3(), &pcm, &milliseconds}) {
        Track extreme = *base;
        for (size_t i = 100; i < extreme.times.size(); ++i) {
            extreme.times[i] = i % 2 ? INT64_MAX - int64_t(i) : INT64_MIN + int64_t(i);
        }
        std::sort(extreme.times.begin() + 100, extreme.times.end());
        const int64_t second = base->format.timeScale;
        for (int64_t start : {int64_t(0), 2 * second, INT64_MAX - second, INT64_MIN}) {
            const Outcome odd = segment(extreme, start, start + second);
            EXPECT_TRUE(odd.made || !odd.error.empty());
        }
    }

    // A range past the end of the track holds no frames.
    const Outcome past = segment(stereoAc3(), 7200 * 48000, INT64_MAX);
    EXPECT_TRUE(past.made) << past.error;
    EXPECT_TRUE(past.frames.empty());
    // An empty range neither.
    const Outcome none = segment(stereoAc3(), 12 * 48000, 12 * 48000);
    EXPECT_TRUE(none.made);
    EXPECT_TRUE(none.frames.empty());
}

TEST(Failures, MakeTheSameFramesWhateverThePacketsOfPcm) {
    // PCM cut into packets of 1000 frames, of 7, and of one frame each (as a container that
    // makes each sample a packet gives it), over the first 14 s: the segment [6 s, 12 s) is the
    // same, and reads a bounded run of packets past its end (PCM is decoded in runs).
    const Track whole = loadPcm(fixture("transcode_mono.s16"), 48000, 1, 16, 1000);
    ASSERT_GT(whole.packets.size(), 14U * 48);
    std::vector<Outcome> outcomes;
    for (size_t frames : {1000, 7, 1}) {
        Track cut = whole;
        cut.packets.clear();
        cut.times.clear();
        for (size_t i = 0; i < 14 * 48; ++i) {
            for (size_t at = 0; at < whole.packets[i].size(); at += 2 * frames) {
                const size_t size = std::min(2 * frames, whole.packets[i].size() - at);
                cut.packets.emplace_back(whole.packets[i].begin() + at,
                                         whole.packets[i].begin() + at + size);
                cut.times.push_back(whole.times[i] + int64_t(at / 2));
            }
        }
        outcomes.push_back(segment(cut, 6 * 48000, 12 * 48000));
        ASSERT_TRUE(outcomes.back().made) << outcomes.back().error;
        EXPECT_EQ(outcomes.back().frames.size(), 281U);
        EXPECT_TRUE(outcomes.back().frames == outcomes.front().frames) << frames << " a packet";
    }
    // 6 s, the priming and the frame after are 296,960 samples; a run reads at most 64 KiB
    // (32,768 samples) ahead.
    EXPECT_LE(outcomes.back().reads, 296960U + 32768U);
}

TEST(Failures, FollowTheChannelsWhenTheyChange) {
    // Stereo AC-3 for 10 s, then 5.1 (as a broadcast recording switches): the 5.1 output
    // carries the front pair's tone on through the switch, and the new channels after it.
    const Track stereo = stereoAc3();
    const Track surround = loadSyncFrames(fixture("transcode_51.ac3"), codec::Codec::AC3, 48000, 6);
    ASSERT_EQ(stereo.packets.size(), surround.packets.size());
    Track switched = surround;
    std::copy(stereo.packets.begin(), stereo.packets.begin() + 10 * 48000 / 1536,
              switched.packets.begin());
    const Outcome outcome = segment(switched, 6 * 48000, 12 * 48000);
    ASSERT_TRUE(outcome.made) << outcome.error;
    const Planes sound = decodeAac(transcode::outputFor(switched.format), outcome.frames);
    ASSERT_EQ(sound.size(), 6U);
    const std::vector<double> tones = {440, 550, 660, 55, 770, 880};
    const auto second = [&](size_t channel, int64_t at) {
        // The decoded frames start at the segment's first frame: 6 s plus a fraction.
        const int64_t from = (at - 6) * 48000;
        return std::vector<float>(sound[channel].begin() + from,
                                  sound[channel].begin() + from + 48000);
    };
    EXPECT_EQ(strongestOf(second(0, 7), 48000, tones), 440);
    EXPECT_EQ(strongestOf(second(1, 7), 48000, tones), 440);  // stereo: the tone in both
    EXPECT_EQ(strongestOf(second(0, 10), 48000, tones), 440);
    EXPECT_EQ(strongestOf(second(1, 10), 48000, tones), 550);
    EXPECT_EQ(strongestOf(second(5, 10), 48000, tones), 880);
}

TEST(Failures, MakeTheSameBytesOnSeveralThreadsAtOnce) {
    const Track& track = stereoAc3();
    std::vector<Outcome> alone;
    for (int64_t second : {0, 6, 12, 18}) {
        alone.push_back(segment(track, second * 48000, (second + 6) * 48000));
    }
    std::vector<Outcome> together(alone.size());
    std::vector<std::thread> threads;
    for (size_t n = 0; n < alone.size(); ++n) {
        threads.emplace_back([&, n] {
            together[n] = segment(track, int64_t(n) * 6 * 48000, int64_t(n + 1) * 6 * 48000);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (size_t n = 0; n < alone.size(); ++n) {
        ASSERT_TRUE(alone[n].made && together[n].made) << alone[n].error << together[n].error;
        EXPECT_TRUE(alone[n].frames == together[n].frames) << "segment " << n;
    }
}

TEST(Failures, StopWhenTheSinkStops) {
    const Track& track = stereoAc3();
    TrackSource source(track);
    std::string error;
    size_t taken = 0;
    const bool made = transcode::makeSegment(
        track.format, source, 0, 6 * 48000, [&taken](AacFrame&&) { return ++taken < 10; }, error);
    EXPECT_FALSE(made);
    EXPECT_EQ(taken, 10U);
    EXPECT_EQ(error, "the frame sink stopped at frame 9");
}

TEST(Failures, SnapRoundedTimesOfFixedFramesToTheSameFrames) {
    // AC-3 at 44.1 kHz timed in whole milliseconds (as Matroska times it) gives the bytes it
    // gives timed exactly, cut at the same instants.
    const Track exact = loadSyncFrames(fixture("transcode_44k.ac3"), codec::Codec::AC3, 44100, 2);
    const Track rounded =
        loadSyncFrames(fixture("transcode_44k.ac3"), codec::Codec::AC3, 44100, 2, 1000);
    ASSERT_GT(exact.packets.size(), 500U);
    for (int64_t second : {0, 6, 12}) {
        const Outcome a = segment(exact, second * 44100, (second + 6) * 44100);
        const Outcome b = segment(rounded, second * 1000, (second + 6) * 1000);
        ASSERT_TRUE(a.made && b.made) << a.error << b.error;
        ASSERT_EQ(a.frames.size(), b.frames.size()) << second;
        for (size_t i = 0; i < a.frames.size(); ++i) {
            EXPECT_TRUE(a.frames[i] == b.frames[i]) << second << " s, frame " << i;
        }
    }
}

}  // namespace
