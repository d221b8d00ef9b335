// Sample-by-sample agreement with ffprobe (raw sample-table times: -ignore_editlist 1) on
// every playable fixture: count, decoding and presentation time, size, sync flag, and the
// NAL units of every video sample against the bytes in the file.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>

#include "core/demux/ZOVGPACMediaInfo.h"
#include "core/demux/ZOVIDemuxer.h"
#include "core/demux/ZOVTimeConversion.h"
#include "core/foundation/sample.h"
#include "core/foundation/tests/runcommand.h"
#include "core/isomedia/IsoFile.h"
#include "core/isomedia/tests/TestSupport.h"

using testsupport::fixture;
using Bytes = std::vector<uint8_t>;

namespace {

struct Packet {
    uint64_t pts = 0;
    uint64_t dts = 0;
    uint64_t size = 0;
    uint64_t pos = 0;
    bool key = false;
};

// Packets of one stream, in the order ffprobe reads them (sample order within a stream).
std::vector<Packet> probePackets(const std::string& path, unsigned streamIndex) {
    std::istringstream lines(
        zovtest::runCommand(
            "ffprobe -v error -ignore_editlist 1 -select_streams " + std::to_string(streamIndex) +
            " -show_entries packet=pts,dts,size,pos,flags -of csv=p=0 '" + path + "'")
            .output);
    std::vector<Packet> packets;
    std::string line;
    while (std::getline(lines, line)) {
        Packet p;
        char flags[8] = {};
        if (std::sscanf(line.c_str(), "%lu,%lu,%lu,%lu,%7s", &p.pts, &p.dts, &p.size, &p.pos,
                        flags) == 5) {
            p.key = flags[0] == 'K';
            packets.push_back(p);
        }
    }
    return packets;
}

std::vector<Bytes> splitAnnexB(const uint8_t* data, size_t size) {
    std::vector<Bytes> units;
    size_t i = 0;
    while (i + 4 <= size) {
        EXPECT_TRUE(data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 1);
        size_t next = i + 4;
        while (next + 4 <= size && !(data[next] == 0 && data[next + 1] == 0 &&
                                     data[next + 2] == 0 && data[next + 3] == 1)) {
            ++next;
        }
        if (next + 4 > size) {
            next = size;
        }
        units.emplace_back(data + i + 4, data + next);
        i = next;
    }
    return units;
}

std::vector<Bytes> splitLengthPrefixed(const Bytes& data) {
    std::vector<Bytes> units;
    size_t i = 0;
    while (i + 4 <= data.size()) {
        const size_t length = (size_t{data[i]} << 24) | (size_t{data[i + 1]} << 16) |
                              (size_t{data[i + 2]} << 8) | data[i + 3];
        units.emplace_back(data.begin() + static_cast<long>(i + 4),
                           data.begin() + static_cast<long>(i + 4 + length));
        i += 4 + length;
    }
    return units;
}

void compareTrack(const std::string& path, unsigned trackNumber, bool video) {
    SCOPED_TRACE(path + " track " + std::to_string(trackNumber));
    std::unique_ptr<isomedia::IsoFile> file;
    ASSERT_EQ(isomedia::IsoFile::open(path, file), isomedia::IsoResult::Ok);
    const isomedia::IsoTrack& track = *file->track(trackNumber);
    const uint32_t timescale = track.mediaTimeScale;
    const std::vector<Packet> packets = probePackets(path, trackNumber - 1);
    ASSERT_FALSE(packets.empty());
    const Bytes contents = testsupport::readFile(path);

    std::unique_ptr<ZOVIDemuxer> demuxer(ZOVIDemuxer::createInstance());
    demuxer->setUri(path);
    ASSERT_EQ(demuxer->open(), ZOV_SUCCESS);
    ASSERT_EQ(demuxer->selectTrack(static_cast<int>(trackNumber)), ZOV_SUCCESS);
    size_t count = 0;
    while (!demuxer->reachEndOfTrack(static_cast<int>(trackNumber))) {
        std::unique_ptr<Sample> sample(demuxer->readSample(static_cast<int>(trackNumber)));
        ASSERT_TRUE(sample);
        ASSERT_LT(count, packets.size());
        const Packet& p = packets[count];
        SCOPED_TRACE("sample " + std::to_string(count + 1));
        EXPECT_EQ(sample->dts(),
                  static_cast<int64_t>(ZOVTime::convertTime(p.dts, timescale, 1000000)));
        EXPECT_EQ(sample->pts(),
                  static_cast<int64_t>(ZOVTime::convertTime(p.pts, timescale, 1000000)));
        EXPECT_EQ(sample->isKey(), p.key);
        ASSERT_LE(p.pos + p.size, contents.size());
        const Bytes raw(contents.begin() + static_cast<long>(p.pos),
                        contents.begin() + static_cast<long>(p.pos + p.size));
        const auto* data = reinterpret_cast<const uint8_t*>(sample->data());
        if (video && track.codec != codec::Codec::H264) {
            // Only H.264 is rewritten (to Annex B); other video comes as stored.
            EXPECT_EQ(Bytes(data, data + sample->size()), raw);
        } else if (!video) {
            ASSERT_EQ(static_cast<uint64_t>(sample->size()), p.size + 7);
            EXPECT_EQ(Bytes(data + 7, data + sample->size()), raw);
        } else {
            std::vector<Bytes> expected;
            if (p.key) {
                expected = track.avcConfig.sequenceParameterSets;
                expected.insert(expected.end(), track.avcConfig.pictureParameterSets.begin(),
                                track.avcConfig.pictureParameterSets.end());
            }
            for (Bytes& unit : splitLengthPrefixed(raw)) {
                expected.push_back(std::move(unit));
            }
            EXPECT_EQ(splitAnnexB(data, static_cast<size_t>(sample->size())), expected);
        }
        ++count;
    }
    EXPECT_EQ(count, packets.size());
    EXPECT_EQ(demuxer->readSample(static_cast<int>(trackNumber)), nullptr);
}

}  // namespace

TEST(Oracle, EverySampleAgreesWithFfprobe) {
    for (const char* name :
         {"bframes.mp4", "nobframes.mp4", "faststart.mp4", "audio_only.mp4", "video_only.mp4",
          "fragmented.mp4", "text_first.mp4", "short.mp4", "hevc.mp4", "mpeg2aac.mp4"}) {
        const std::string path = fixture(name);
        std::unique_ptr<ZOVIDemuxer> demuxer(ZOVIDemuxer::createInstance());
        demuxer->setUri(path);
        ASSERT_EQ(demuxer->open(), ZOV_SUCCESS) << name;
        const GPACMediaInfo info = demuxer->getMediaInfo();
        ASSERT_FALSE(info.audioTracks().empty() && info.videoTracks().empty()) << name;
        for (const auto* track : info.audioTracks()) {
            compareTrack(path, track->mTrackNumber, false);
        }
        for (const auto* track : info.videoTracks()) {
            compareTrack(path, track->mTrackNumber, true);
        }
    }
}

// The offset the demuxer derives from each track's edit list moves the track's first packet
// exactly where ffprobe presents it with its own edit-list handling (within one 90 kHz
// tick); the shapes the demuxer does not apply give 0.
TEST(Oracle, EditOffsetsAgreeWithFfprobesEditLists) {
    struct Case {
        const char* name;
        bool applied;  // the edit lists have the common shape
    } cases[] = {{"bframes.mp4", true},         {"nobframes.mp4", true},
                 {"audio_only.mp4", true},      {"video_only.mp4", true},
                 {"fragmented.mp4", true},      {"text_first.mp4", true},
                 {"audio_delay.mp4", true},     {"video_delay.mp4", true},
                 {"elst_malformed.mp4", false}, {"elst_truncated.mp4", false}};
    auto firstPtsUs = [](const std::string& path, unsigned stream, bool editLists) {
        const std::string output =
            zovtest::runCommand(
                std::string("ffprobe -v error -ignore_editlist ") + (editLists ? "0" : "1") +
                " -select_streams " + std::to_string(stream) +
                " -show_entries stream=time_base:packet=pts -of csv=p=0 '" + path + "'")
                .output;
        long long pts = 0;
        unsigned num = 0;
        unsigned den = 0;
        std::istringstream lines(output);
        std::string line;
        bool havePts = false;
        while (std::getline(lines, line)) {
            if (line.find('/') != std::string::npos) {
                std::sscanf(line.c_str(), "%u/%u", &num, &den);
            } else if (!havePts && std::sscanf(line.c_str(), "%lld", &pts) == 1) {
                havePts = true;
            }
        }
        EXPECT_TRUE(havePts && den != 0) << path << " " << output;
        return den == 0 ? 0.0 : static_cast<double>(pts) * num * 1e6 / den;
    };
    for (const Case& c : cases) {
        const std::string path = fixture(c.name);
        std::unique_ptr<ZOVIDemuxer> demuxer(ZOVIDemuxer::createInstance());
        demuxer->setUri(path);
        ASSERT_EQ(demuxer->open(), ZOV_SUCCESS) << c.name;
        const GPACMediaInfo info = demuxer->getMediaInfo();
        std::vector<unsigned> tracks;
        for (const auto* track : info.audioTracks()) {
            tracks.push_back(track->mTrackNumber);
        }
        for (const auto* track : info.videoTracks()) {
            tracks.push_back(track->mTrackNumber);
        }
        for (unsigned track : tracks) {
            SCOPED_TRACE(std::string(c.name) + " track " + std::to_string(track));
            const double offset =
                static_cast<double>(demuxer->getEditOffset(static_cast<int>(track)));
            if (!c.applied) {
                EXPECT_EQ(offset, 0.0);
                continue;
            }
            const double expected =
                firstPtsUs(path, track - 1, true) - firstPtsUs(path, track - 1, false);
            EXPECT_NEAR(offset, expected, 1e6 / 90000);
        }
    }
}
