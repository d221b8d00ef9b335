// Every frame of every track of the ffmpeg-made fixtures against ffprobe's packets: count,
// presentation time, size, the bytes themselves (MD5), key flag, durations the file gives;
// decoding times that never exceed presentation times and grow in decoding order (and equal
// ffprobe's own where it rebuilds them the same way); the key frames keyFrameTimes() lists.

#include <gtest/gtest.h>

#include "core/matroska/tests/MatroskaTestSupport.h"

using namespace matroska;
using mkvtest::Packet;

namespace {

constexpr int64_t kMs = 1000000;

struct Fixture {
    const char* name;
    const char* docType;
    // ffprobe rebuilds decoding times with a fixed reorder depth; for closed groups of
    // pictures of one shape throughout, ours are the same.
    bool dtsLikeFfprobe;
};

const Fixture kFixtures[] = {
    {"mkv_h264_aac.mkv", "matroska", true},
    {"mkv_bframes_ac3_srt.mkv", "matroska", true},
    {"mkv_hevc_eac3_two_languages.mkv", "matroska", true},
    {"webm_vp9_opus.webm", "webm", true},
    {"mkv_no_cues.mkv", "matroska", true},
    {"mkv_long_gop.mkv", "matroska", true},
    {"mkv_open_gop.mkv", "matroska", false},
    {"mkv_laced_aac.mkv", "matroska", true},
    {"mkv_laced_ac3.mkv", "matroska", true},
};

// ffprobe gives a Matroska track's times in milliseconds, less the codec delay rounded to a
// millisecond: the exact time in nanoseconds it stands for.
int64_t expectedPts(int64_t probed, uint64_t codecDelay) {
    const auto delay = static_cast<int64_t>(codecDelay);
    return probed * kMs + ((delay + kMs / 2) / kMs) * kMs - delay;
}

void compareTrack(const std::string& path, const File& file, const Track& track,
                  bool dtsLikeFfprobe) {
    SCOPED_TRACE(path + " track " + std::to_string(track.number));
    const std::vector<Packet> packets = mkvtest::probePackets(path, track.number - 1);
    Result result = Result::Ok;
    const std::vector<Frame> frames = mkvtest::allFrames(file, track.number, &result);
    ASSERT_EQ(result, Result::Ok);
    ASSERT_FALSE(packets.empty());
    ASSERT_EQ(frames.size(), packets.size());
    const mkvtest::Bytes contents = mkvtest::readFile(path);
    std::vector<int64_t> keyDts;
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const Frame& frame = frames[i];
        const Packet& packet = packets[i];
        EXPECT_EQ(frame.pts, expectedPts(packet.pts, track.codecDelayNs));
        EXPECT_EQ(frame.size, packet.size);
        EXPECT_EQ(frame.key, packet.key);
        ASSERT_LE(frame.offset + frame.size, contents.size());
        EXPECT_EQ(mkvtest::md5Of(track.strippedHeader, contents.data() + frame.offset, frame.size),
                  packet.md5);
        if (track.defaultDurationNs != 0 || track.kind == Track::Kind::Subtitle) {
            EXPECT_EQ(frame.duration, packet.duration * kMs);
        }
        EXPECT_LE(frame.dts, frame.pts);
        if (i > 0) {
            EXPECT_GT(frame.dts, frames[i - 1].dts);
        }
        if (dtsLikeFfprobe && packet.dts != Packet::kNone) {
            EXPECT_EQ(frame.dts, expectedPts(packet.dts, track.codecDelayNs));
        }
        if (frame.key) {
            keyDts.push_back(frame.dts);
        }
    }
    std::vector<int64_t> keys;
    if (track.kind == Track::Kind::Video) {
        // ffmpeg's muxer cues every video key frame; the scan finds every one.
        ASSERT_EQ(file.keyFrameTimes(track.number, keys), Result::Ok);
        EXPECT_EQ(keys, keyDts);
    } else {
        EXPECT_EQ(file.keyFrameTimes(track.number, keys), Result::BadParam);
    }
}

}  // namespace

TEST(MatroskaOracle, EveryFrameAgreesWithFfprobe) {
    for (const Fixture& fixture : kFixtures) {
        const std::string path = mkvtest::fixture(fixture.name);
        Result result = Result::Ok;
        const std::unique_ptr<File> file = mkvtest::openFile(path, &result);
        ASSERT_EQ(result, Result::Ok) << fixture.name;
        EXPECT_EQ(file->docType(), fixture.docType);
        EXPECT_FALSE(file->tracks().empty());
        for (const Track& track : file->tracks()) {
            compareTrack(path, *file, track, fixture.dtsLikeFfprobe);
        }
    }
}

// The tracks' descriptions as the fixture script asked ffmpeg for them.
TEST(MatroskaOracle, DescribesTracksAsWritten) {
    struct Expected {
        const char* fixture;
        uint32_t track;
        Track::Kind kind;
        codec::Codec codec;
        const char* codecId;
        const char* language;
        const char* name;
        bool isDefault;
    };
    const Expected cases[] = {
        {"mkv_h264_aac.mkv", 1, Track::Kind::Video, codec::Codec::H264, "V_MPEG4/ISO/AVC", "und",
         "", false},
        {"mkv_h264_aac.mkv", 2, Track::Kind::Audio, codec::Codec::AAC, "A_AAC", "und", "", false},
        {"mkv_bframes_ac3_srt.mkv", 2, Track::Kind::Audio, codec::Codec::AC3, "A_AC3", "und", "",
         false},
        {"mkv_bframes_ac3_srt.mkv", 3, Track::Kind::Subtitle, codec::Codec::SubRip, "S_TEXT/UTF8",
         "eng", "", false},
        {"mkv_hevc_eac3_two_languages.mkv", 1, Track::Kind::Video, codec::Codec::HEVC,
         "V_MPEGH/ISO/HEVC", "und", "", false},
        {"mkv_hevc_eac3_two_languages.mkv", 2, Track::Kind::Audio, codec::Codec::EAC3, "A_EAC3",
         "eng", "English", true},
        {"mkv_hevc_eac3_two_languages.mkv", 3, Track::Kind::Audio, codec::Codec::EAC3, "A_EAC3",
         "fra", "Français", false},
        {"webm_vp9_opus.webm", 1, Track::Kind::Video, codec::Codec::VP9, "V_VP9", "und", "", false},
        {"webm_vp9_opus.webm", 2, Track::Kind::Audio, codec::Codec::Opus, "A_OPUS", "und", "",
         false},
    };
    for (const Expected& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " track " + std::to_string(c.track));
        const std::unique_ptr<File> file = mkvtest::openFile(mkvtest::fixture(c.fixture));
        ASSERT_TRUE(file);
        const Track* track = file->track(c.track);
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(track->number, c.track);
        EXPECT_EQ(track->trackNumber, c.track);
        EXPECT_EQ(track->kind, c.kind);
        EXPECT_EQ(track->codec, c.codec);
        EXPECT_EQ(track->codecId, c.codecId);
        EXPECT_EQ(track->language, c.language);
        EXPECT_EQ(track->name, c.name);
        EXPECT_EQ(track->isDefault, c.isDefault);
        if (c.kind == Track::Kind::Video) {
            EXPECT_EQ(track->width, 160U);
            EXPECT_EQ(track->height, 120U);
            EXPECT_EQ(track->defaultDurationNs, 40000000U);
        }
        if (c.kind == Track::Kind::Audio) {
            EXPECT_EQ(track->sampleRate, 48000);
        }
    }
    // Decoder configurations as the codecs' own records: avcC version 1, hvcC version 1,
    // AudioSpecificConfig of AAC LC at 48 kHz in stereo, the OpusHead; Opus's delays in ns.
    const std::unique_ptr<File> h264 = mkvtest::openFile(mkvtest::fixture("mkv_h264_aac.mkv"));
    ASSERT_TRUE(h264);
    ASSERT_FALSE(h264->track(1)->codecPrivate.empty());
    EXPECT_EQ(h264->track(1)->codecPrivate[0], 1);
    EXPECT_EQ(h264->track(2)->codecPrivate, (mkvtest::Bytes{0x11, 0x90, 0x56, 0xE5, 0x00}));
    EXPECT_EQ(h264->durationNs(), 3021000000);
    const std::unique_ptr<File> hevc =
        mkvtest::openFile(mkvtest::fixture("mkv_hevc_eac3_two_languages.mkv"));
    ASSERT_TRUE(hevc);
    ASSERT_FALSE(hevc->track(1)->codecPrivate.empty());
    EXPECT_EQ(hevc->track(1)->codecPrivate[0], 1);
    const std::unique_ptr<File> webm = mkvtest::openFile(mkvtest::fixture("webm_vp9_opus.webm"));
    ASSERT_TRUE(webm);
    const Track& opus = *webm->track(2);
    EXPECT_EQ(std::string(opus.codecPrivate.begin(), opus.codecPrivate.begin() + 8), "OpusHead");
    EXPECT_EQ(opus.codecDelayNs, 6500000U);
    EXPECT_EQ(opus.seekPreRollNs, 80000000U);
}

// B-frames: a key frame decodes its group's reorder depth before it is shown; open groups of
// pictures (B-frames after the key frame that are shown before it) add their lead.
TEST(MatroskaOracle, ReorderDelayFromTheFirstGroups) {
    struct Case {
        const char* fixture;
        int64_t delay;
    };
    const Case cases[] = {
        {"mkv_h264_aac.mkv", 0},                    // no B-frames
        {"mkv_bframes_ac3_srt.mkv", 2 * 40 * kMs},  // B-pyramid: two frames
        {"mkv_hevc_eac3_two_languages.mkv", 2 * 40 * kMs},
        {"webm_vp9_opus.webm", 0},
        {"mkv_no_cues.mkv", 2 * 40 * kMs},
        {"mkv_open_gop.mkv", 3 * 40 * kMs},  // two frames of reordering, one of lead
    };
    for (const Case& c : cases) {
        const std::unique_ptr<File> file = mkvtest::openFile(mkvtest::fixture(c.fixture));
        ASSERT_TRUE(file) << c.fixture;
        EXPECT_EQ(file->track(1)->reorderDelayNs, c.delay) << c.fixture;
    }
}

// A file without Cues is indexed by scanning and reads exactly as the file it was made from.
TEST(MatroskaOracle, WithoutCuesReadsLikeWithCues) {
    const std::unique_ptr<File> with =
        mkvtest::openFile(mkvtest::fixture("mkv_bframes_ac3_srt.mkv"));
    const std::unique_ptr<File> without = mkvtest::openFile(mkvtest::fixture("mkv_no_cues.mkv"));
    ASSERT_TRUE(with && without);
    EXPECT_FALSE(with->indexedByScan());
    EXPECT_TRUE(without->indexedByScan());
    for (uint32_t track = 1; track <= 3; ++track) {
        const std::vector<Frame> a = mkvtest::allFrames(*with, track);
        const std::vector<Frame> b = mkvtest::allFrames(*without, track);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].pts, b[i].pts);
            EXPECT_EQ(a[i].dts, b[i].dts);
            EXPECT_EQ(a[i].offset, b[i].offset);
        }
    }
    std::vector<int64_t> keysWith;
    std::vector<int64_t> keysWithout;
    ASSERT_EQ(with->keyFrameTimes(1, keysWith), Result::Ok);
    ASSERT_EQ(without->keyFrameTimes(1, keysWithout), Result::Ok);
    EXPECT_EQ(keysWith, keysWithout);
}

// A file cut short opens (its head is whole) and gives the frames whose bytes are there: the
// whole file's frames, up to the cut.
TEST(MatroskaOracle, TruncatedFileEndsWhereItsBytesEnd) {
    const std::string whole = mkvtest::fixture("mkv_bframes_ac3_srt.mkv");
    const std::string cut = mkvtest::fixture("mkv_truncated.mkv");
    const std::unique_ptr<File> a = mkvtest::openFile(whole);
    Result result = Result::Ok;
    const std::unique_ptr<File> b = mkvtest::openFile(cut, &result);
    ASSERT_EQ(result, Result::Ok);
    const uint64_t size = b->source().size();
    for (uint32_t track = 1; track <= 2; ++track) {
        const std::vector<Frame> all = mkvtest::allFrames(*a, track);
        const std::vector<Frame> part = mkvtest::allFrames(*b, track);
        size_t fit = 0;
        while (fit < all.size() && all[fit].offset + all[fit].size <= size) {
            ++fit;
        }
        EXPECT_EQ(part.size(), fit);
        EXPECT_GT(part.size(), 0U);
        for (size_t i = 0; i < part.size(); ++i) {
            EXPECT_EQ(part[i].pts, all[i].pts);
            EXPECT_EQ(part[i].offset, all[i].offset);
            EXPECT_EQ(part[i].size, all[i].size);
            EXPECT_EQ(part[i].key, all[i].key);
        }
    }
}
