// Media information: its JSON, its deep copies, and what the demuxer reports for fixtures.

#include <gtest/gtest.h>

#include <memory>

#include "core/demux/ZOVGPACMediaInfo.h"
#include "core/demux/ZOVIDemuxer.h"
#include "core/isomedia/tests/TestSupport.h"

using testsupport::fixture;

TEST(MediaInfo, WritesCompactJsonWithAudioFirst) {
    GPACMediaInfo info("a\"b\\c", "/x/a\"b\\c", 3000, 79503, "");
    info.addVideoTrackInfo(new GPACVideoTrackInfo(1, 1, 3000, "video", "h264"));
    info.addAudioTrackInfo(new GPACAudioTrackInfo(2, 2, 2995, "audio", "aac", "und"));
    EXPECT_EQ(info.toJSON(),
              R"({"name":"a\"b\\c","path":"/x/a\"b\\c","duration":3000,"size":79503,)"
              R"("error":"","tracks":[{"trackid":2,"tracknumber":2,"type":"audio",)"
              R"("codec":"aac","language":"und","duration":2995},{"trackid":1,)"
              R"("tracknumber":1,"type":"video","codec":"h264","duration":3000}]})");
    EXPECT_EQ(GPACMediaInfo().toJSON(),
              R"({"name":"","path":"","duration":0,"size":0,"error":"","tracks":[]})");
}

TEST(MediaInfo, CopiesAreDeep) {
    auto source = std::make_unique<GPACMediaInfo>("n", "p", 1, 2, "");
    source->addAudioTrackInfo(new GPACAudioTrackInfo(1, 1, 10, "audio", "aac", "eng"));
    source->addVideoTrackInfo(new GPACVideoTrackInfo(2, 2, 20, "video", "h264"));
    const GPACMediaInfo copy(*source);
    GPACMediaInfo assigned("old", "old", 0, 0, "");
    assigned.addVideoTrackInfo(new GPACVideoTrackInfo(9, 9, 9, "video", "h264"));
    assigned.addVideoTrackInfo(new GPACVideoTrackInfo(8, 8, 8, "video", "h264"));
    assigned = *source;
    const std::string expected = source->toJSON();
    source.reset();
    EXPECT_EQ(copy.toJSON(), expected);
    EXPECT_EQ(assigned.toJSON(), expected);
    EXPECT_EQ(assigned.videoTracks().size(), 1U);
}

TEST(MediaInfo, DescribesTheFixtures) {
    struct Case {
        const char* name;
        std::vector<unsigned> audio;  // track numbers
        std::vector<unsigned> video;
    };
    const Case cases[] = {
        {"bframes.mp4", {2}, {1}},   {"faststart.mp4", {2}, {1}},  {"audio_only.mp4", {1}, {}},
        {"video_only.mp4", {}, {1}}, {"fragmented.mp4", {2}, {1}}, {"text_first.mp4", {3}, {2}},
        {"hevc.mp4", {2}, {1}},      {"short.mp4", {2}, {1}},      {"mpeg2aac.mp4", {2}, {1}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ZOVIDemuxer> demuxer(ZOVIDemuxer::createInstance());
        demuxer->setUri(fixture(c.name));
        ASSERT_EQ(demuxer->open(), ZOV_SUCCESS) << c.name;
        const GPACMediaInfo info = demuxer->getMediaInfo();
        EXPECT_EQ(info.name(), fixture(c.name));
        EXPECT_EQ(info.size(), testsupport::readFile(fixture(c.name)).size());
        std::vector<unsigned> audio;
        for (const auto* track : info.audioTracks()) {
            audio.push_back(track->mTrackNumber);
            EXPECT_EQ(track->mLanguage, "und") << c.name;
            EXPECT_GT(track->mDuration, 0) << c.name;
        }
        std::vector<unsigned> video;
        for (const auto* track : info.videoTracks()) {
            video.push_back(track->mTrackNumber);
            EXPECT_GT(track->mDuration, 0) << c.name;
        }
        EXPECT_EQ(audio, c.audio) << c.name;
        EXPECT_EQ(video, c.video) << c.name;
        const bool isShort = std::string(c.name) == "short.mp4";
        EXPECT_GE(info.duration(), isShort ? 500U : 2000U) << c.name;
        EXPECT_LE(info.duration(), isShort ? 1000U : 3200U) << c.name;
    }
}
