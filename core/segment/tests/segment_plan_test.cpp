// What a segment plans to carry, from a sample source of the test's own.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/foundation/mediatype.h"
#include "core/segment/ZOVTsSegment.h"

namespace {

// An AAC-LC 44.1 kHz stereo configuration, and an H.264 one with one SPS and one PPS and
// 4-byte NAL unit lengths.
const std::vector<uint8_t> kAudioSpecificConfig = {0x12, 0x10};
const std::vector<uint8_t> kAvcRecord = {1, 66, 0, 30, 0xFF, 0xE1, 0, 4, 0x67, 66, 0, 30,
                                         1, 0, 2, 0x68, 0xCE};

// Hands out the samples it was given for each track, whatever the window; track 2 is AAC,
// track 1 H.264.
class ListedSource : public ZOVSampleSource {
public:
    explicit ListedSource(std::map<int, std::vector<ZOVSampleRef>> tracks)
        : mTracks(std::move(tracks)) {
        mAudio.number = 2;
        mAudio.type = AudioStream;
        mAudio.codec = codec::Codec::AAC;
        mAudio.objectTypeIndication = 0x40;
        mAudio.config = kAudioSpecificConfig;
        mVideo.number = 1;
        mVideo.type = VideoStream;
        mVideo.codec = codec::Codec::H264;
        mVideo.config = kAvcRecord;
    }
    ZOV_Result collect(int trackNumber, int64_t, int64_t, std::vector<ZOVSampleRef>& out,
                       size_t&) const override {
        auto found = mTracks.find(trackNumber);
        if (found == mTracks.end()) {
            return ZOV_FAILURE;
        }
        out.insert(out.end(), found->second.begin(), found->second.end());
        return ZOV_SUCCESS;
    }
    std::unique_ptr<ZOVSampleReader> newReader() const override { return nullptr; }
    const ZOVTrackFormat* format(int track) const override {
        return track == 2 ? &mAudio : track == 1 ? &mVideo : nullptr;
    }
    bool readAt(uint64_t, void*, size_t) const override { return false; }

private:
    std::map<int, std::vector<ZOVSampleRef>> mTracks;
    ZOVTrackFormat mAudio;
    ZOVTrackFormat mVideo;
};

ZOVSampleRef sample(int32_t type, uint32_t number, int64_t dts) {
    ZOVSampleRef ref;
    ref.type = type;
    ref.track = type == AudioStream ? 2 : 1;
    ref.number = number;
    ref.dts = dts;
    ref.size = 100;
    return ref;
}

std::string order(const ZOVTsProgram::Plan& plan) {
    std::string text;
    for (const ZOVSampleRef& ref : plan.samples) {
        text += (ref.type == AudioStream ? "a" : "v") + std::to_string(ref.number) + " ";
    }
    return text;
}

// Decoding order across the tracks, audio first on equal times; a track whose times run
// backwards (a fragment of a file placed before the one ahead of it) keeps its own order, so
// that no decoder is handed its frames reordered.
TEST(SegmentPlan, InterleavesByDecodingTimeAndKeepsEachTracksOrder) {
    const struct {
        const char* name;
        std::vector<ZOVSampleRef> audio;
        std::vector<ZOVSampleRef> video;
        const char* expected;
    } cases[] = {
        {"in order",
         {sample(AudioStream, 1, 0), sample(AudioStream, 2, 40)},
         {sample(VideoStream, 1, 0), sample(VideoStream, 2, 30), sample(VideoStream, 3, 60)},
         "a1 v1 v2 a2 v3 "},
        {"video runs backwards",
         {sample(AudioStream, 1, 0), sample(AudioStream, 2, 100)},
         {sample(VideoStream, 1, 50), sample(VideoStream, 2, 20), sample(VideoStream, 3, 60)},
         "a1 v1 v2 v3 a2 "},
        {"audio runs backwards",
         {sample(AudioStream, 1, 90), sample(AudioStream, 2, 10)},
         {sample(VideoStream, 1, 0), sample(VideoStream, 2, 50)},
         "v1 v2 a1 a2 "},
        {"audio only", {sample(AudioStream, 1, 5), sample(AudioStream, 2, 1)}, {}, "a1 a2 "},
    };
    for (const auto& c : cases) {
        const ListedSource source({{2, c.audio}, {1, c.video}});
        std::string audioProblem;
        std::string videoProblem;
        const auto program = ZOVTsProgram::make(source, 2, 1, audioProblem, videoProblem);
        EXPECT_EQ(audioProblem + videoProblem, "") << c.name;
        const ZOVTsProgram::Plan plan = program->plan(source, 0, 1000);
        EXPECT_EQ(order(plan), c.expected) << c.name;
        EXPECT_EQ(plan.leftOut, 0U) << c.name;
    }
}

}  // namespace
