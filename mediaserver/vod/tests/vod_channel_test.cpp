// The VOD channel against real files: every segment is checked against the source samples
// that ffprobe reads from the file, never against what the channel produced before.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/http/http_exceptions.h"
#include "core/isomedia/tests/TestSupport.h"
#include "core/mpegts/Ap4Mpeg2Ts.h"
#include "mediaserver/common/tests/FakeHttpRequest.h"
#include "mediaserver/vod/ZOVVODChannel.h"
#include "mediaserver/vod/tests/HlsTestSupport.h"

namespace {

using hlstest::SourceSample;

struct Reply {
    int status = 200;
    std::string body;
    std::string contentType;
    std::string contentLength;  // as announced, for a streamed body
    bool aborted = false;       // the body could not be made whole
};

// Asks the channel for path, as the server would.
Reply ask(ZOVVODChannel& channel, const std::string& path) {
    auto request = std::make_shared<FakeHttpRequest>(Network::IHttpRequest::GET, path);
    answer(*request, [&](const ZOVRoute& route) {
        return channel.requestContent(*request, route.vod, route.contentType);
    });
    Reply reply;
    reply.status = request->responseCode;
    reply.body = request->responseBody;
    reply.contentType = request->header("Content-Type");
    reply.contentLength = request->header("Content-Length");
    reply.aborted = request->aborted;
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
        mCuts = hlstest::expectedCuts(mSource, hlstest::movieEndUs(mPath));
        mChannel = std::make_unique<ZOVVODChannel>(
            "id", [this] { return new hlstest::CountingDemuxer(&mSeeks); });
        ASSERT_TRUE(mChannel->setUri(mPath));
    }

    int segmentCount() const { return static_cast<int>(mCuts.size()); }

    // The segment's bytes, after checking them against the source: the samples between its
    // cuts, the first video access unit a key frame.
    std::string expectSegment(int index) {
        const Reply reply = ask(*mChannel, segmentPath(index));
        EXPECT_EQ(reply.status, 200) << "segment " << index;
        EXPECT_EQ(reply.contentType, "video/MP2T");
        const auto expected = hlstest::segmentSamples(mSource, mCuts, static_cast<size_t>(index));
        EXPECT_EQ(hlstest::compareSegment(reply.body, expected), "") << "segment " << index;
        EXPECT_TRUE(hlstest::startsWithIdr(reply.body)) << "segment " << index;
        return reply.body;
    }

    // The playlist the cuts call for: each segment's duration to the millisecond.
    std::string expectedPlaylist() const {
        const int64_t end = hlstest::movieEndUs(mPath);
        std::string text;
        int64_t longest = 0;
        for (size_t i = 0; i < mCuts.size(); ++i) {
            const int64_t ms = ((i + 1 < mCuts.size() ? mCuts[i + 1] : end) - mCuts[i] + 500) / 1000;
            longest = std::max(longest, ms);
            char line[64];
            std::snprintf(line, sizeof(line), "#EXTINF:%lld.%03lld,\n%zu.ts\n",
                          static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000), i);
            text += line;
        }
        return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" +
               std::to_string(std::max<int64_t>((longest + 500) / 1000, 1)) +
               "\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n" +
               (mSource.hasVideo ? "#EXT-X-INDEPENDENT-SEGMENTS\n" : "") + text +
               "#EXT-X-ENDLIST\n";
    }

    std::string mPath;
    hlstest::SourceSamples mSource;
    std::vector<int64_t> mCuts;
    int mSeeks = 0;
    std::unique_ptr<ZOVVODChannel> mChannel;
};

class EveryPlayableFixture : public ChannelOnFile,
                             public ::testing::WithParamInterface<const char*> {};

// Fetched in order, every segment holds exactly the source samples between its cuts and
// starts on a key frame, together they cover every sample once, and the playlist lists each
// with its duration. Fetched again backwards, each segment has the same bytes (samples of
// both tracks at one time, common once edit lists move a track, keep their order).
TEST_P(EveryPlayableFixture, SegmentsBetweenKeyFrameCutsCarryEverySampleOnce) {
    open(GetParam());
    EXPECT_EQ(ask(*mChannel, "/media/vod/id/playlist.m3u8").body, expectedPlaylist());
    size_t carried = 0;
    const int count = segmentCount();
    std::vector<std::string> first;
    for (int i = 0; i < count; ++i) {
        first.push_back(expectSegment(i));
        carried += hlstest::segmentSamples(mSource, mCuts, static_cast<size_t>(i)).size();
    }
    EXPECT_EQ(carried, mSource.size());
    EXPECT_EQ(ask(*mChannel, segmentPath(count)).status, 404);
    for (int i = count - 1; i >= 0; --i) {
        EXPECT_EQ(ask(*mChannel, segmentPath(i)).body, first[static_cast<size_t>(i)])
            << "segment " << i;
    }
}

// How each shape of key frames is cut: the durations the playlist announces, written down by
// hand from the key-frame times the fixture script forces (and, for the files with sound, the
// 23.22 ms by which the video moves behind the AAC priming that the edit lists skip).
TEST_F(ChannelOnFile, KeyFrameShapesAgainstCutPointsAndDurations) {
    const struct {
        const char* file;
        std::vector<std::string> durations;
    } cases[] = {
        {"keys_2s.mp4", {"6.000", "6.000", "6.000", "6.000", "6.000"}},
        {"keys_7s.mp4", {"7.000", "7.000", "7.000", "7.000", "2.000"}},
        {"keys_12s.mp4", {"12.000", "12.000", "12.000", "4.000"}},
        {"keys_forced.mp4", {"9.960", "9.240", "5.320", "5.480"}},
        {"all_intra.mp4", {"6.000", "6.000", "1.000"}},
        {"long.mp4", {"6.000", "6.000", "6.000", "6.000", "6.000", "2.520"}},  // B-frames
        {"long_fragmented.mp4", {"6.000", "6.000", "6.000", "6.000", "6.000", "2.580"}},
        {"clock_7s.mp4",
         {"7.023", "7.000", "7.000", "7.000", "7.000", "7.000", "7.000", "7.000", "3.977"}},
        {"audio_only_60s.mp4",
         {"6.000", "6.000", "6.000", "6.000", "6.000", "6.000", "6.000", "6.000", "6.000",
          "6.000"}},
        {"video_only.mp4", {"3.000"}},  // shorter than one segment
        {"short.mp4", {"0.600"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        open(c.file);
        const std::string playlist = ask(*mChannel, "/media/vod/id/playlist.m3u8").body;
        EXPECT_EQ(playlist, expectedPlaylist());
        std::string listed;
        for (size_t i = 0; i < c.durations.size(); ++i) {
            listed += "#EXTINF:" + c.durations[i] + ",\n" + std::to_string(i) + ".ts\n";
        }
        EXPECT_NE(playlist.find(listed + "#EXT-X-ENDLIST\n"), std::string::npos) << playlist;
        ASSERT_EQ(segmentCount(), static_cast<int>(c.durations.size()));
        for (int i = 0; i < segmentCount(); ++i) {
            expectSegment(i);
        }
    }
}

// A segment's reply announces its length before any of its bytes are made, and sends exactly
// that many: the length the writer's packet plan gives for the payloads it carries. (The
// payload sizes are read back from the segment's PES packets: an ADTS frame as it is, an
// access unit less the 6-byte delimiter the writer puts before it.)
TEST_P(EveryPlayableFixture, TheAnnouncedLengthIsTheLengthSent) {
    open(GetParam());
    for (int i = 0; i < segmentCount(); ++i) {
        const Reply reply = ask(*mChannel, segmentPath(i));
        ASSERT_EQ(reply.status, 200) << "segment " << i;
        EXPECT_FALSE(reply.aborted);
        EXPECT_EQ(reply.contentLength, std::to_string(reply.body.size())) << "segment " << i;
        const tscheck::Report report = tscheck::checkTs(
            reinterpret_cast<const uint8_t*>(reply.body.data()), reply.body.size());
        ASSERT_TRUE(report.ok()) << report.text();
        AP4_Mpeg2TsSegmentSize size;
        for (const tscheck::Pes& pes : report.pes) {
            if (pes.pid == AP4_MPEG2_TS_DEFAULT_PID_AUDIO) {
                size.AddAudioSample(pes.payload.size());
            } else if (pes.pid == AP4_MPEG2_TS_DEFAULT_PID_VIDEO) {
                ASSERT_GE(pes.payload.size(), 6u);
                size.AddVideoSample(pes.payload.size() - 6);
            }
        }
        EXPECT_EQ(size.GetBytes(), reply.body.size()) << "segment " << i;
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
    EXPECT_EQ(log.count("Segment 0 of \"" + mPath + "\" is shorter than its window: "), 1u);
    EXPECT_EQ(log.count("their bytes lie past the end of the file"), 1u);
    EXPECT_EQ(log.count("shorter than its window"), 1u);
}

// A fixture's bytes.
std::string fixtureBytes(const std::string& fixture) {
    std::ifstream in(hlstest::fixture(fixture), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes bytes to a file of this process's own under /tmp, named after name; its path.
std::string writeCopy(const std::string& bytes, const std::string& name) {
    const std::string path =
        "/tmp/zov-patched-" + std::to_string(static_cast<long>(getpid())) + "-" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// A copy of a fixture with its bytes patched: the first `from` after `after` becomes `to`.
std::string patchedCopy(const std::string& fixture, const std::string& after,
                        const std::string& from, const std::string& to) {
    std::string bytes = fixtureBytes(fixture);
    const size_t box = bytes.find(after);
    const size_t at = box == std::string::npos ? box : bytes.find(from, box);
    if (at == std::string::npos) {
        return std::string();
    }
    bytes.replace(at, from.size(), to);
    return writeCopy(bytes, fixture);
}

// An audio file whose movie box claims 2^32 - 1 seconds (four bytes changed): the channel
// cuts it into no more segments than its audio has samples instead of allocating for a
// hundred million, and still serves what the file holds.
TEST(ChannelTracks, AClaimedEndlessMovieWithoutVideoIsCutByItsSamples) {
    std::string bytes = fixtureBytes("audio_only.mp4");
    const size_t box = bytes.find("mvhd");
    ASSERT_NE(box, std::string::npos);
    ASSERT_EQ(bytes[box + 4], 0) << "a version 0 movie header";
    // version and flags, creation and modification times, then time scale and duration.
    bytes.replace(box + 16, 8, std::string("\x00\x00\x00\x01\xFF\xFF\xFF\xFF", 8));
    const std::string path = writeCopy(bytes, "endless.mp4");

    const size_t samples = hlstest::probeSource(hlstest::fixture("audio_only.mp4")).size();
    ZOVVODChannel channel("id");
    ASSERT_TRUE(channel.setUri(path));
    const Reply playlist = ask(channel, "/media/vod/id/playlist.m3u8");
    const size_t listed = hlstest::listedSegments(playlist.body);
    EXPECT_GT(listed, 1u);
    EXPECT_LE(listed, samples);
    EXPECT_EQ(ask(channel, "/media/vod/id/0.ts").status, 200);
    std::remove(path.c_str());
}

// A streamed track that cannot be prepared is said once, when the channel opens the file;
// the film then plays without it.
TEST(ChannelTracks, ATrackThatCannotBePreparedIsSaidOncePerChannel) {
    const struct {
        const char* fixture;
        std::string after, from, to;  // the patch
        const char* said;
    } cases[] = {
        // The decoder configuration names an object type no codec has (0xFE, "no audio
        // capability required") instead of MPEG-4 Audio.
        {"nobframes.mp4", "esds", std::string("\x40\x15", 2), std::string("\xFE\x15", 2),
         ": track 2 (audio, unknown) does not play: "},
        // No avcC: the H.264 samples cannot be framed.
        {"nobframes.mp4", "avc1", "avcC", "avcX", " plays without picture: "},
    };
    for (const auto& c : cases) {
        const std::string path = patchedCopy(c.fixture, c.after, c.from, c.to);
        ASSERT_FALSE(path.empty()) << c.said;
        testsupport::LogCapture log;
        {
            ZOVVODChannel channel("id");
            ASSERT_TRUE(channel.setUri(path)) << c.said;
            (void)ask(channel, "/media/vod/id/playlist.m3u8");
            (void)ask(channel, "/media/vod/id/0.ts");
            (void)ask(channel, "/media/vod/id/1.ts");
        }
        EXPECT_EQ(log.count("\"" + path + "\"" + c.said), 1u) << c.said;
        EXPECT_EQ(log.count("plays without") + log.count("does not play"), 1u) << c.said;
        std::remove(path.c_str());
    }
    // A file whose tracks both play says nothing.
    testsupport::LogCapture log;
    ZOVVODChannel channel("id");
    ASSERT_TRUE(channel.setUri(hlstest::fixture("nobframes.mp4")));
    EXPECT_EQ(log.count("plays without") + log.count("does not play"), 0u);
}

TEST_F(ChannelOnFile, RepeatJumpForwardAndBackGiveTheSameBytes) {
    open("long.mp4");
    ASSERT_EQ(segmentCount(), 6);
    const std::string zero = expectSegment(0);
    const std::string one = expectSegment(1);
    EXPECT_EQ(expectSegment(1), one);  // a repeat
    const std::string four = expectSegment(4);  // forward
    EXPECT_EQ(expectSegment(0), zero);  // back
    EXPECT_EQ(expectSegment(1), one);
    EXPECT_EQ(expectSegment(4), four);
}

// The audio track ends before the last segment starts: seeking there must still move the
// video track, or a repeat of the last segment finds nothing.
TEST_F(ChannelOnFile, TrackEndingEarlyDoesNotStopTheOtherTracksSeek) {
    open("audio_ends_early.mp4");
    const int last = segmentCount() - 1;
    ASSERT_EQ(last, 5);
    expectSegment(last);
    expectSegment(last);
    expectSegment(1);
    expectSegment(last);
}

// The last AAC frames of a 10 s file (and, moved by the edit lists, more of them) lie past
// its end: the last segment carries them too.
TEST_F(ChannelOnFile, LastSegmentCarriesTheSamplesPastTheMoviesEnd) {
    open("ten_seconds.mp4");
    ASSERT_EQ(segmentCount(), 2);
    const hlstest::SourceSamples last = hlstest::segmentSamples(mSource, mCuts, 1);
    ASSERT_FALSE(last.empty());
    EXPECT_GE(last.back().dtsUs, hlstest::movieEndUs(mPath));
    expectSegment(1);
    EXPECT_EQ(ask(*mChannel, segmentPath(2)).status, 404);
}

// Names past either end, or of nothing a channel serves, are not found; a segment name that
// does not start with a number a long holds is refused with the 500 page and one log line.
TEST_F(ChannelOnFile, NotFoundAndBadNames) {
    open("long.mp4");
    testsupport::LogCapture log;
    // name -> status
    const std::pair<std::string, int> cases[] = {
        {"100.ts", 404},
        {"-1.ts", 404},
        {"99999999999999999.ts", 404},
        {"readme.txt", 404},
        {" +1.ts", 200},
        {"2junk.ts", 200},
        {"abc.ts", 500},
        {".ts", 500},
        {"99999999999999999999.ts", 500},
        {"x.ts/", 500},
    };
    size_t refused = 0;
    for (const auto& [name, status] : cases) {
        EXPECT_EQ(ask(*mChannel, "/media/vod/id/" + name).status, status) << name;
        refused += status == 500 ? 1 : 0;
        EXPECT_EQ(log.count("Refused the segment name"), refused) << name;
    }
    EXPECT_EQ(log.count("Refused the segment name \"abc.ts\" of channel id: it does not start "
                        "with a number"),
              1u);
    expectSegment(0);  // still serving
}

TEST_F(ChannelOnFile, PlaylistUnderAnyM3u8Name) {
    open("long.mp4");
    for (const char* name : {"playlist.m3u8", "index.m3u8"}) {
        const Reply reply = ask(*mChannel, std::string("/media/vod/id/") + name);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.contentType, "application/x-mpegURL");
        EXPECT_EQ(reply.body, expectedPlaylist());
    }
}

TEST_F(ChannelOnFile, ShortFileStillHasOneSegment) {
    open("short.mp4");
    const Reply reply = ask(*mChannel, "/media/vod/id/playlist.m3u8");
    EXPECT_NE(reply.body.find("#EXT-X-TARGETDURATION:1\n"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("#EXTINF:0.600,\n0.ts\n#EXT-X-ENDLIST"), std::string::npos)
        << reply.body;
}

// The playlist's address, then the turn of the picture played and the tracks left out, as the
// page needs them: a plain file answers as it always has.
TEST(ChannelPlaybackUri, TurnAndTracksLeftOut) {
    const std::string list =
        "{\"data\":[{\"protocol\":\"hls\",\"uri\":"
        "\"http://127.0.0.1:8064/media/vod/id/playlist.m3u8\"}]";
    const struct {
        const char* file;
        std::string json;
    } cases[] = {
        {"bframes.mp4", list + "}"},
        {"portrait.mp4", list + ",\"rotation\":90}"},
        {"fmt_iphone_hevc.mov", list + ",\"rotation\":90}"},
        {"fmt_alac.mov", list +
                             ",\"notplayed\":[{\"tracknumber\":2,\"type\":\"audio\","
                             "\"codec\":\"alac\",\"reason\":\"its ALAC audio is not supported\"}]}"},
    };
    for (const auto& c : cases) {
        ZOVVODChannel channel("id");
        ASSERT_TRUE(channel.setUri(hlstest::fixture(c.file))) << c.file;
        ZOVPlaylists playlists;
        ASSERT_TRUE(channel.getPlaybackUri("127.0.0.1:8064", playlists)) << c.file;
        const DataBuffer json = playlists.toJSON();
        EXPECT_EQ(std::string(json.data(), json.size()), c.json) << c.file;
    }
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
