// Segments of real tracks (ffmpeg's encoders, scripts/fixtures/transcode.sh) made one at a time
// in any order: the same bytes every time, frames that cover the track once with continuous
// times, joins that sound like the continuous encoding, and a stream ffmpeg decodes silently.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <random>

#include "core/foundation/tests/runcommand.h"
#include "core/transcode/FrameGrid.h"
#include "core/transcode/Transcode.h"
#include "core/transcode/tests/TestTracks.h"

using namespace transcodetest;
using transcode::AacFrame;
using transcode::kAacFrameSamples;

namespace {

enum class Kind { SyncFrames, Pcm, Alac };

struct Fixture {
    const char* name;
    Kind kind;
    codec::Codec codec;
    uint32_t rate, channels, bits;
};

// Names a case by its file (in test listings, instead of its bytes).
void PrintTo(const Fixture& fixtureCase, std::ostream* out) {
    *out << fixtureCase.name;
}

Track load(const Fixture& fixtureCase) {
    const std::string path = fixture(fixtureCase.name);
    switch (fixtureCase.kind) {
        case Kind::SyncFrames:
            return loadSyncFrames(path, fixtureCase.codec, fixtureCase.rate, fixtureCase.channels);
        case Kind::Pcm:
            // Packets of 1000 frames: cuts fall inside packets, and the packets are not the
            // size of any codec's frames.
            return loadPcm(path, fixtureCase.rate, fixtureCase.channels, fixtureCase.bits, 1000);
        case Kind::Alac:
            return loadAlac(path);
    }
    return {};
}

// Cuts about 6 s apart where key frames might put them (0, 6.04, 12.08, 18, 24.04, ...), while
// they lie inside the track.
std::vector<int64_t> cutsOf(const Track& track) {
    const int64_t scale = track.format.timeScale;
    std::vector<int64_t> cuts;
    for (int64_t n = 0;; ++n) {
        const int64_t cut = n * 6 * scale + (n % 3) * scale / 25;
        if (cut >= track.times.back()) {
            return cuts;
        }
        cuts.push_back(cut);
    }
}

struct Segments {
    std::vector<std::vector<AacFrame>> frames;  // by segment
    std::vector<std::string> errors;
};

// Makes the segments one by one, in the order given.
Segments makeSegments(const Track& track, const std::vector<int64_t>& cuts,
                      const std::vector<size_t>& order) {
    Segments made;
    made.frames.resize(cuts.size());
    made.errors.resize(cuts.size());
    for (size_t n : order) {
        TrackSource source(track);
        const int64_t end = n + 1 < cuts.size() ? cuts[n + 1] : INT64_MAX;
        if (!transcode::makeSegment(track.format, source, cuts[n], end, made.frames[n],
                                    made.errors[n])) {
            made.errors[n] = "failed: " + made.errors[n];
        }
    }
    return made;
}

class SegmentsOf : public testing::TestWithParam<Fixture> {};

TEST_P(SegmentsOf, JoinIntoTheContinuousEncoding) {
    const Track track = load(GetParam());
    ASSERT_GT(track.packets.size(), 100U) << "fixture " << GetParam().name;
    const transcode::OutputFormat output = transcode::outputFor(track.format);
    const std::vector<int64_t> cuts = cutsOf(track);

    // The continuous encoding, in one call.
    std::vector<AacFrame> continuous;
    std::string error;
    {
        TrackSource source(track);
        ASSERT_TRUE(
            transcode::makeSegment(track.format, source, INT64_MIN, INT64_MAX, continuous, error))
            << error;
    }

    // Every segment in order, then again in a shuffled order: the same bytes both times.
    std::vector<size_t> order(cuts.size());
    for (size_t n = 0; n < order.size(); ++n) {
        order[n] = n;
    }
    const Segments inOrder = makeSegments(track, cuts, order);
    std::shuffle(order.begin(), order.end(), std::mt19937(20240611));
    const Segments shuffled = makeSegments(track, cuts, order);
    std::vector<AacFrame> all;
    for (size_t n = 0; n < cuts.size(); ++n) {
        ASSERT_EQ(inOrder.errors[n], "") << "segment " << n;
        ASSERT_EQ(shuffled.errors[n], "") << "segment " << n;
        ASSERT_EQ(inOrder.frames[n].size(), shuffled.frames[n].size()) << "segment " << n;
        for (size_t i = 0; i < inOrder.frames[n].size(); ++i) {
            ASSERT_TRUE(inOrder.frames[n][i] == shuffled.frames[n][i])
                << "segment " << n << " frame " << i;
        }
        // Each frame lies in its segment (the first also takes the frame before the track).
        for (const AacFrame& frame : inOrder.frames[n]) {
            const int64_t scaled =
                transcode::mulDivFloor(frame.time, track.format.timeScale, output.sampleRate);
            EXPECT_TRUE(n == 0 || scaled >= cuts[n]) << "segment " << n << " frame " << frame.index;
            EXPECT_TRUE(n + 1 == cuts.size() || scaled < cuts[n + 1])
                << "segment " << n << " frame " << frame.index;
        }
        all.insert(all.end(), inOrder.frames[n].begin(), inOrder.frames[n].end());
    }

    // Together they are the continuous encoding's frames, each once, times 1024 apart. With
    // the encoder primed, they are its very bytes (the encoder's memory of a constant quality
    // is short), but for the last two: the encoder makes them at the end of the stream without
    // looking ahead, where something it carries from long before may still show.
    ASSERT_EQ(all.size(), continuous.size());
    size_t identical = 0;
    for (size_t k = 0; k < all.size(); ++k) {
        ASSERT_EQ(all[k].index, int64_t(k));
        ASSERT_EQ(all[k].time, (int64_t(k) - 1) * kAacFrameSamples) << "frame " << k;
        identical += all[k].data == continuous[k].data;
        EXPECT_TRUE(k + 2 >= all.size() || all[k].data == continuous[k].data) << "frame " << k;
    }

    // The joins, decoded, against the continuous encoding decoded, and where the output has the
    // source's rate against the source decoded continuously (the AAC's own error included).
    const Planes joined = decodeAac(output, all);
    const Planes whole = decodeAac(output, continuous);
    ASSERT_EQ(joined.size(), output.channels);
    const Planes source =
        output.sampleRate == track.format.sampleRate ? decodeSource(track) : Planes{};
    double worstJoin = -200, worstJoinSource = -200, worstMiddleSource = -200;
    for (size_t n = 1; n < cuts.size(); ++n) {
        const int64_t join = inOrder.frames[n].front().time;
        worstJoin = std::max(worstJoin, errorDb(joined, whole, join - 2048, join + 2048));
        if (!source.empty()) {
            worstJoinSource =
                std::max(worstJoinSource, errorDb(joined, source, join - 2048, join + 2048));
            const int64_t middle = join - 3 * int64_t(output.sampleRate);
            worstMiddleSource =
                std::max(worstMiddleSource, errorDb(joined, source, middle - 2048, middle + 2048));
        }
    }
    std::printf(
        "%s: %zu segments, %zu frames (%zu as in the continuous encoding); worst join "
        "%.1f dB from the continuous encoding",
        GetParam().name, cuts.size(), all.size(), identical, worstJoin);
    if (!source.empty()) {
        std::printf(", %.1f dB from the source (mid-segment: %.1f dB)", worstJoinSource,
                    worstMiddleSource);
    }
    std::printf("\n");
    EXPECT_LT(worstJoin, -30.0);
    if (!source.empty()) {
        EXPECT_LT(worstJoinSource, -30.0);
    }

    // Each output channel carries its source channel (5.1: a tone of its own in each).
    if (output.channels == 6) {
        const std::vector<double> tones = {440, 550, 660, 55, 770, 880};
        for (size_t channel = 0; channel < 6; ++channel) {
            const std::vector<float> second(joined[channel].begin() + output.sampleRate,
                                            joined[channel].begin() + 2 * output.sampleRate);
            EXPECT_EQ(strongestOf(second, output.sampleRate, tones), tones[channel])
                << "channel " << channel;
        }
    }

    // ffmpeg decodes the whole stream, as ADTS, without a word (but the one the raw ADTS
    // reader always says: such a file gives no duration).
    const std::string path = std::string("transcode_") + GetParam().name + ".aac";
    const Bytes stream = adts(output, all);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    const zovtest::CommandResult decoded = zovtest::runCommand(
        "ffmpeg -nostdin -hide_banner -v warning -i '" + path +
        "' -f null - 2>&1 | grep -v 'Estimating duration from bitrate, this may be inaccurate$'");
    std::remove(path.c_str());
    EXPECT_EQ(decoded.output, "");
}

const Fixture kFixtures[] = {
    {"transcode_stereo.ac3", Kind::SyncFrames, codec::Codec::AC3, 48000, 2, 0},
    {"transcode_51.ac3", Kind::SyncFrames, codec::Codec::AC3, 48000, 6, 0},
    {"transcode_stereo.eac3", Kind::SyncFrames, codec::Codec::EAC3, 48000, 2, 0},
    {"transcode_51.eac3", Kind::SyncFrames, codec::Codec::EAC3, 48000, 6, 0},
    {"transcode_stereo.s16", Kind::Pcm, codec::Codec::PCM, 48000, 2, 16},
    {"transcode_51.s16", Kind::Pcm, codec::Codec::PCM, 48000, 6, 16},
    {"transcode_stereo.s24", Kind::Pcm, codec::Codec::PCM, 48000, 2, 24},
    {"transcode_51.s24", Kind::Pcm, codec::Codec::PCM, 48000, 6, 24},
    {"transcode_stereo.m4a", Kind::Alac, codec::Codec::ALAC, 0, 0, 0},
    {"transcode_51.m4a", Kind::Alac, codec::Codec::ALAC, 0, 0, 0},
    {"transcode_44k.ac3", Kind::SyncFrames, codec::Codec::AC3, 44100, 2, 0},
    {"transcode_96k.s24", Kind::Pcm, codec::Codec::PCM, 96000, 2, 24},
    {"transcode_50k.s16", Kind::Pcm, codec::Codec::PCM, 50000, 2, 16},
    {"transcode_mono.s16", Kind::Pcm, codec::Codec::PCM, 48000, 1, 16},
};

std::string nameOf(const testing::TestParamInfo<Fixture>& info) {
    std::string name = info.param.name;
    name = name.substr(name.find('_') + 1);
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SegmentsOf, testing::ValuesIn(kFixtures), nameOf);

}  // namespace
