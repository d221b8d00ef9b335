// The VOD channel against real files: every segment is checked against the source samples
// that ffprobe reads from the file, never against what the channel produced before.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/http/http_exceptions.h"
#include "core/isomedia/tests/TestSupport.h"
#include "core/mpegts/Ap4Mpeg2Ts.h"
#include "mediaserver/ZOVVODChannel.h"
#include "mediaserver/tests/FakeHttpRequest.h"
#include "mediaserver/tests/HlsTestSupport.h"

namespace {

using hlstest::SourceSample;

const int64_t kSegment = 10000000;

struct Reply {
    int status = 200;
    std::string body;
    std::string contentType;
    int serverHeaders = 0;
};

// Asks the channel for path; a not-found answer (the request's 404 exception) becomes 404.
Reply ask(ZOVVODChannel& channel, const std::string& path) {
    auto request = std::make_shared<FakeHttpRequest>(Network::IHttpRequest::GET, path);
    Reply reply;
    try {
        channel.requestContent(request);
    } catch (const Network::HttpRequestException& e) {
        reply.status = e.GetCode();
    }
    reply.body = request->responseBody;
    reply.contentType = request->header("Content-Type");
    for (const auto& h : request->responseHeaders) {
        reply.serverHeaders += h.first == "Server" && h.second == "quorlix" ? 1 : 0;
    }
    return reply;
}

std::string segmentPath(int index) {
    return "/media/vod/id/" + std::to_string(index) + ".ts";
}

class ChannelOnFile : public ::testing::Test {
protected:
    void open(const std::string& name) {
        mPath = hlstest::fixture(name);
        mSource = hlstest::probeSource(mPath);
        ASSERT_FALSE(mSource.empty()) << "ffprobe found nothing in " << mPath;
        mChannel = std::make_unique<ZOVVODChannel>(
            "id", [this] { return new hlstest::CountingDemuxer(&mSeeks); });
        ASSERT_TRUE(mChannel->setUri(mPath));
    }

    int segmentCount() const {
        int64_t last = 0;
        for (const SourceSample& s : mSource) {
            last = std::max(last, s.dtsUs);
        }
        return static_cast<int>(last / kSegment) + 1;
    }

    // The segment's bytes, after checking them against the source.
    std::string expectSegment(int index) {
        const Reply reply = ask(*mChannel, segmentPath(index));
        EXPECT_EQ(reply.status, 200) << "segment " << index;
        EXPECT_EQ(reply.contentType, "video/MP2T");
        EXPECT_EQ(reply.serverHeaders, 1);
        const auto expected = hlstest::window(mSource, index * kSegment, (index + 1) * kSegment);
        EXPECT_EQ(hlstest::compareSegment(reply.body, expected), "") << "segment " << index;
        return reply.body;
    }

    std::string mPath;
    hlstest::SourceSamples mSource;
    int mSeeks = 0;
    std::unique_ptr<ZOVVODChannel> mChannel;
};

class EveryPlayableFixture : public ChannelOnFile,
                             public ::testing::WithParamInterface<const char*> {};

// Fetched in order, every segment holds exactly its window's source samples, together they
// cover every sample once, and the channel never seeks.
TEST_P(EveryPlayableFixture, SequentialSegmentsCarryEverySampleOnceWithoutSeeking) {
    open(GetParam());
    size_t carried = 0;
    const int count = segmentCount();
    std::vector<std::string> first;
    for (int i = 0; i < count; ++i) {
        first.push_back(expectSegment(i));
        carried += hlstest::window(mSource, i * kSegment, (i + 1) * kSegment).size();
    }
    EXPECT_EQ(carried, mSource.size());
    EXPECT_EQ(mSeeks, 0);
    EXPECT_EQ(ask(*mChannel, segmentPath(count)).status, 404);
    // Reached again through a seek, each segment has the same bytes (samples of both tracks
    // at one time, common once edit lists move a track, keep their order).
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(ask(*mChannel, segmentPath(i)).body, first[static_cast<size_t>(i)])
            << "segment " << i;
    }
    EXPECT_GT(mSeeks, 0);
}

// The TS writer's own bound of a segment's size, given the sizes of the samples it is handed,
// is never below what it wrote for any window of any file; the channel sizes its storage by
// it. (The sample sizes are read back from the segment's PES packets: an ADTS frame as it is,
// an access unit less the 6-byte delimiter the writer puts before it.)
TEST_P(EveryPlayableFixture, TheWritersSizeBoundHoldsEverySegment) {
    open(GetParam());
    for (int i = 0; i < segmentCount(); ++i) {
        const Reply reply = ask(*mChannel, segmentPath(i));
        ASSERT_EQ(reply.status, 200) << "segment " << i;
        const tscheck::Report report = tscheck::checkTs(
            reinterpret_cast<const uint8_t*>(reply.body.data()), reply.body.size());
        ASSERT_TRUE(report.ok()) << report.text();
        AP4_Mpeg2TsSizeBound bound;
        for (const tscheck::Pes& pes : report.pes) {
            if (pes.pid == AP4_MPEG2_TS_DEFAULT_PID_AUDIO) {
                bound.AddAudioSample(static_cast<AP4_Size>(pes.payload.size()));
            } else if (pes.pid == AP4_MPEG2_TS_DEFAULT_PID_VIDEO) {
                ASSERT_GE(pes.payload.size(), 6u);
                bound.AddVideoSample(static_cast<AP4_Size>(pes.payload.size() - 6));
            }
        }
        EXPECT_GE(bound.GetBytes(), reply.body.size()) << "segment " << i;
        // Every sample carries a PCR, as the bound assumes: only the trailer's fillers (at
        // most 15 on each of four PIDs) can leave room.
        EXPECT_LE(bound.GetBytes() - reply.body.size(), 60u * 188) << "segment " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EveryPlayableFixture,
                         ::testing::ValuesIn(hlstest::kPlayableFixtures),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return hlstest::fixtureLabel(info.param);
                         });

// A file cut short under its movie box: the segment holds what could be read and is still
// sent, and one log line names the file, the segment and the cause. A segment whose samples
// are all there logs nothing.
TEST_F(ChannelOnFile, ASegmentShorterThanItsWindowIsLoggedWithFileIndexAndCause) {
    testsupport::LogCapture log;
    open("faststart.mp4");
    expectSegment(0);
    EXPECT_EQ(log.count("shorter than its window"), 0u);

    open("truncated.mp4");  // faststart.mp4 cut to 60 % of its bytes
    const Reply reply = ask(*mChannel, segmentPath(0));
    EXPECT_EQ(reply.status, 200);
    const tscheck::Report report =
        tscheck::checkTs(reinterpret_cast<const uint8_t*>(reply.body.data()), reply.body.size());
    EXPECT_TRUE(report.ok()) << report.text();
    EXPECT_FALSE(report.pes.empty());
    EXPECT_LT(report.pes.size(), mSource.size());
    EXPECT_EQ(log.count("Segment 0 of " + mPath + " is shorter than its window: track "), 1u);
    EXPECT_EQ(log.count("could not be read after "), 1u);
    EXPECT_EQ(log.count("shorter than its window"), 1u);
}

TEST_F(ChannelOnFile, RepeatJumpForwardAndBackSeekAndStillGiveTheWindow) {
    open("long.mp4");
    expectSegment(0);
    expectSegment(1);
    EXPECT_EQ(mSeeks, 0);
    expectSegment(1);  // a repeat
    EXPECT_GT(mSeeks, 0);
    const int afterRepeat = mSeeks;
    expectSegment(3);  // forward
    EXPECT_GT(mSeeks, afterRepeat);
    const int afterForward = mSeeks;
    expectSegment(0);  // back
    EXPECT_GT(mSeeks, afterForward);
    const int afterBack = mSeeks;
    expectSegment(1);  // in order again: no seek
    EXPECT_EQ(mSeeks, afterBack);
}

// The audio track ends before the last segment starts: seeking there must still move the
// video track, or a repeat of the last segment finds nothing.
TEST_F(ChannelOnFile, TrackEndingEarlyDoesNotStopTheOtherTracksSeek) {
    open("audio_ends_early.mp4");
    const int last = segmentCount() - 1;
    ASSERT_EQ(last, 3);
    expectSegment(last);
    expectSegment(last);
    expectSegment(1);
    expectSegment(last);
}

// A 10 s file has a playlist of one segment, yet its last AAC frames (and, moved by the
// edit lists, more of them) lie past 10 s: the listed segment carries them too.
TEST_F(ChannelOnFile, LastListedSegmentCarriesTheSamplesPastThePlaylistsEnd) {
    open("ten_seconds.mp4");
    const Reply playlist = ask(*mChannel, "/media/vod/id/playlist.m3u8");
    EXPECT_NE(playlist.body.find("#EXTINF:10,\n0.ts\n#EXT-X-ENDLIST\n"), std::string::npos)
        << playlist.body;
    ASSERT_GT(hlstest::window(mSource, kSegment, 2 * kSegment).size(), 0u);
    const Reply reply = ask(*mChannel, segmentPath(0));
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(hlstest::compareSegment(reply.body, hlstest::window(mSource, 0, 2 * kSegment)), "");
    EXPECT_EQ(ask(*mChannel, segmentPath(1)).status, 404);
    EXPECT_EQ(mSeeks, 0);
}

TEST_F(ChannelOnFile, NotFoundAndBadNames) {
    open("long.mp4");
    EXPECT_EQ(ask(*mChannel, segmentPath(100)).status, 404);
    EXPECT_EQ(ask(*mChannel, "/media/vod/id/-1.ts").status, 404);
    EXPECT_EQ(ask(*mChannel, "/media/vod/id/99999999999999999.ts").status, 404);
    EXPECT_EQ(ask(*mChannel, "/media/vod/id/readme.txt").status, 404);
    EXPECT_THROW(ask(*mChannel, "/media/vod/id/abc.ts"), std::invalid_argument);
    expectSegment(0);  // still serving
}

TEST_F(ChannelOnFile, PlaylistUnderAnyM3u8Name) {
    open("long.mp4");
    for (const char* name : {"playlist.m3u8", "index.m3u8"}) {
        const Reply reply = ask(*mChannel, std::string("/media/vod/id/") + name);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.contentType, "application/x-mpegURL");
        EXPECT_EQ(reply.serverHeaders, 1);
        // 32.52 s rounds up to 33 s: the last half second stays playable.
        EXPECT_NE(reply.body.find("#EXTINF:3,\n3.ts\n#EXT-X-ENDLIST\n"), std::string::npos)
            << reply.body;
    }
}

TEST_F(ChannelOnFile, ShortFileStillHasOneSegment) {
    open("short.mp4");
    const Reply reply = ask(*mChannel, "/media/vod/id/playlist.m3u8");
    EXPECT_NE(reply.body.find("#EXTINF:1,\n0.ts\n"), std::string::npos) << reply.body;
}

TEST_F(ChannelOnFile, PlaybackUri) {
    open("bframes.mp4");
    ZOVPlaylists list;
    ASSERT_TRUE(mChannel->getPlaybackUri("127.0.0.1:8064", list));
    const DataBuffer json = list.toJSON();
    EXPECT_EQ(std::string(json.data(), json.size()),
              "{\"data\":[{\"protocol\":\"hls\",\"uri\":"
              "\"http://127.0.0.1:8064/media/vod/id/playlist.m3u8\"}]}");
}

TEST(ChannelWithoutMedia, PlaylistEmptySegmentsNotFound) {
    for (const char* name : {"does-not-exist.mp4", "random.mp4", "truncated_moov.mp4"}) {
        ZOVVODChannel channel("id");
        EXPECT_FALSE(channel.setUri(hlstest::fixture(name))) << name;
        ZOVPlaylists list;
        EXPECT_FALSE(channel.getPlaybackUri("h", list));
        const Reply playlist = ask(channel, "/media/vod/id/playlist.m3u8");
        EXPECT_EQ(playlist.status, 200);
        EXPECT_EQ(playlist.body, "");
        EXPECT_EQ(playlist.contentType, "application/x-mpegURL");
        EXPECT_EQ(ask(channel, segmentPath(0)).status, 404) << name;
    }
}

}  // namespace
