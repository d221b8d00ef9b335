// The whole server on loopback, played by real HLS clients: ffmpeg's HLS demuxer, GStreamer's
// playbin and hls.js in headless Chromium. Every client must reach the end without an error.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/foundation/databuffer.h"
#include "mediaserver/server/tests/ServerFixture.h"
#include "mediaserver/vod/tests/HlsTestSupport.h"

namespace {

using Outcome = hlstest::CommandResult;

// The command's exit code and everything it printed, standard error included.
Outcome run(const std::string& command) {
    return hlstest::runCommand(command + " 2>&1");
}

std::string sourceDir() {
#ifdef ZOV_TEST_SOURCE_DIR
    return ZOV_TEST_SOURCE_DIR;
#else
    const char* dir = std::getenv("ZOV_SOURCE_DIR");
    return dir != nullptr ? dir : ".";
#endif
}

class HlsPlayers : public ZovTest::MediaServerFixture {
protected:
    void configure(ZOVMediaServer& server) override {
        server.setSharedFolders(ZovTest::sharing({hlstest::fixture("")}));
    }

    // Posts the file to getMediaInfo and returns the playlist URI from the reply.
    std::string playlistFor(const std::string& name) {
        const std::string body = "{\"path\":\"" + hlstest::fixture(name) + "\"}";
        const ZovTest::CurlResult result = post("/media/getMediaInfo", body);
        EXPECT_EQ(result.reply.status, 200);
        const std::string& json = result.reply.body;
        const std::string key = "\"uri\":\"";
        const size_t start = json.find(key);
        if (start == std::string::npos) {
            ADD_FAILURE() << "no URI in " << json;
            return std::string();
        }
        const size_t end = json.find('"', start + key.size());
        return json.substr(start + key.size(), end - start - key.size());
    }

    // Packets of the audio and the video stream that ffprobe reads through the playlist.
    // ffprobe lists a stream once per program and once on its own: keep one per index.
    static std::pair<size_t, size_t> countPlayed(const std::string& uri) {
        const Outcome probe =
            run("ffprobe -v error -count_packets -show_entries "
                "stream=index,codec_type,nb_read_packets -of csv=p=0 '" +
                uri + "'");
        std::map<int, std::pair<std::string, unsigned long>> streams;
        std::istringstream lines(probe.output);
        std::string line;
        while (std::getline(lines, line)) {
            int index = -1;
            char type[16] = {};
            unsigned long n = 0;
            if (std::sscanf(line.c_str(), "%d,%15[^,],%lu", &index, type, &n) == 3) {
                streams[index] = {type, n};
            }
        }
        size_t audio = 0;
        size_t video = 0;
        for (const auto& entry : streams) {
            if (entry.second.first == "audio") {
                audio += entry.second.second;
            } else if (entry.second.first == "video") {
                video += entry.second.second;
            }
        }
        return {audio, video};
    }
};

class EveryFixtureWithPlayers : public HlsPlayers,
                                public ::testing::WithParamInterface<const char*> {};

TEST_P(EveryFixtureWithPlayers, FfmpegAndGStreamerPlayToTheEnd) {
    const std::string uri = playlistFor(GetParam());
    ASSERT_FALSE(uri.empty());

    // Not even a warning while reading the whole playlist.
    const Outcome ffmpeg = run("ffmpeg -nostdin -v warning -i '" + uri + "' -c copy -f null -");
    EXPECT_EQ(ffmpeg.exitCode, 0) << ffmpeg.output;
    EXPECT_EQ(ffmpeg.output, "");

    // Every segment decodes on its own from its first byte: it starts on a key frame with its
    // parameter sets, as a player starting or seeking there needs.
    const std::string base = uri.substr(0, uri.rfind('/') + 1);
    std::istringstream playlist(ZovTest::curl({uri}).reply.body);
    std::string line;
    int segments = 0;
    while (std::getline(playlist, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        ++segments;
        const Outcome alone =
            run("ffmpeg -nostdin -v error -i '" + base + line + "' -f null -");
        EXPECT_EQ(alone.exitCode, 0) << line << ": " << alone.output;
        EXPECT_EQ(alone.output, "") << line;
    }
    EXPECT_GT(segments, 0);

    size_t audio = 0;
    size_t video = 0;
    for (const hlstest::SourceSample& s : hlstest::probeSource(hlstest::fixture(GetParam()))) {
        (s.audio ? audio : video) += 1;
    }
    const auto played = countPlayed(uri);
    EXPECT_EQ(played.first, audio);
    EXPECT_EQ(played.second, video);

    const std::string gstCommand = "timeout 120 gst-launch-1.0 -q playbin uri='" + uri +
                                   "' video-sink='fakesink sync=false'"
                                   " audio-sink='fakesink sync=false'";
    Outcome gst = run(gstCommand);
    if (gst.exitCode == 124) {
        // playbin has been seen to stall once, on the file whose audio ends before its
        // video, under a parallel sanitizer load: every segment fetched and answered, then
        // no end of stream and no error. A second run tells a player stall from a fault of
        // ours, which would repeat.
        std::printf("gst-launch timed out on %s; running it once more\n", GetParam());
        gst = run(gstCommand);
    }
    EXPECT_EQ(gst.exitCode, 0) << gst.output;
    EXPECT_EQ(gst.output.find("ERROR"), std::string::npos) << gst.output;
}

// ffmpeg's HLS reader finds packets for every stream the program declares (a declared stream
// without any makes it warn "Could not find codec parameters"), and for a file with both
// tracks it sees the first audio and video packets as far apart as ffprobe presents them in
// the source file (within 1 ms).
TEST_P(EveryFixtureWithPlayers, FfmpegFindsEveryDeclaredStreamAndTheSourcesAvOffset) {
    const std::string uri = playlistFor(GetParam());
    ASSERT_FALSE(uri.empty());
    const Outcome probe =
        run("ffprobe -v warning -show_entries packet=codec_type,pts -of csv '" + uri + "'");
    EXPECT_EQ(probe.exitCode, 0) << probe.output;
    std::istringstream lines(probe.output);
    std::string line;
    int warnings = 0;
    long long firstAudio = -1;
    long long firstVideo = -1;
    while (std::getline(lines, line)) {
        warnings += line.find("Could not find codec parameters") != std::string::npos ? 1 : 0;
        char type[16] = {};
        long long pts = 0;
        if (std::sscanf(line.c_str(), "packet,%15[^,],%lld", type, &pts) == 2) {
            long long& first = std::string(type) == "audio" ? firstAudio : firstVideo;
            first = first < 0 ? pts : first;
        }
    }
    EXPECT_EQ(warnings, 0) << probe.output;

    const auto shape = std::find_if(
        hlstest::kTwoTrackFixtures.begin(), hlstest::kTwoTrackFixtures.end(),
        [&](const hlstest::TwoTrackFixture& f) { return std::string(f.name) == GetParam(); });
    if (shape == hlstest::kTwoTrackFixtures.end()) {
        return;
    }
    const std::string path = hlstest::fixture(GetParam());
    const auto [audio, video] = hlstest::streamedStreams(path);
    const auto audioRef = hlstest::probePts90k(path, audio, !shape->audioRaw);
    const auto videoRef = hlstest::probePts90k(path, video, !shape->videoRaw);
    ASSERT_FALSE(audioRef.empty() || videoRef.empty());
    ASSERT_GE(firstAudio, 0);
    ASSERT_GE(firstVideo, 0);
    const long long played = firstAudio - firstVideo;
    const long long source = audioRef.front() - videoRef.front();
    EXPECT_LE(std::llabs(played - source), 90) << "played " << played << ", source " << source;
}

// GStreamer's playbin on a real clock (a synchronising audio sink) plays a 60 s audio-only
// file to its end within 70 s: the clock the program table names exists.
TEST_F(HlsPlayers, PlaybinOnARealClockPlaysAudioOnlyToTheEnd) {
    const std::string uri = playlistFor("audio_only_60s.mp4");
    ASSERT_FALSE(uri.empty());
    const Outcome gst = run("timeout 70 gst-launch-1.0 -q playbin uri='" + uri +
                            "' video-sink=fakesink audio-sink='fakesink sync=true'");
    EXPECT_EQ(gst.exitCode, 0) << gst.output;
    EXPECT_EQ(gst.output.find("ERROR"), std::string::npos) << gst.output;
}

class EveryRenditionFixtureWithPlayers : public HlsPlayers,
                                         public ::testing::WithParamInterface<const char*> {};

// Films offered as renditions under a multivariant playlist (HEVC, AV1 and VP9 in
// fragmented MP4, several AAC tracks, QuickTime files): ffmpeg reads every frame and every
// AAC frame the file has without a warning, and GStreamer's playbin plays them to the end.
TEST_P(EveryRenditionFixtureWithPlayers, FfmpegReadsEveryFrameAndGStreamerPlaysToTheEnd) {
    const std::string uri = playlistFor(GetParam());
    ASSERT_FALSE(uri.empty());
    const Outcome ffmpeg = run("ffmpeg -nostdin -v warning -i '" + uri + "' -c copy -f null -");
    EXPECT_EQ(ffmpeg.exitCode, 0) << ffmpeg.output;
    EXPECT_EQ(ffmpeg.output, "");
    EXPECT_EQ(countPlayed(uri), countPlayed(hlstest::fixture(GetParam())));

    const Outcome gst = run("timeout 120 gst-launch-1.0 -q playbin uri='" + uri +
                            "' video-sink='fakesink sync=false' audio-sink='fakesink sync=false'");
    EXPECT_EQ(gst.exitCode, 0) << gst.output;
    EXPECT_EQ(gst.output.find("ERROR"), std::string::npos) << gst.output;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EveryRenditionFixtureWithPlayers,
                         ::testing::Values("hevc.mp4", "hevc_long.mp4", "fmt_hev1.mp4",
                                           "fmt_iphone_hevc.mov", "vp9_long.mp4", "fmt_av1.mp4",
                                           "fmt_two_languages.mp4", "fmt_h264_aac.mov",
                                           "portrait.mp4"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return hlstest::fixtureLabel(info.param);
                         });

INSTANTIATE_TEST_SUITE_P(Fixtures, EveryFixtureWithPlayers,
                         ::testing::ValuesIn(hlstest::kPlayableFixtures),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return hlstest::fixtureLabel(info.param);
                         });

TEST_F(HlsPlayers, HlsJsInChromiumPlaysPastASegmentBoundaryAndAfterASeek) {
    const std::string uri = playlistFor("long.mp4");
    ASSERT_FALSE(uri.empty());
    const Outcome browser = run("timeout 150 node '" + sourceDir() +
                                "/mediaserver/server/tests/players/play-hlsjs.mjs' '" + uri + "' 20");
    EXPECT_EQ(browser.exitCode, 0) << browser.output;
}

// Ten seeks into a file with a key frame every 7 s, through hls.js and through Chromium's own
// HLS: each shows the picture of its position (the test picture carries its frame number) and
// plays on without a stall.
TEST_F(HlsPlayers, SeeksInChromiumShowThePictureAtTheirPosition) {
    const std::string uri = playlistFor("clock_7s.mp4");
    ASSERT_FALSE(uri.empty());
    for (const char* mode : {"hlsjs", "native"}) {
        const Outcome browser =
            run("timeout 400 node '" + sourceDir() + "/mediaserver/server/tests/players/seek-clock.mjs' '" +
                uri + "' " + mode + " 25 3.5 50.2 13.9 27.1 7.0 41.3 21.0 55.5 33.3 0.6");
        EXPECT_EQ(browser.exitCode, 0) << mode << ": " << browser.output;
    }
}

// Players built on ffmpeg's HLS reader seek with `-ss`: the reader places each segment by the
// time of the first packet it read from the stream and drops packets up to the key frame that
// starts the segment a seek falls in; a stream whose first packet handed on is an audio frame
// timed after that key frame (a video PES packet without a length is handed on only once the
// next one begins) made it drop the key frame and land the seek up to a GOP late. Each
// position of the table is a frame time of its file (25 fps), some on a key frame, most
// between two (long.mp4 has B-frames and a key frame every second, clock_7s.mp4 one every 7 s):
// the frames decoded for 2 s from there are the file's own, the same run of pictures (the
// stream may end a frame early: its clock starts at the first AAC frame, the encoder's
// priming, which the file's edit list hides, so `-t` ends 23 ms sooner on it), and the sound
// as long within two frames.
TEST_F(HlsPlayers, FfmpegSeeksLandOnTheFramesTheFileGives) {
    const auto frames = [](const std::string& input, const std::string& at, const char* map) {
        const Outcome decoded = run("ffmpeg -nostdin -v error -ss " + at + " -i '" + input +
                                    "' -t 2 -map 0:" + map + " -f framecrc -");
        std::vector<std::string> crcs;
        std::istringstream lines(decoded.output);
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.empty() && line[0] != '#') {
                crcs.push_back(line.substr(line.rfind(',') + 1));
            }
        }
        return crcs;
    };
    const struct {
        const char* file;
        const char* at;
    } cases[] = {{"long.mp4", "1"},      {"long.mp4", "2.52"},     {"long.mp4", "6.2"},
                 {"long.mp4", "12.2"},   {"long.mp4", "13.04"},    {"long.mp4", "25"},
                 {"clock_7s.mp4", "1"},  {"clock_7s.mp4", "8"},    {"clock_7s.mp4", "10.28"},
                 {"clock_7s.mp4", "21"}, {"clock_7s.mp4", "44.6"}};
    for (const auto& c : cases) {
        const std::string uri = playlistFor(c.file);
        ASSERT_FALSE(uri.empty());
        const std::string label = std::string(c.file) + " -ss " + c.at;
        const std::vector<std::string> fileVideo = frames(hlstest::fixture(c.file), c.at, "v");
        const std::vector<std::string> played = frames(uri, c.at, "v");
        ASSERT_GE(fileVideo.size(), 40u) << label;
        ASSERT_FALSE(played.empty()) << label;
        EXPECT_LE(played.size(), fileVideo.size()) << label;
        EXPECT_GE(played.size() + 1, fileVideo.size()) << label;
        const size_t common = std::min(played.size(), fileVideo.size());
        EXPECT_TRUE(std::equal(played.begin(), played.begin() + common, fileVideo.begin()))
            << label << ": first frame " << played.front() << ", the file's "
            << fileVideo.front();
        const size_t fileAudio = frames(hlstest::fixture(c.file), c.at, "a").size();
        const size_t playedAudio = frames(uri, c.at, "a").size();
        EXPECT_LE(playedAudio, fileAudio + 2) << label;
        EXPECT_GE(playedAudio + 2, fileAudio) << label;
    }
}

TEST_F(HlsPlayers, FourPlayersAtOnceOnDifferentFilesAllFinish) {
    std::vector<std::future<Outcome>> players;
    for (const char* name : {"bframes.mp4", "nobframes.mp4", "long.mp4", "audio_ends_early.mp4"}) {
        const std::string uri = playlistFor(name);
        players.push_back(std::async(std::launch::async, [uri] {
            return run("ffmpeg -nostdin -v error -i '" + uri + "' -c copy -f null -");
        }));
    }
    for (auto& player : players) {
        const Outcome result = player.get();
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(result.output, "");
    }
}

TEST_F(HlsPlayers, SegmentNamesOverHttp) {
    const std::string uri = playlistFor("long.mp4");
    ASSERT_FALSE(uri.empty());
    const std::string base = uri.substr(0, uri.rfind('/') + 1);
    struct Case {
        const char* name;
        int status;
    } cases[] = {{"0.ts", 200},  {"5.ts", 200},      {"6.ts", 404},
                 {"-1.ts", 404}, {"notes.txt", 404}, {"abc.ts", 500}};
    for (const Case& c : cases) {
        const ZovTest::CurlResult result = ZovTest::curl({base + c.name});
        EXPECT_EQ(result.reply.status, c.status) << c.name;
        if (c.status == 200) {
            EXPECT_EQ(ZovTest::header(result.reply, "content-type"), "video/MP2T");
        }
    }
    // A file that cannot be played: an empty body, an empty playlist, no segments.
    const ZovTest::CurlResult missing =
        post("/media/getMediaInfo", "{\"path\":\"/nowhere/missing.mp4\"}");
    EXPECT_EQ(missing.reply.status, 200);
    EXPECT_EQ(missing.reply.body, "");
}

}  // namespace
