// The times a channel streams follow the file's edit lists: sound and picture keep the
// placement the file gives them, checked against ffprobe's own edit-list handling; a file's
// program declares only the streams it has.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/http/http_exceptions.h"
#include "core/mpegts/tests/TsChecker.h"
#include "mediaserver/common/tests/FakeHttpRequest.h"
#include "mediaserver/vod/ZOVVODChannel.h"
#include "mediaserver/vod/tests/HlsTestSupport.h"

namespace {

// Segment index of a channel's file, or an empty string once the channel answers 404.
std::string segment(ZOVVODChannel& channel, int index) {
    auto request = std::make_shared<FakeHttpRequest>(
        Network::IHttpRequest::GET, "/media/vod/id/" + std::to_string(index) + ".ts");
    answer(*request, [&](const ZOVRoute& route) {
        return channel.requestContent(*request, route.vod, route.contentType);
    });
    return request->responseCode == 200 ? request->responseBody : std::string();
}

tscheck::Report parse(const std::string& segment) {
    return tscheck::checkTs(reinterpret_cast<const uint8_t*>(segment.data()), segment.size());
}

class EditListShapes : public ::testing::TestWithParam<hlstest::TwoTrackFixture> {
protected:
    void SetUp() override {
        mPath = hlstest::fixture(GetParam().name);
        std::tie(mAudio, mVideo) = hlstest::streamedStreams(mPath);
        ASSERT_GE(mAudio, 0);
        ASSERT_GE(mVideo, 0);
        mChannel = std::make_unique<ZOVVODChannel>("id");
        ASSERT_TRUE(mChannel->setUri(mPath));
    }

    // ffprobe's presentation times of the stream, with its edit-list handling on for the
    // tracks whose edit lists the server applies.
    std::vector<int64_t> reference(bool audio) const {
        const bool raw = audio ? GetParam().audioRaw : GetParam().videoRaw;
        return hlstest::probePts90k(mPath, audio ? mAudio : mVideo, !raw);
    }

    std::string mPath;
    int mAudio = -1;
    int mVideo = -1;
    std::unique_ptr<ZOVVODChannel> mChannel;
};

// Segment 0's first audio PTS minus its first video PTS is the difference of the first
// packets' times that ffprobe presents: the offset the file asks for between the tracks.
TEST_P(EditListShapes, FirstAudioMinusFirstVideoAsFfprobePresentsThem) {
    const tscheck::Report report = parse(segment(*mChannel, 0));
    ASSERT_TRUE(report.ok()) << report.text();
    const auto audio = report.pesOn(0x101);
    const auto video = report.pesOn(0x102);
    ASSERT_FALSE(audio.empty());
    ASSERT_FALSE(video.empty());
    const std::vector<int64_t> audioRef = reference(true);
    const std::vector<int64_t> videoRef = reference(false);
    ASSERT_FALSE(audioRef.empty());
    ASSERT_FALSE(videoRef.empty());
    const int64_t ours =
        static_cast<int64_t>(audio.front()->pts) - static_cast<int64_t>(video.front()->pts);
    EXPECT_LE(std::llabs(ours - (audioRef.front() - videoRef.front())), 1)
        << "ours " << ours << ", ffprobe " << audioRef.front() - videoRef.front();
    // Nothing starts below zero, and the earlier track starts at zero.
    EXPECT_EQ(std::min(audio.front()->pts, video.front()->dts), 0u);
}

// Every sample of every segment, fetched in order, sits where ffprobe presents it, all
// tracks moved by one constant (the lead that keeps times from going negative): ±1 tick.
TEST_P(EditListShapes, EverySampleAsFfprobePresentsItMovedByOneConstant) {
    std::vector<uint64_t> audio;
    std::vector<uint64_t> video;
    for (int index = 0;; ++index) {
        const std::string body = segment(*mChannel, index);
        if (body.empty()) {
            break;
        }
        const tscheck::Report report = parse(body);
        ASSERT_TRUE(report.ok()) << index << ": " << report.text();
        for (const tscheck::Pes& pes : report.pes) {
            (pes.pid == 0x101 ? audio : video).push_back(pes.pts);
        }
    }
    const std::vector<int64_t> audioRef = reference(true);
    const std::vector<int64_t> videoRef = reference(false);
    ASSERT_EQ(audio.size(), audioRef.size());
    ASSERT_EQ(video.size(), videoRef.size());
    const int64_t lead = static_cast<int64_t>(video.front()) - videoRef.front();
    EXPECT_GE(lead, -1);
    for (size_t i = 0; i < audio.size(); ++i) {
        EXPECT_LE(std::llabs(static_cast<int64_t>(audio[i]) - audioRef[i] - lead), 1)
            << "audio sample " << i;
    }
    for (size_t i = 0; i < video.size(); ++i) {
        EXPECT_LE(std::llabs(static_cast<int64_t>(video[i]) - videoRef[i] - lead), 1)
            << "video sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EditListShapes, ::testing::ValuesIn(hlstest::kTwoTrackFixtures),
                         [](const ::testing::TestParamInfo<hlstest::TwoTrackFixture>& info) {
                             return hlstest::fixtureLabel(info.param.name);
                         });

// A file with one streamed track gets a program of that one stream, which carries the PCR;
// a file with both keeps both, audio first, the PCR on video.
TEST(ProgramTable, DeclaresOnlyTheStreamsTheFileHas) {
    struct Case {
        const char* name;
        std::map<uint16_t, uint8_t> streams;
        int pcrPid;
    } cases[] = {
        {"audio_only.mp4", {{0x101, 0x0F}}, 0x101},
        {"video_only.mp4", {{0x102, 0x1B}}, 0x102},
        {"bframes.mp4", {{0x101, 0x0F}, {0x102, 0x1B}}, 0x102},
    };
    for (const Case& c : cases) {
        ZOVVODChannel channel("id");
        ASSERT_TRUE(channel.setUri(hlstest::fixture(c.name))) << c.name;
        const std::string body = segment(channel, 0);
        const tscheck::Report report = parse(body);
        EXPECT_TRUE(report.ok()) << c.name << ": " << report.text();
        EXPECT_EQ(report.streamTypes, c.streams) << c.name;
        EXPECT_EQ(report.pcrPid, c.pcrPid) << c.name;
        for (const auto& [pid, info] : report.pids) {
            EXPECT_TRUE(pid < 0x101 || c.streams.count(pid) != 0)
                << c.name << ": packets on undeclared PID " << pid;
        }
    }
}

}  // namespace
