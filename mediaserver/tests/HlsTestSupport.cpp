#include "mediaserver/tests/HlsTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "core/ZOVGPACMediaInfo.h"
#include "core/sample.h"

namespace hlstest {
namespace {

// Media time to microseconds, and microseconds to the 90 kHz clock, with the rounding the
// server uses (ratio first, then multiply, + 0.5, truncate).
int64_t toMicroseconds(int64_t ticks, uint64_t timescale) {
    return static_cast<int64_t>(static_cast<double>(ticks) * (1000000.0 / static_cast<double>(timescale)) + 0.5);
}

uint64_t to90k(int64_t us) {
    const uint64_t ticks = static_cast<uint64_t>(static_cast<double>(us) * (90000.0 / 1000000.0) + 0.5);
    return ticks & ((uint64_t(1) << 33) - 1);
}

void appendStream(const std::string& path, int index, bool audio, std::vector<SourceSample>& out) {
    const std::string base = "ffprobe -v error -ignore_editlist 1 -select_streams " +
                             std::to_string(index) + " ";
    unsigned num = 0;
    unsigned den = 0;
    std::sscanf(runCommand(base + "-show_entries stream=time_base -of csv=p=0 '" + path + "'")
                    .output.c_str(),
                "%u/%u", &num, &den);
    if (num != 1 || den == 0) {
        return;
    }
    std::istringstream lines(
        runCommand(base + "-show_entries packet=pts,dts,size,flags -of csv=p=0 '" + path + "'")
            .output);
    std::string line;
    while (std::getline(lines, line)) {
        long long pts = 0;
        long long dts = 0;
        unsigned long long size = 0;
        char flags[8] = {};
        if (std::sscanf(line.c_str(), "%lld,%lld,%llu,%7s", &pts, &dts, &size, flags) == 4) {
            SourceSample s;
            s.audio = audio;
            s.dtsUs = toMicroseconds(dts, den);
            s.ptsUs = toMicroseconds(pts, den);
            s.size = size;
            s.key = flags[0] == 'K';
            out.push_back(s);
        }
    }
}

}  // namespace

const std::vector<const char*> kPlayableFixtures = {
    "bframes.mp4",  "nobframes.mp4", "faststart.mp4", "audio_only.mp4",
    "video_only.mp4", "fragmented.mp4", "text_first.mp4", "short.mp4",
    "hevc.mp4",     "mpeg2aac.mp4",  "long.mp4",      "audio_ends_early.mp4"};

std::string fixtureLabel(const char* name) {
    const std::string text = name;
    return text.substr(0, text.find('.'));
}

std::string fixture(const std::string& name) {
#ifdef ZOV_TEST_BINARY_DIR
    return std::string(ZOV_TEST_BINARY_DIR) + "/fixtures/" + name;
#else
    const char* binary = std::getenv("ZOV_BINARY_DIR");
    return std::string(binary ? binary : ".") + "/fixtures/" + name;
#endif
}

std::vector<SourceSample> probeSource(const std::string& path) {
    std::istringstream lines(runCommand("ffprobe -v error -show_entries stream=index,codec_name,codec_tag_string "
                                 "-of csv=p=0 '" + path + "'").output);
    int audio = -1;
    int video = -1;
    std::string line;
    while (std::getline(lines, line)) {
        int index = -1;
        char codec[32] = {};
        char tag[32] = {};
        if (std::sscanf(line.c_str(), "%d,%31[^,],%31s", &index, codec, tag) != 3) {
            continue;
        }
        if (audio < 0 && std::string(codec) == "aac") {
            audio = index;
        }
        if (video < 0 && std::string(codec) == "h264" && std::string(tag) == "avc1") {
            video = index;
        }
    }
    std::vector<SourceSample> all;
    if (audio >= 0) {
        appendStream(path, audio, true, all);
    }
    if (video >= 0) {
        appendStream(path, video, false, all);
    }
    return all;
}

std::vector<SourceSample> window(const std::vector<SourceSample>& all, int64_t start, int64_t end) {
    std::vector<SourceSample> out;
    for (const SourceSample& s : all) {
        if (s.dtsUs >= start && s.dtsUs < end) {
            out.push_back(s);
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const SourceSample& a, const SourceSample& b) {
        if (a.dtsUs != b.dtsUs) {
            return a.dtsUs < b.dtsUs;
        }
        return a.audio && !b.audio;
    });
    return out;
}

std::string compareSegment(const std::string& segment, const std::vector<SourceSample>& expected) {
    const tscheck::Report report =
        tscheck::checkTs(reinterpret_cast<const uint8_t*>(segment.data()), segment.size());
    std::ostringstream why;
    if (!report.ok()) {
        why << report.text();
    }
    if (report.streamTypes.count(0x101) == 0 || report.streamTypes.count(0x102) == 0) {
        why << "the PMT does not declare both the audio and the video stream\n";
    }
    std::vector<const tscheck::Pes*> pes;
    for (const tscheck::Pes& p : report.pes) {
        if (p.pid == 0x101 || p.pid == 0x102) {
            pes.push_back(&p);
        }
    }
    if (pes.size() != expected.size()) {
        why << "segment has " << pes.size() << " samples, expected " << expected.size() << "\n";
        return why.str();
    }
    for (size_t i = 0; i < pes.size(); ++i) {
        const SourceSample& want = expected[i];
        const tscheck::Pes& got = *pes[i];
        std::ostringstream at;
        at << "sample " << i << " (" << (want.audio ? "audio" : "video") << " dts " << want.dtsUs
           << " us): ";
        if (got.pid != (want.audio ? 0x101 : 0x102)) {
            why << at.str() << "on PID " << got.pid << "\n";
            continue;
        }
        if (want.audio) {
            if (!got.hasPts || got.hasDts || got.pts != to90k(want.dtsUs)) {
                why << at.str() << "PTS " << got.pts << ", expected " << to90k(want.dtsUs) << "\n";
            }
            if (got.payload.size() != want.size + 7 || got.payload[0] != 0xFF ||
                (got.payload[1] & 0xF6) != 0xF0) {
                why << at.str() << "not one ADTS frame of " << want.size << " bytes\n";
            }
        } else {
            const int64_t pts = want.ptsUs > want.dtsUs ? want.ptsUs : want.dtsUs;
            if (!got.hasDts || got.dts != to90k(want.dtsUs) || got.pts != to90k(pts)) {
                why << at.str() << "DTS/PTS " << got.dts << "/" << got.pts << ", expected "
                    << to90k(want.dtsUs) << "/" << to90k(pts) << "\n";
            }
            static const uint8_t kDelimiter[6] = {0, 0, 0, 1, 0x09, 0xF0};
            const bool delimited = got.payload.size() >= 6 &&
                                   std::equal(kDelimiter, kDelimiter + 6, got.payload.begin());
            // Start codes replace 4-byte lengths one for one; sync samples also carry the
            // parameter sets.
            const size_t body = got.payload.size() - 6;
            if (!delimited || (want.key ? body <= want.size : body != want.size)) {
                why << at.str() << "payload of " << got.payload.size() << " bytes for a "
                    << (want.key ? "sync " : "") << "sample of " << want.size << "\n";
            }
        }
    }
    return why.str();
}

CountingDemuxer::CountingDemuxer(int* seeks) : mInner(ZOVIDemuxer::createInstance()), mSeeks(seeks) {}
CountingDemuxer::~CountingDemuxer() { delete mInner; }
void CountingDemuxer::setUri(std::string uri) { mInner->setUri(uri); }
ZOV_Result CountingDemuxer::open() { return mInner->open(); }
GPACMediaInfo CountingDemuxer::getMediaInfo() { return mInner->getMediaInfo(); }
ZOV_Result CountingDemuxer::selectTrack(int trackNumber) { return mInner->selectTrack(trackNumber); }
ZOV_Result CountingDemuxer::seek(ZOV_UI64 time) {
    ++*mSeeks;
    return mInner->seek(time);
}
ZOV_Result CountingDemuxer::seek(int trackNumber, ZOV_UI64 time) {
    ++*mSeeks;
    return mInner->seek(trackNumber, time);
}
ZOV_Bool CountingDemuxer::reachEndOfFile() { return mInner->reachEndOfFile(); }
ZOV_Bool CountingDemuxer::reachEndOfTrack(int trackNumber) { return mInner->reachEndOfTrack(trackNumber); }
Sample* CountingDemuxer::readSample(int trackNumber) { return mInner->readSample(trackNumber); }

}  // namespace hlstest
