// Files built element by element: laced blocks of each kind (against ffprobe), BlockGroups,
// the TrackEntry elements libwebm leaves to us (LanguageBCP47, header stripping), segments
// and clusters of unknown size, Cues before the clusters, and the CodecIDs' codecs.

#include <gtest/gtest.h>

#include <functional>

#include "core/matroska/CodecMap.h"
#include "core/matroska/tests/MatroskaTestSupport.h"
#include "core/matroska/tests/MatroskaWriter.h"

using namespace matroska;
using testmkv::Bytes;
using testmkv::Lacing;

namespace {

constexpr int64_t kMs = 1000000;

Bytes bytesAt(const Bytes& file, const Frame& frame) {
    return Bytes(file.begin() + static_cast<long>(frame.offset),
                 file.begin() + static_cast<long>(frame.offset + frame.size));
}

// The AC-3 frames of a fixture (32 ms each, 48 kHz mono, all of one size).
std::vector<Bytes> ac3Frames(size_t count) {
    const std::string path = mkvtest::fixture("mkv_bframes_ac3_srt.mkv");
    const std::unique_ptr<File> file = mkvtest::openFile(path);
    EXPECT_TRUE(file);
    const Bytes contents = mkvtest::readFile(path);
    std::vector<Bytes> frames;
    for (const Frame& frame : mkvtest::allFrames(*file, 2)) {
        if (frames.size() < count) {
            frames.emplace_back(contents.begin() + static_cast<long>(frame.offset),
                                contents.begin() + static_cast<long>(frame.offset + frame.size));
        }
    }
    EXPECT_EQ(frames.size(), count);
    return frames;
}

testmkv::TrackShape ac3Track(uint64_t defaultDuration) {
    testmkv::TrackShape shape;
    shape.number = 1;
    shape.codecId = "A_AC3";
    shape.channels = 1;
    shape.defaultDuration = defaultDuration;
    return shape;
}

// Clusters of 8 frames (256 ms), each two blocks of 4 laced frames, made by block(first
// frame's time within the cluster, its 4 frames).
Bytes lacedClusters(const std::vector<Bytes>& frames,
                    const std::function<Bytes(int16_t, const std::vector<Bytes>&)>& block) {
    std::vector<Bytes> clusters;
    for (size_t first = 0; first + 8 <= frames.size(); first += 8) {
        std::vector<Bytes> blocks;
        for (size_t half = 0; half < 2; ++half) {
            const auto begin = frames.begin() + static_cast<long>(first + 4 * half);
            blocks.push_back(block(static_cast<int16_t>(128 * half), {begin, begin + 4}));
        }
        clusters.push_back(testmkv::cluster(32 * first, blocks));
    }
    return testmkv::cat(clusters);
}

void expectLikeFfprobe(const Bytes& bytes, size_t frameCount) {
    mkvtest::ScratchFile scratch(bytes);
    std::unique_ptr<File> file;
    std::string why;
    ASSERT_EQ(File::open(DataSource::fromMemory(bytes.data(), bytes.size()), file, &why),
              Result::Ok)
        << why;
    const std::vector<Frame> frames = mkvtest::allFrames(*file, 1);
    const std::vector<mkvtest::Packet> packets = mkvtest::probePackets(scratch.path(), 0);
    ASSERT_EQ(frames.size(), frameCount);
    ASSERT_EQ(packets.size(), frameCount);
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(frames[i].pts, packets[i].pts * kMs);
        EXPECT_EQ(frames[i].dts, frames[i].pts);
        EXPECT_EQ(frames[i].duration, 32 * kMs);
        EXPECT_EQ(frames[i].size, packets[i].size);
        EXPECT_TRUE(frames[i].key);
        EXPECT_EQ(mkvtest::md5Of({}, bytes.data() + frames[i].offset, frames[i].size),
                  packets[i].md5);
    }
}

}  // namespace

// Xiph, EBML and fixed lacing, timed by DefaultDuration or by BlockDuration: each laced frame
// with its own place, and its time one lace duration after the one before.
TEST(MatroskaSynthetic, LacedBlocksSplitLikeFfprobe) {
    const std::vector<Bytes> frames = ac3Frames(32);
    for (Lacing lacing : {Lacing::Xiph, Lacing::Ebml, Lacing::Fixed}) {
        SCOPED_TRACE(static_cast<int>(lacing));
        expectLikeFfprobe(
            testmkv::file({ac3Track(32 * kMs)},
                          {lacedClusters(frames,
                                         [&](int16_t time, const std::vector<Bytes>& four) {
                                             return testmkv::simpleBlock(1, time, true, four,
                                                                         lacing);
                                         })},
                          1024),
            32);
        expectLikeFfprobe(
            testmkv::file({ac3Track(0)},
                          {lacedClusters(frames,
                                         [&](int16_t time, const std::vector<Bytes>& four) {
                                             return testmkv::blockGroup(1, time, four, lacing, 128,
                                                                        0);
                                         })},
                          1024),
            32);
    }
}

// Xiph lacing of frames of 0, 254, 255 and 600 bytes (runs of 255), EBML lacing whose sizes
// shrink and grow (negative and positive differences of one and two bytes), no durations at
// all: the block's time is shared up to the next block's.
TEST(MatroskaSynthetic, LaceSizesAndTimesWithoutDurations) {
    const std::vector<Bytes> odd = {Bytes(1, 1),  Bytes(254, 2), Bytes(255, 3), Bytes(600, 4),
                                    Bytes(10, 5), Bytes(300, 6), Bytes(7, 7)};
    for (Lacing lacing : {Lacing::Xiph, Lacing::Ebml}) {
        SCOPED_TRACE(static_cast<int>(lacing));
        const Bytes bytes = testmkv::file(
            {ac3Track(0)},
            {testmkv::cluster(1000, {testmkv::simpleBlock(1, 0, true, odd, lacing),
                                     testmkv::simpleBlock(1, 70, true, {Bytes(3, 9)})})});
        std::unique_ptr<File> file;
        ASSERT_EQ(File::open(DataSource::fromMemory(bytes.data(), bytes.size()), file), Result::Ok);
        const std::vector<Frame> frames = mkvtest::allFrames(*file, 1);
        ASSERT_EQ(frames.size(), odd.size() + 1);
        for (size_t k = 0; k < odd.size(); ++k) {
            EXPECT_EQ(frames[k].size, odd[k].size());
            EXPECT_EQ(bytesAt(bytes, frames[k]), odd[k]);
            EXPECT_EQ(frames[k].pts, 1000 * kMs + static_cast<int64_t>(70 * kMs * k / 7));
            EXPECT_EQ(frames[k].duration, 10 * kMs);
        }
        EXPECT_EQ(frames.back().pts, 1070 * kMs);
        EXPECT_EQ(frames.back().duration, 0);  // the last block: nothing to measure it by
    }
}

// A BlockGroup without ReferenceBlock is a key frame; one with it is not. Video in
// BlockGroups, with B-frames: times as SimpleBlocks would give them.
TEST(MatroskaSynthetic, BlockGroupsKeyFramesAndDurations) {
    testmkv::TrackShape video;
    video.number = 5;
    video.type = 1;
    video.codecId = "V_MPEG4/ISO/AVC";
    video.defaultDuration = 40 * kMs;
    // Decoding order I0 P3 B1 B2 | I4 P7 B5 B6, presented 40 ms apart.
    const int16_t times[] = {0, 120, 40, 80, 160, 280, 200, 240};
    std::vector<Bytes> blocks;
    for (size_t i = 0; i < 8; ++i) {
        const bool key = i % 4 == 0;
        blocks.push_back(testmkv::blockGroup(5, times[i], {Bytes(10 + i, 0x42)}, Lacing::None,
                                             i == 7 ? 60 : -1, key ? 0 : -40));
    }
    const Bytes bytes = testmkv::file({video}, {testmkv::cluster(0, blocks)});
    std::unique_ptr<File> file;
    ASSERT_EQ(File::open(DataSource::fromMemory(bytes.data(), bytes.size()), file), Result::Ok);
    EXPECT_EQ(file->track(1)->trackNumber, 5U);
    EXPECT_EQ(file->track(1)->reorderDelayNs, 40 * kMs);  // one frame: B1 after P3
    const std::vector<Frame> frames = mkvtest::allFrames(*file, 1);
    ASSERT_EQ(frames.size(), 8U);
    const int64_t dts[] = {-40, 0, 40, 80, 120, 160, 200, 240};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(frames[i].key, i % 4 == 0) << i;
        EXPECT_EQ(frames[i].pts, times[i] * kMs) << i;
        EXPECT_EQ(frames[i].dts, dts[i] * kMs) << i;
        EXPECT_EQ(frames[i].duration, (i == 7 ? 60 : 40) * kMs) << i;
    }
    std::vector<int64_t> keys;
    ASSERT_EQ(file->keyFrameTimes(1, keys), Result::Ok);
    EXPECT_EQ(keys, (std::vector<int64_t>{-40 * kMs, 120 * kMs}));
}

// What libwebm leaves to its caller: LanguageBCP47 wins over Language; header stripping
// gives the bytes to put back (ffmpeg puts them back: its packets' MD5 covers them);
// compression or encryption marks the frames unusable as they are.
TEST(MatroskaSynthetic, TrackEntryElementsLibwebmDoesNotKnow) {
    const std::vector<Bytes> frames = ac3Frames(8);
    // Header stripping: the first two bytes of every AC-3 frame (its sync word 0B 77).
    testmkv::TrackShape stripped = ac3Track(32 * kMs);
    stripped.languageBcp47 = "pt-BR";
    stripped.language = "por";
    stripped.name = "Português";
    stripped.extra = testmkv::element(
        testmkv::kContentEncodings,
        testmkv::element(
            testmkv::kContentEncoding,
            testmkv::cat(
                {testmkv::uintElement(testmkv::kContentEncodingScope, 1),
                 testmkv::element(testmkv::kContentCompression,
                                  testmkv::cat({testmkv::uintElement(testmkv::kContentCompAlgo, 3),
                                                testmkv::element(testmkv::kContentCompSettings,
                                                                 {0x0B, 0x77})}))})));
    std::vector<Bytes> blocks;
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i][0], 0x0B);
        ASSERT_EQ(frames[i][1], 0x77);
        blocks.push_back(testmkv::simpleBlock(1, static_cast<int16_t>(32 * i), true,
                                              {Bytes(frames[i].begin() + 2, frames[i].end())}));
    }
    const Bytes bytes = testmkv::file({stripped}, {testmkv::cluster(0, blocks)});
    mkvtest::ScratchFile scratch(bytes);
    std::unique_ptr<File> file;
    ASSERT_EQ(File::open(DataSource::fromMemory(bytes.data(), bytes.size()), file), Result::Ok);
    const Track& track = *file->track(1);
    EXPECT_EQ(track.language, "pt-BR");
    EXPECT_EQ(track.name, "Português");
    EXPECT_EQ(track.strippedHeader, (Bytes{0x0B, 0x77}));
    EXPECT_FALSE(track.contentEncoded);
    const std::vector<mkvtest::Packet> packets = mkvtest::probePackets(scratch.path(), 0);
    const std::vector<Frame> read = mkvtest::allFrames(*file, 1);
    ASSERT_EQ(read.size(), packets.size());
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(mkvtest::md5Of(track.strippedHeader, bytes.data() + read[i].offset, read[i].size),
                  packets[i].md5);
    }

    struct Case {
        Bytes encoding;
        bool encoded;
    };
    const Case cases[] = {
        // zlib (ContentCompAlgo 0, also when no ContentCompression says so)
        {testmkv::element(testmkv::kContentCompression,
                          testmkv::uintElement(testmkv::kContentCompAlgo, 0)),
         true},
        {Bytes(), true},
        // encryption
        {testmkv::uintElement(testmkv::kContentEncodingType, 1), true},
        // header stripping of the CodecPrivate only (scope 2)
        {testmkv::cat({testmkv::uintElement(testmkv::kContentEncodingScope, 2),
                       testmkv::element(
                           testmkv::kContentCompression,
                           testmkv::cat({testmkv::uintElement(testmkv::kContentCompAlgo, 3),
                                         testmkv::element(testmkv::kContentCompSettings, {7})}))}),
         false},
    };
    for (const Case& c : cases) {
        testmkv::TrackShape shape = ac3Track(0);
        shape.codecPrivate = {8, 9};
        shape.extra = testmkv::element(testmkv::kContentEncodings,
                                       testmkv::element(testmkv::kContentEncoding, c.encoding));
        const Bytes encoded = testmkv::file({shape}, {});
        std::unique_ptr<File> opened;
        ASSERT_EQ(File::open(DataSource::fromMemory(encoded.data(), encoded.size()), opened),
                  Result::Ok);
        EXPECT_EQ(opened->track(1)->contentEncoded, c.encoded);
        EXPECT_TRUE(opened->track(1)->strippedHeader.empty());
        if (!c.encoded) {
            EXPECT_EQ(opened->track(1)->codecPrivate, (Bytes{7, 8, 9}));
        }
    }
}

// A segment and clusters of unknown size (as a live muxer writes them), Cues before the
// clusters, and a timestamp scale of 100 µs with a codec delay.
TEST(MatroskaSynthetic, UnknownSizesFrontCuesAndScales) {
    testmkv::TrackShape shape = ac3Track(0);
    shape.codecDelay = 250000;
    const Bytes clusterA = testmkv::cat({testmkv::id(testmkv::kCluster), testmkv::unknownSize(),
                                         testmkv::uintElement(testmkv::kTimestamp, 0),
                                         testmkv::simpleBlock(1, 0, true, {Bytes(4, 1)}),
                                         testmkv::simpleBlock(1, 320, true, {Bytes(4, 2)})});
    const Bytes clusterB = testmkv::cat({testmkv::id(testmkv::kCluster), testmkv::unknownSize(),
                                         testmkv::uintElement(testmkv::kTimestamp, 640),
                                         testmkv::simpleBlock(1, 0, true, {Bytes(4, 3)})});
    const Bytes live = testmkv::cat(
        {testmkv::ebmlHeader("webm"), testmkv::id(testmkv::kSegment),
         Bytes{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, testmkv::info(-1, 100000),
         testmkv::element(testmkv::kTracks, testmkv::trackEntry(shape)), clusterA, clusterB});
    std::unique_ptr<File> file;
    std::string why;
    ASSERT_EQ(File::open(DataSource::fromMemory(live.data(), live.size()), file, &why), Result::Ok)
        << why;
    EXPECT_TRUE(file->indexedByScan());
    EXPECT_EQ(file->docType(), "webm");
    const std::vector<Frame> frames = mkvtest::allFrames(*file, 1);
    ASSERT_EQ(frames.size(), 3U);
    EXPECT_EQ(frames[0].pts, -250000);
    EXPECT_EQ(frames[1].pts, 32 * kMs - 250000);
    EXPECT_EQ(frames[2].pts, 64 * kMs - 250000);
    EXPECT_EQ(frames[0].duration, 32 * kMs);
    // No Duration in Info: the end of the last frame.
    EXPECT_EQ(file->durationNs(), 64 * kMs - 250000);

    // Cues in front: positions from the segment's body, which starts with the Cues here.
    testmkv::TrackShape video;
    video.type = 1;
    video.codecId = "V_VP9";
    video.defaultDuration = 40 * kMs;
    const Bytes clusterC = testmkv::cluster(0, {testmkv::simpleBlock(1, 0, true, {Bytes(5, 1)}),
                                                testmkv::simpleBlock(1, 40, false, {Bytes(5, 2)})});
    const Bytes clusterD = testmkv::cluster(80, {testmkv::simpleBlock(1, 0, true, {Bytes(5, 3)})});
    const auto cues = [&](uint64_t first) {
        return testmkv::element(testmkv::kCues,
                                testmkv::cat({testmkv::cuePoint(0, first),
                                              testmkv::cuePoint(80, first + clusterC.size())}));
    };
    const Bytes info = testmkv::info(120);
    const Bytes tracks = testmkv::element(testmkv::kTracks, testmkv::trackEntry(video));
    uint64_t first = 0;  // the Cues' size depends on the positions they give: settle it
    for (int round = 0; round < 3; ++round) {
        first = cues(first).size() + info.size() + tracks.size();
    }
    const Bytes front = testmkv::cat(
        {testmkv::ebmlHeader(),
         testmkv::element(testmkv::kSegment,
                          testmkv::cat({cues(first), info, tracks, clusterC, clusterD}))});
    ASSERT_EQ(File::open(DataSource::fromMemory(front.data(), front.size()), file, &why),
              Result::Ok)
        << why;
    EXPECT_FALSE(file->indexedByScan());
    std::vector<int64_t> keys;
    ASSERT_EQ(file->keyFrameTimes(1, keys), Result::Ok);
    EXPECT_EQ(keys, (std::vector<int64_t>{0, 80 * kMs}));
    EXPECT_EQ(file->durationNs(), 120 * kMs);
    std::vector<Frame> window;
    ASSERT_EQ(file->frames(1, 80 * kMs, 200 * kMs, window), Result::Ok);
    ASSERT_EQ(window.size(), 1U);
    EXPECT_EQ(window[0].size, 5U);
    EXPECT_EQ(bytesAt(front, window[0]), Bytes(5, 3));
}

TEST(MatroskaCodecs, CodecIdsNameTheirCodecs) {
    struct Case {
        const char* id;
        codec::Codec codec;
    };
    const Case cases[] = {
        {"V_MPEG4/ISO/AVC", codec::Codec::H264},
        {"V_MPEGH/ISO/HEVC", codec::Codec::HEVC},
        {"V_AV1", codec::Codec::AV1},
        {"V_VP9", codec::Codec::VP9},
        {"V_VP8", codec::Codec::VP8},
        {"V_MPEG4/ISO/ASP", codec::Codec::MPEG4Visual},
        {"A_AAC", codec::Codec::AAC},
        {"A_AAC/MPEG4/LC/SBR", codec::Codec::AAC},
        {"A_AAC/MPEG2/MAIN", codec::Codec::AAC},
        {"A_AC3", codec::Codec::AC3},
        {"A_AC3/BSID9", codec::Codec::AC3},
        {"A_EAC3", codec::Codec::EAC3},
        {"A_MPEG/L3", codec::Codec::MP3},
        {"A_MPEG/L2", codec::Codec::MP2},
        {"A_OPUS", codec::Codec::Opus},
        {"A_VORBIS", codec::Codec::Vorbis},
        {"A_FLAC", codec::Codec::FLAC},
        {"A_ALAC", codec::Codec::ALAC},
        {"A_PCM/INT/LIT", codec::Codec::PCM},
        {"A_PCM/FLOAT/IEEE", codec::Codec::PCM},
        {"A_DTS", codec::Codec::DTS},
        {"A_DTS/LOSSLESS", codec::Codec::DTS},
        {"A_TRUEHD", codec::Codec::TrueHD},
        {"S_TEXT/UTF8", codec::Codec::SubRip},
        {"S_TEXT/ASS", codec::Codec::ASS},
        {"S_TEXT/SSA", codec::Codec::ASS},
        {"S_TEXT/WEBVTT", codec::Codec::WebVTT},
        {"D_WEBVTT/SUBTITLES", codec::Codec::WebVTT},
        {"S_HDMV/PGS", codec::Codec::PGS},
        {"S_VOBSUB", codec::Codec::VobSub},
        {"A_AACX", codec::Codec::Unknown},
        {"A_AC3BSID9", codec::Codec::Unknown},
        {"V_MPEG4/ISO/AVCX", codec::Codec::Unknown},
        {"A_MPEG/L1", codec::Codec::Unknown},
        {"", codec::Codec::Unknown},
        {"V_MS/VFW/FOURCC", codec::Codec::Unknown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(codecFromId(c.id), c.codec) << c.id;
    }
}

// The old A_AAC/... CodecIDs carry no CodecPrivate: the AudioSpecificConfig they imply
// (ISO/IEC 14496-3 1.6.2.1), bit for bit.
TEST(MatroskaCodecs, AacConfigurationsOfTheOldCodecIds) {
    struct Case {
        const char* id;
        double rate;
        double output;
        uint32_t channels;
        Bytes config;  // empty: none can be built
    };
    const Case cases[] = {
        {"A_AAC/MPEG4/LC", 44100, 0, 2, {0x12, 0x10}},    // 00010 0100 0010 000
        {"A_AAC/MPEG2/LC", 48000, 0, 1, {0x11, 0x88}},    // 00010 0011 0001 000
        {"A_AAC/MPEG4/MAIN", 32000, 0, 6, {0x0A, 0xB0}},  // 00001 0101 0110 000
        {"A_AAC/MPEG4/LTP", 22050, 0, 8, {0x23, 0xB8}},   // 00100 0111 0111 000
        {"A_AAC/MPEG2/SSR", 8000, 0, 2, {0x1D, 0x90}},    // 00011 1011 0010 000
        {"A_AAC", 96000, 0, 2, {0x10, 0x10}},
        // SBR: type 5, the core rate, channels, the output rate, then the core type 2.
        //   00101 0110 0010 0011 00010 000 (24 kHz in 48 kHz out, stereo)
        {"A_AAC/MPEG4/LC/SBR", 24000, 48000, 2, {0x2B, 0x11, 0x88, 0x00}},
        // No output rate given: twice the core rate.
        {"A_AAC/MPEG2/LC/SBR", 22050, 0, 1, {0x2B, 0x8A, 0x08, 0x00}},
        // A rate outside the table: index 15 and 24 bits of it.
        //   00010 1111 000000000001011101110000 0001 000
        {"A_AAC/MPEG4/LC", 6000, 0, 1, {0x17, 0x80, 0x0B, 0xB8, 0x08}},
        {"A_AAC/MPEG4/LC", 48000, 0, 7, {}},
        {"A_AAC/MPEG4/LC", 48000, 0, 0, {}},
        {"A_AAC/MPEG2/LTP", 48000, 0, 2, {}},
        {"A_AAC/MPEG4/MAIN/SBR", 48000, 0, 2, {}},
        {"A_AAC/MPEG4/XYZ", 48000, 0, 2, {}},
        {"A_AAC/MPEG4/LC", 0, 0, 2, {}},
    };
    for (const Case& c : cases) {
        Bytes config;
        EXPECT_EQ(aacConfigFor(c.id, c.rate, c.output, c.channels, config), !c.config.empty())
            << c.id << " " << c.rate;
        EXPECT_EQ(config, c.config) << c.id << " " << c.rate;
    }
    // A track with such an ID gets its configuration built.
    testmkv::TrackShape shape;
    shape.codecId = "A_AAC/MPEG4/LC/SBR";
    shape.samplingFrequency = 24000;
    shape.outputSamplingFrequency = 48000;
    const Bytes bytes = testmkv::file({shape}, {});
    std::unique_ptr<File> file;
    ASSERT_EQ(File::open(DataSource::fromMemory(bytes.data(), bytes.size()), file), Result::Ok);
    EXPECT_EQ(file->track(1)->codec, codec::Codec::AAC);
    EXPECT_EQ(file->track(1)->codecPrivate, (Bytes{0x2B, 0x11, 0x88, 0x00}));
    EXPECT_EQ(file->track(1)->sampleRate, 48000);
}
