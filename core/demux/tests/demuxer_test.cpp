// The MP4 demuxer: ADTS framing, time conversion, and the track selection, seek and
// end-of-track rules, on exact synthetic files and on encoder-made fixtures.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>

#include "core/demux/ZOVGPACMP4.h"
#include "core/demux/ZOVIDemuxer.h"
#include "core/foundation/mediatype.h"
#include "core/foundation/sample.h"
#include "core/isomedia/IsoFile.h"
#include "core/isomedia/tests/SyntheticMp4.h"
#include "core/isomedia/tests/TestSupport.h"

using testmp4::Bytes;
using testsupport::fixture;
using testsupport::LogCapture;
using testsupport::TempFile;

namespace {

std::unique_ptr<ZOVIDemuxer> openDemuxer(const std::string& path) {
    std::unique_ptr<ZOVIDemuxer> demuxer(ZOVIDemuxer::createInstance());
    demuxer->setUri(path);
    EXPECT_EQ(demuxer->open(), ZOV_SUCCESS) << path;
    return demuxer;
}

testmp4::Track audioTrack(uint8_t objectType, const Bytes& config, std::vector<Bytes> samples,
                          uint32_t timescale = 44100, uint32_t delta = 1024) {
    testmp4::Track track;
    track.sampleEntry = testmp4::mp4aEntry(testmp4::esds(objectType, config));
    track.timescale = timescale;
    track.stts = {{static_cast<uint32_t>(samples.size()), delta}};
    track.samples = std::move(samples);
    return track;
}

// The first two samples of track 1 of a file holding only the given track.
std::pair<std::unique_ptr<Sample>, std::unique_ptr<Sample>> firstTwo(const testmp4::Track& track) {
    TempFile file(testmp4::buildFile(1000, 0, {track}));
    auto demuxer = openDemuxer(file.path());
    EXPECT_EQ(demuxer->selectTrack(1), ZOV_SUCCESS);
    std::unique_ptr<Sample> first(demuxer->readSample(1));
    std::unique_ptr<Sample> second(demuxer->readSample(1));
    return {std::move(first), std::move(second)};
}

Bytes headerOf(const Sample& sample) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(sample.data());
    return Bytes(bytes, bytes + 7);
}

}  // namespace

TEST(Demuxer, FramesAacWithAdtsHeaders) {
    struct Case {
        uint8_t objectType;
        Bytes config;
        size_t frameSize;
        Bytes header;
    };
    const Case cases[] = {
        // MPEG-4 AAC LC, 44.1 kHz stereo, 371-byte frame: 378 bytes in all.
        {0x40, {0x12, 0x10}, 371, {0xFF, 0xF1, 0x50, 0x80, 0x2F, 0x5F, 0xFC}},
        // MPEG-2 AAC LC sets the ID bit.
        {0x67, {0x12, 0x10}, 371, {0xFF, 0xF9, 0x50, 0x80, 0x2F, 0x5F, 0xFC}},
        // MPEG-2 AAC Main: profile 0.
        {0x66, {0x12, 0x10}, 1, {0xFF, 0xF9, 0x10, 0x80, 0x01, 0x1F, 0xFC}},
        // MPEG-4 AAC LC 48 kHz mono.
        {0x40, {0x11, 0x88}, 100, {0xFF, 0xF1, 0x4C, 0x40, 0x0D, 0x7F, 0xFC}},
    };
    for (const Case& c : cases) {
        Bytes frame(c.frameSize);
        for (size_t i = 0; i < frame.size(); ++i) {
            frame[i] = static_cast<uint8_t>(i * 7);
        }
        TempFile file(testmp4::buildFile(1000, 0, {audioTrack(c.objectType, c.config, {frame})}));
        auto demuxer = openDemuxer(file.path());
        ASSERT_EQ(demuxer->selectTrack(1), ZOV_SUCCESS);
        std::unique_ptr<Sample> sample(demuxer->readSample(1));
        ASSERT_TRUE(sample);
        EXPECT_EQ(sample->type(), AudioStream);
        ASSERT_EQ(sample->size(), static_cast<int>(c.frameSize + 7));
        EXPECT_EQ(headerOf(*sample), c.header) << int{c.objectType};
        EXPECT_EQ(Bytes(sample->data() + 7, sample->data() + sample->size()), frame);
        EXPECT_TRUE(sample->isKey());
    }
}

TEST(Demuxer, RefusesAudioItCannotFrame) {
    const std::pair<uint8_t, Bytes> cases[] = {
        {0x40, {}},      // no AudioSpecificConfig
        {0x40, {0x12}},  // a truncated one
    };
    for (const auto& [objectType, config] : cases) {
        TempFile file(testmp4::buildFile(1000, 0, {audioTrack(objectType, config, {Bytes(9)})}));
        auto demuxer = openDemuxer(file.path());
        EXPECT_EQ(demuxer->selectTrack(1), ZOV_FAILURE) << int{objectType};
        EXPECT_TRUE(demuxer->reachEndOfTrack(1));
    }
}

// Sound that is not AAC (MPEG-1 audio here) needs no framing: its samples come as stored.
TEST(Demuxer, OtherAudioIsReadAsStored) {
    const Bytes frame = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    TempFile file(testmp4::buildFile(1000, 0, {audioTrack(0x6B, {}, {frame})}));
    auto demuxer = openDemuxer(file.path());
    ASSERT_EQ(demuxer->selectTrack(1), ZOV_SUCCESS);
    std::unique_ptr<Sample> sample(demuxer->readSample(1));
    ASSERT_TRUE(sample);
    EXPECT_EQ(Bytes(sample->data(), sample->data() + sample->size()), frame);
}

TEST(Demuxer, ConvertsTimesToMicroseconds) {
    const Bytes config = {0x12, 0x10};
    struct Case {
        uint32_t timescale;
        uint32_t delta;
        int64_t secondDts;
    };
    for (const Case& c : {Case{90000, 3003, 33367}, Case{0, 3003, 0}, Case{44100, 1024, 23220}}) {
        auto track = audioTrack(0x40, config, {Bytes(5), Bytes(6)}, c.timescale, c.delta);
        track.ctts = {{2, c.delta}};
        const auto [first, second] = firstTwo(track);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->dts(), 0);
        EXPECT_EQ(first->pts(), second->dts());
        EXPECT_EQ(second->dts(), c.secondDts) << c.timescale;
    }
}

TEST(Demuxer, NegativeCompositionOffsetsDoNotWrap) {
    auto track = audioTrack(0x40, {0x12, 0x10}, {Bytes(5), Bytes(6)}, 1000, 100);
    track.ctts = {{2, static_cast<uint32_t>(-150)}};
    const auto [first, second] = firstTwo(track);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->pts(), 0);
    EXPECT_EQ(second->pts(), 0);  // 100 - 150 would be negative
    EXPECT_EQ(second->dts(), 100000);
}

TEST(Demuxer, MovieTimeScaleZeroGivesDurationZero) {
    TempFile file(testmp4::buildFile(0, 5000, {audioTrack(0x40, {0x12, 0x10}, {Bytes(5)})}));
    auto demuxer = openDemuxer(file.path());
    EXPECT_EQ(demuxer->getMediaInfo().duration(), 0U);
}

TEST(Demuxer, ReadsToTheEndOfATrackAndSeeksBack) {
    TempFile file(testmp4::buildFile(
        1000, 0, {audioTrack(0x40, {0x12, 0x10}, {Bytes(5), Bytes(6), Bytes(7)}, 1000, 100)}));
    auto demuxer = openDemuxer(file.path());
    ASSERT_EQ(demuxer->selectTrack(1), ZOV_SUCCESS);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(demuxer->reachEndOfTrack(1));
        std::unique_ptr<Sample> sample(demuxer->readSample(1));
        ASSERT_TRUE(sample);
        EXPECT_EQ(sample->dts(), i * 100000);
    }
    EXPECT_TRUE(demuxer->reachEndOfTrack(1));
    {
        LogCapture log;
        std::unique_ptr<Sample> none(demuxer->readSample(1));
        EXPECT_FALSE(none);
        EXPECT_TRUE(log.contains("Bad Parameter"));
    }
    EXPECT_TRUE(demuxer->reachEndOfTrack(1));
    EXPECT_EQ(demuxer->seek(1, 150000), ZOV_SUCCESS);  // the sample at 200 ms
    EXPECT_FALSE(demuxer->reachEndOfTrack(1));
    std::unique_ptr<Sample> again(demuxer->readSample(1));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->dts(), 200000);
    EXPECT_EQ(demuxer->seek(1, 200600), ZOV_ERROR_EOS);
    EXPECT_TRUE(demuxer->reachEndOfTrack(1));
    EXPECT_EQ(demuxer->seek(2, 0), ZOV_FAILURE);  // not selected
}

TEST(Demuxer, SeekOfAllTracksStopsAtTheFirstFailure) {
    const Bytes config = {0x12, 0x10};
    auto shortTrack = audioTrack(0x40, config, {Bytes(5), Bytes(5), Bytes(5)}, 1000, 1000);
    auto longTrack = audioTrack(0x40, config, std::vector<Bytes>(10, Bytes(4)), 1000, 1000);
    TempFile file(testmp4::buildFile(1000, 0, {shortTrack, longTrack}));
    auto demuxer = openDemuxer(file.path());
    EXPECT_EQ(demuxer->seek(1000000), ZOV_SUCCESS);  // nothing selected yet
    ASSERT_EQ(demuxer->selectTrack(2), ZOV_SUCCESS);
    ASSERT_EQ(demuxer->selectTrack(1), ZOV_SUCCESS);
    EXPECT_EQ(demuxer->seek(1500000), ZOV_SUCCESS);
    std::unique_ptr<Sample> a(demuxer->readSample(1));
    std::unique_ptr<Sample> b(demuxer->readSample(2));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->dts(), 2000000);
    EXPECT_EQ(b->dts(), 2000000);
    // Track 1 has nothing at 5 s: it ends, and track 2 keeps its position.
    EXPECT_EQ(demuxer->seek(5000000), ZOV_FAILURE);
    EXPECT_TRUE(demuxer->reachEndOfTrack(1));
    std::unique_ptr<Sample> c(demuxer->readSample(2));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->dts(), 3000000);
}

TEST(Demuxer, UnsupportedTracksAreAcceptedButNeverRead) {
    const std::pair<const char*, int> cases[] = {{"text_first.mp4", 1}};
    for (const auto& [name, track] : cases) {
        auto demuxer = openDemuxer(fixture(name));
        EXPECT_EQ(demuxer->selectTrack(track), ZOV_SUCCESS) << name;
        LogCapture log;
        std::unique_ptr<Sample> sample(demuxer->readSample(track));
        EXPECT_FALSE(sample) << name;
        EXPECT_TRUE(log.contains("Track " + std::to_string(track) + "is Not Selected")) << name;
        EXPECT_TRUE(demuxer->reachEndOfTrack(track));
        EXPECT_EQ(demuxer->seek(track, 0), ZOV_FAILURE);
    }
}

TEST(Demuxer, SelectingTwiceKeepsThePosition) {
    auto reference = openDemuxer(fixture("bframes.mp4"));
    ASSERT_EQ(reference->selectTrack(2), ZOV_SUCCESS);
    auto demuxer = openDemuxer(fixture("bframes.mp4"));
    ASSERT_EQ(demuxer->selectTrack(2), ZOV_SUCCESS);
    for (int i = 0; i < 3; ++i) {
        delete reference->readSample(2);
        delete demuxer->readSample(2);
    }
    ASSERT_EQ(demuxer->selectTrack(2), ZOV_SUCCESS);
    std::unique_ptr<Sample> expected(reference->readSample(2));
    std::unique_ptr<Sample> actual(demuxer->readSample(2));
    ASSERT_TRUE(expected && actual);
    EXPECT_EQ(actual->dts(), expected->dts());
    EXPECT_GT(actual->dts(), 0);
}

TEST(Demuxer, ReadsRealAacAsAdts) {
    const std::pair<const char*, uint8_t> cases[] = {{"bframes.mp4", 0xF1}, {"mpeg2aac.mp4", 0xF9}};
    for (const auto& [name, second] : cases) {
        auto demuxer = openDemuxer(fixture(name));
        ASSERT_EQ(demuxer->selectTrack(2), ZOV_SUCCESS);
        std::unique_ptr<Sample> sample(demuxer->readSample(2));
        ASSERT_TRUE(sample);
        const auto* bytes = reinterpret_cast<const uint8_t*>(sample->data());
        EXPECT_EQ(bytes[0], 0xFF);
        EXPECT_EQ(bytes[1], second) << name;
        EXPECT_EQ((bytes[2] >> 6) & 3, 1);  // LC
        const int length = ((bytes[3] & 3) << 11) | (bytes[4] << 3) | (bytes[5] >> 5);
        EXPECT_EQ(length, sample->size());
    }
}

TEST(Demuxer, WithoutAnOpenFile) {
    std::unique_ptr<ZOVIDemuxer> demuxer(ZOVIDemuxer::createInstance());
    std::unique_ptr<ZOVIDemuxer> other(ZOVIDemuxer::createInstance());
    EXPECT_NE(demuxer.get(), other.get());
    demuxer->setUri("/nonexistent/file.mp4");
    LogCapture log;
    EXPECT_EQ(demuxer->selectTrack(1), ZOV_FAILURE);
    EXPECT_EQ(demuxer->seek(1, 0), ZOV_FAILURE);
    EXPECT_TRUE(log.contains("File not Opened"));
    EXPECT_EQ(demuxer->readSample(1), nullptr);
    EXPECT_FALSE(demuxer->reachEndOfFile());
    EXPECT_TRUE(demuxer->reachEndOfTrack(1));
    const GPACMediaInfo info = demuxer->getMediaInfo();
    EXPECT_EQ(info.toJSON(), R"({"name":"/nonexistent/file.mp4","path":"/nonexistent/file.mp4",)"
                             R"("duration":0,"size":0,"error":"","tracks":[]})");
    EXPECT_EQ(demuxer->open(), ZOV_FAILURE);
    EXPECT_TRUE(log.contains("Failed to open \"/nonexistent/file.mp4\""));
    EXPECT_EQ(other->open(), ZOV_FAILURE);
}

// Movie fragments that cannot be read whole (a run that claims more samples than its box
// holds, a track fragment of a track the movie does not have) are counted and named in one log
// line at open; the samples of the sound fragments around them are all there.
TEST(Demuxer, DamagedFragmentsAreCountedAndLogged) {
    testmp4::Track track = audioTrack(0x40, {0x12, 0x10}, {Bytes(10, 1), Bytes(11, 2)}, 1000, 100);
    Bytes bytes = testmp4::buildFile(1000, 0, {track}, testmp4::box("mvex", Bytes()));
    const std::vector<testmp4::FragmentSample> samples = {{100, 0, true, Bytes(12, 3)},
                                                          {100, 0, true, Bytes(13, 4)}};
    Bytes overlong = testmp4::fragment(1, 300, samples);
    // trun: size, type, version and flags, then sample_count (ISO/IEC 14496-12 8.8.8.2).
    const auto trun =
        std::search(overlong.begin(), overlong.end(), std::begin("trun"), std::begin("trun") + 4);
    ASSERT_NE(trun, overlong.end());
    *(trun + 8 + 3) = 0x7F;  // sample_count 127, with records for 2
    testmp4::append(bytes, testmp4::fragment(1, 200, samples));
    testmp4::append(bytes, overlong);
    testmp4::append(bytes, testmp4::fragment(9, 500, samples));  // no track 9
    testmp4::append(bytes, testmp4::fragment(1, 700, samples));
    TempFile file(bytes);

    std::unique_ptr<isomedia::IsoFile> iso;
    ASSERT_EQ(isomedia::IsoFile::open(file.path(), iso), isomedia::IsoResult::Ok);
    EXPECT_EQ(iso->fragmentCount(), 4u);
    EXPECT_EQ(iso->damagedFragmentCount(), 2u);
    EXPECT_EQ(iso->track(1)->samples.sampleCount(), 2u + 2u + 2u);

    LogCapture log;
    auto demuxer = openDemuxer(file.path());
    EXPECT_EQ(log.count("2 of 4 movie fragments of \"" + file.path() + "\" could not be read whole"),
              1u);
    TempFile whole(testmp4::buildFile(1000, 0, {track}));
    auto sound = openDemuxer(whole.path());
    EXPECT_EQ(log.count("movie fragments"), 1u);
}
