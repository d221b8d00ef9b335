// The arithmetic and the codec facts the conversion stands on: positions, frame times and
// resampler starts on the FrameGrid; packet sizes and configurations of the source codecs;
// the output format and its AudioSpecificConfig against what the encoder writes.

#include <gtest/gtest.h>

#include <cstdint>

#include "core/transcode/AacEncoder.h"
#include "core/transcode/FrameGrid.h"
#include "core/transcode/SourceCodec.h"
#include "core/transcode/Transcode.h"

using namespace transcode;
using Bytes = std::vector<uint8_t>;

TEST(FrameGrid, DividesExactlyInEveryDirection) {
    struct Case {
        int64_t a, b, c, floor, ceil, round;
    };
    const Case cases[] = {
        {7, 1, 2, 3, 4, 4},
        {-7, 1, 2, -4, -3, -3},  // ties round up
        {5, 1, 2, 2, 3, 3},
        {-5, 3, 4, -4, -3, -4},
        {INT64_MAX, 768000, 1, INT64_MAX, INT64_MAX, INT64_MAX},  // saturates
        {INT64_MIN, 768000, 1, INT64_MIN, INT64_MIN, INT64_MIN},
        {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mulDivFloor(c.a, c.b, c.c), c.floor) << c.a << " * " << c.b << " / " << c.c;
        EXPECT_EQ(mulDivCeil(c.a, c.b, c.c), c.ceil) << c.a << " * " << c.b << " / " << c.c;
        EXPECT_EQ(mulDivRound(c.a, c.b, c.c), c.round) << c.a << " * " << c.b << " / " << c.c;
    }
}

TEST(FrameGrid, SnapsRoundedTimesToThePacketFrames) {
    // AC-3 at 44.1 kHz, its frames of 1536 samples timed in whole milliseconds (rounded
    // down), two hours in: each lands on its own frame.
    const FrameGrid grid(0, 1000, 44100, 44100, 1536);
    for (int64_t k : {int64_t(0), int64_t(1), int64_t(2), int64_t(977), int64_t(206718)}) {
        EXPECT_EQ(grid.sourcePosition(k * 1536 * 1000 / 44100), k * 1536) << "frame " << k;
    }
    // Without a frame size the nearest sample counts, from the first time.
    const FrameGrid pcm(-500, 90000, 48000, 48000, 1);
    EXPECT_EQ(pcm.sourcePosition(-500), 0);
    EXPECT_EQ(pcm.sourcePosition(-500 + 90000), 48000);
    EXPECT_EQ(pcm.sourcePosition(-500 + 2), 1);  // 1.07 samples
    EXPECT_EQ(pcm.timeOfSourcePosition(48000), -500 + 90000);
    // Times a file may give saturate instead of overflowing.
    EXPECT_EQ(FrameGrid(INT64_MIN, 1, 768000, 48000, 1536).sourcePosition(INT64_MAX), INT64_MAX);
    EXPECT_EQ(FrameGrid(INT64_MAX, 1, 768000, 48000, 1).sourcePosition(INT64_MIN), INT64_MIN);
}

TEST(FrameGrid, TimesFramesFromTheTracksFirstSample) {
    struct Case {
        int64_t firstTime;
        uint32_t timeScale, sourceRate, outputRate;
        int64_t time;       // asked for
        int64_t frame;      // the first frame at or after it
        int64_t frameTime;  // that frame's time in output samples
    };
    const Case cases[] = {
        {0, 48000, 48000, 48000, 0, 1, 0},  // frame 0 is the priming before the track
        {0, 48000, 48000, 48000, 1, 2, 1024},
        {0, 48000, 48000, 48000, 1024, 2, 1024},
        {0, 48000, 48000, 48000, -1024, 0, -1024},
        {0, 48000, 48000, 48000, INT64_MIN, 0, -1024},
        {0, 96000, 96000, 48000, 96000, 48, 48128},     // 1 s of a 96 kHz track
        {90000, 90000, 48000, 48000, 90000, 1, 48000},  // a track that starts at 1 s
        {0, 1000, 44100, 44100, 6000, 260, 265216},     // 6 s in milliseconds
    };
    for (const Case& c : cases) {
        const FrameGrid grid(c.firstTime, c.timeScale, c.sourceRate, c.outputRate, 1);
        const int64_t frame = grid.firstFrameAtOrAfter(c.time);
        EXPECT_EQ(frame, c.frame) << "time " << c.time;
        EXPECT_EQ(grid.frameTime(frame), c.frameTime) << "time " << c.time;
    }
    EXPECT_EQ(FrameGrid(0, 1, 48000, 48000, 1).firstFrameAtOrAfter(INT64_MAX), INT64_MAX);
}

TEST(FrameGrid, StartsTheResamplerWhereAnOutputSampleFallsExactly) {
    struct Case {
        uint32_t sourceRate, outputRate;
        int64_t outputPosition, margin, source, output;
    };
    const Case cases[] = {
        {48000, 48000, 10240, 0, 10240, 10240},   {96000, 48000, 10240, 256, 20224, 10112},  // by 2
        {50000, 48000, 48000, 256, 49725, 47736},  // by 25/24: multiples of 25 and 24
        {44100, 48000, 48000, 256, 43806, 47680},  // by 147/160
        {50000, 48000, 100, 256, 0, 0},            // not before the track
    };
    for (const Case& c : cases) {
        const FrameGrid grid(0, c.sourceRate, c.sourceRate, c.outputRate, 1);
        const FrameGrid::Start start = grid.startFor(c.outputPosition, c.margin);
        EXPECT_EQ(start.sourcePosition, c.source) << c.sourceRate << " to " << c.outputRate;
        EXPECT_EQ(start.outputPosition, c.output) << c.sourceRate << " to " << c.outputRate;
        EXPECT_EQ(grid.resamples(), c.sourceRate != c.outputRate);
    }
}

TEST(SourceCodec, TakesPacketSizesFromHeadersAndConfigurations) {
    SourceFormat eac3;
    eac3.codec = codec::Codec::EAC3;
    // syncword, strmtyp/substreamid/frmsiz, fscod and numblkscod, bsid in the top bits.
    const auto header = [](uint8_t fscodBlocks, uint8_t bsid) {
        return Bytes{0x0B, 0x77, 0x00, 0xFF, fscodBlocks, uint8_t(bsid << 3)};
    };
    EXPECT_EQ(packetSamples(eac3, header(0x00, 16)), 256U);
    EXPECT_EQ(packetSamples(eac3, header(0x10, 16)), 512U);
    EXPECT_EQ(packetSamples(eac3, header(0x20, 16)), 768U);
    EXPECT_EQ(packetSamples(eac3, header(0x30, 16)), 1536U);
    EXPECT_EQ(packetSamples(eac3, header(0xC0, 16)), 1536U);  // fscod 3: always six blocks
    EXPECT_EQ(packetSamples(eac3, header(0x00, 8)), 1536U);   // an AC-3 frame
    EXPECT_EQ(packetSamples(eac3, Bytes{0x0B, 0x78, 0, 0, 0, 0x80}), 1U);
    EXPECT_EQ(packetSamples(eac3, Bytes{0x0B, 0x77}), 1U);
    SourceFormat ac3;
    ac3.codec = codec::Codec::AC3;
    EXPECT_EQ(packetSamples(ac3, {}), 1536U);

    // ALACSpecificConfig: frameLength 4096, then the rest of its 24 bytes.
    const Bytes config = {0x00, 0x00, 0x10, 0x00, 0, 16, 40, 10, 14, 2, 0,    255,
                          0,    0,    0,    0,    0, 0,  0,  0,  0,  0, 0xBB, 0x80};
    Bytes boxed = {0, 0, 0, 36, 'a', 'l', 'a', 'c', 0, 0, 0, 0};
    boxed.insert(boxed.end(), config.begin(), config.end());
    Bytes withLayout = config;
    withLayout.resize(48, 0x55);
    SourceFormat alac;
    alac.codec = codec::Codec::ALAC;
    for (const Bytes& given : {config, boxed, withLayout}) {
        alac.extradata = given;
        EXPECT_EQ(packetSamples(alac, {}), 4096U);
        Bytes extradata;
        ASSERT_TRUE(alacExtradata(given, extradata));
        EXPECT_EQ(extradata, boxed);
    }
    alac.extradata.assign(config.begin(), config.begin() + 20);
    EXPECT_EQ(packetSamples(alac, {}), 1U);
    Bytes extradata;
    EXPECT_FALSE(alacExtradata(alac.extradata, extradata));

    SourceFormat pcm;
    pcm.codec = codec::Codec::PCM;
    EXPECT_EQ(packetSamples(pcm, {}), 1U);
    EXPECT_EQ(decoderPrimingSamples(pcm), 0);
    EXPECT_EQ(decoderPrimingSamples(ac3), 256);
    EXPECT_EQ(decoderPrimingSamples(eac3), 256);
}

TEST(SourceCodec, ChoosesThePcmDecoderOfTheSampleLayout) {
    struct Case {
        uint32_t bits;
        bool floatingPoint, bigEndian, signedSamples;
        AVCodecID decoder;
    };
    const Case cases[] = {
        {8, false, false, false, AV_CODEC_ID_PCM_U8},
        {8, false, false, true, AV_CODEC_ID_PCM_S8},
        {16, false, false, true, AV_CODEC_ID_PCM_S16LE},
        {16, false, true, true, AV_CODEC_ID_PCM_S16BE},
        {24, false, false, true, AV_CODEC_ID_PCM_S24LE},
        {24, false, true, true, AV_CODEC_ID_PCM_S24BE},
        {32, false, false, true, AV_CODEC_ID_PCM_S32LE},
        {32, false, true, true, AV_CODEC_ID_PCM_S32BE},
        {32, true, false, true, AV_CODEC_ID_PCM_F32LE},
        {32, true, true, true, AV_CODEC_ID_PCM_F32BE},
        {64, true, false, true, AV_CODEC_ID_PCM_F64LE},
        {64, true, true, true, AV_CODEC_ID_PCM_F64BE},
        {12, false, false, true, AV_CODEC_ID_NONE},
        {16, true, false, true, AV_CODEC_ID_NONE},
    };
    for (const Case& c : cases) {
        SourceFormat format;
        format.codec = codec::Codec::PCM;
        format.bitsPerSample = c.bits;
        format.floatingPoint = c.floatingPoint;
        format.bigEndian = c.bigEndian;
        format.signedSamples = c.signedSamples;
        EXPECT_EQ(decoderFor(format), c.decoder) << c.bits << " bits";
    }
    SourceFormat opus;
    opus.codec = codec::Codec::Opus;
    EXPECT_EQ(decoderFor(opus), AV_CODEC_ID_NONE);
}

TEST(OutputFormat, FollowsTheSourceWithinWhatBrowsersPlay) {
    struct Case {
        uint32_t sourceRate, sourceChannels;
        uint32_t rate, channels, bitRate;
        Bytes config;
    };
    const Case cases[] = {
        {48000, 2, 48000, 2, 128000, {0x11, 0x90, 0x56, 0xE5, 0x00}},
        {48000, 6, 48000, 6, 384000, {0x11, 0xB0, 0x56, 0xE5, 0x00}},
        {44100, 6, 44100, 6, 384000, {0x12, 0x30, 0x56, 0xE5, 0x00}},
        {48000, 8, 48000, 6, 384000, {0x11, 0xB0, 0x56, 0xE5, 0x00}},  // 7.1 mixed to 5.1
        {48000, 4, 48000, 2, 128000, {0x11, 0x90, 0x56, 0xE5, 0x00}},  // quad mixed to stereo
        {96000, 2, 48000, 2, 128000, {0x11, 0x90, 0x56, 0xE5, 0x00}},
        {88200, 2, 44100, 2, 128000, {0x12, 0x10, 0x56, 0xE5, 0x00}},
        {50000, 1, 48000, 1, 64000, {0x11, 0x88, 0x56, 0xE5, 0x00}},
        {22050, 1, 22050, 1, 32000, {0x13, 0x88, 0x56, 0xE5, 0x00}},
        {8000, 2, 8000, 2, 32000, {0x15, 0x90, 0x56, 0xE5, 0x00}},
    };
    for (const Case& c : cases) {
        SourceFormat format;
        format.codec = codec::Codec::AC3;
        format.sampleRate = c.sourceRate;
        format.channels = c.sourceChannels;
        const OutputFormat output = outputFor(format);
        EXPECT_EQ(output.sampleRate, c.rate) << c.sourceRate;
        EXPECT_EQ(output.channels, c.channels) << c.sourceChannels;
        EXPECT_EQ(output.bitRate, c.bitRate) << c.sourceRate << " " << c.sourceChannels;
        EXPECT_EQ(output.maxBitRate, 6 * c.channels * c.rate);
        EXPECT_EQ(output.audioSpecificConfig, c.config) << c.sourceRate << " " << c.sourceChannels;
        // The encoder writes the same configuration (and so needs no program config element).
        std::string error;
        const std::unique_ptr<AacEncoder> encoder = AacEncoder::open(output, error);
        ASSERT_NE(encoder, nullptr) << error;
        EXPECT_EQ(encoder->audioSpecificConfig(), c.config);
    }
}

TEST(OutputFormat, ConvertsOnlyWhatItCanDecode) {
    SourceFormat format;
    format.codec = codec::Codec::PCM;
    format.sampleRate = 48000;
    format.channels = 2;
    format.bitsPerSample = 16;
    format.timeScale = 48000;
    EXPECT_TRUE(canConvert(format));
    SourceFormat odd = format;
    odd.bitsPerSample = 20;
    EXPECT_FALSE(canConvert(odd));
    odd = format;
    odd.channels = 0;  // PCM says nothing of its channels
    EXPECT_FALSE(canConvert(odd));
    odd.codec = codec::Codec::AC3;  // AC-3 says them itself
    EXPECT_TRUE(canConvert(odd));
    for (codec::Codec other : {codec::Codec::AAC, codec::Codec::Opus, codec::Codec::DTS}) {
        odd.codec = other;
        EXPECT_FALSE(canConvert(odd)) << codec::codecName(other);
    }
    odd = format;
    odd.timeScale = 0;
    EXPECT_FALSE(canConvert(odd));
    odd = format;
    odd.sampleRate = 800;
    EXPECT_FALSE(canConvert(odd));
    odd.sampleRate = 1000000;
    EXPECT_FALSE(canConvert(odd));
}
