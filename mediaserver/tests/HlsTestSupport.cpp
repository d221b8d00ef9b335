#include "mediaserver/tests/HlsTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "core/ZOVGPACMediaInfo.h"
#include "core/sample.h"

namespace hlstest {
namespace {

// Media time to microseconds, and microseconds to the 90 kHz clock, with the rounding the
// server uses (ratio first, then multiply, + 0.5, truncate).
int64_t toMicroseconds(int64_t ticks, uint64_t timescale) {
    return static_cast<int64_t>(
        static_cast<double>(ticks) * (1000000.0 / static_cast<double>(timescale)) + 0.5);
}

uint64_t to90k(int64_t us) {
    const uint64_t ticks =
        static_cast<uint64_t>(static_cast<double>(us) * (90000.0 / 1000000.0) + 0.5);
    return ticks & ((uint64_t(1) << 33) - 1);
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint64_t be(const std::string& d, size_t at, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = (value << 8) | static_cast<uint8_t>(d[at + static_cast<size_t>(i)]);
    }
    return value;
}

// Calls visit(type, payload start, payload end) for the boxes in [start, end).
template <typename Visit>
void boxes(const std::string& d, size_t start, size_t end, Visit visit) {
    while (start + 8 <= end) {
        uint64_t size = be(d, start, 4);
        size_t header = 8;
        if (size == 1 && start + 16 <= end) {
            size = be(d, start + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = end - start;
        }
        if (size < header || size > end - start) {
            return;
        }
        visit(d.substr(start + 4, 4), start + header, start + static_cast<size_t>(size));
        start += static_cast<size_t>(size);
    }
}

// The placement of one trak: its elst (version 0 or 1) against the movie and media time scales.
TrackPlacement placementOf(const std::string& d, size_t start, size_t end, uint64_t movieScale) {
    uint64_t mediaScale = 0;
    std::vector<std::pair<uint64_t, int64_t>> edits;  // duration, media time, at rate 1 only
    bool listed = false;
    bool usable = true;
    boxes(d, start, end, [&](const std::string& type, size_t a, size_t b) {
        if (type == "mdia") {
            boxes(d, a, b, [&](const std::string& t, size_t a2, size_t b2) {
                if (t == "mdhd" && b2 - a2 >= 24) {
                    mediaScale = be(d, a2 + (d[a2] == 1 ? 20 : 12), 4);
                }
            });
        }
        if (type != "edts" || listed) {
            return;
        }
        boxes(d, a, b, [&](const std::string& t, size_t a2, size_t b2) {
            if (t != "elst" || listed || b2 - a2 < 8) {
                return;
            }
            listed = true;
            const int version = d[a2];
            const uint64_t count = be(d, a2 + 4, 4);
            const size_t entry = version == 1 ? 20 : 12;
            if (version > 1 || count * entry > b2 - a2 - 8) {
                usable = false;
                return;
            }
            for (uint64_t i = 0; i < count; ++i) {
                const size_t at = a2 + 8 + static_cast<size_t>(i) * entry;
                const int w = version == 1 ? 8 : 4;
                const uint64_t duration = be(d, at, w);
                const uint64_t rawTime = be(d, at + static_cast<size_t>(w), w);
                const int64_t time =
                    version == 1 ? static_cast<int64_t>(rawTime) : static_cast<int32_t>(rawTime);
                usable = usable && be(d, at + 2 * static_cast<size_t>(w), 4) == 0x10000;
                edits.emplace_back(duration, time);
            }
        });
    });
    TrackPlacement placement;
    const bool leadingEmpty = edits.size() == 2 && edits[0].second == -1;
    if (!usable || edits.size() != (leadingEmpty ? 2u : 1u) || edits.back().second < 0 ||
        mediaScale == 0 || movieScale == 0) {
        return placement;
    }
    placement.applied = true;
    placement.offsetUs =
        (leadingEmpty ? toMicroseconds(static_cast<int64_t>(edits[0].first), movieScale) : 0) -
        toMicroseconds(edits.back().second, mediaScale);
    return placement;
}

void appendStream(const std::string& path, int index, bool audio, int64_t shiftUs,
                  std::vector<SourceSample>& out) {
    const std::string base =
        "ffprobe -v error -ignore_editlist 1 -select_streams " + std::to_string(index) + " ";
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
            s.dtsUs = toMicroseconds(dts, den) + shiftUs;
            s.ptsUs = toMicroseconds(pts, den) + shiftUs;
            s.size = size;
            s.key = flags[0] == 'K';
            out.push_back(s);
        }
    }
}

}  // namespace

const std::vector<const char*> kPlayableFixtures = {
    "bframes.mp4",       "nobframes.mp4",   "faststart.mp4",     "audio_only.mp4",
    "video_only.mp4",    "fragmented.mp4",  "text_first.mp4",    "short.mp4",
    "hevc.mp4",          "mpeg2aac.mp4",    "long.mp4",          "audio_ends_early.mp4",
    "audio_delay.mp4",   "video_delay.mp4", "several_edits.mp4", "elst_malformed.mp4",
    "elst_truncated.mp4"};

const std::vector<TwoTrackFixture> kTwoTrackFixtures = {
    {"bframes.mp4", false, false},    // B-frames and AAC priming, no empty edit
    {"nobframes.mp4", false, false},  // AAC priming (encoder delay) only
    {"faststart.mp4", false, false},
    {"fragmented.mp4", false, false},  // no edit lists
    {"text_first.mp4", false, false},
    {"short.mp4", false, false},
    {"mpeg2aac.mp4", false, false},
    {"long.mp4", false, false},
    {"audio_ends_early.mp4", false, false},
    {"audio_delay.mp4", false, false},   // an empty edit before the audio (-itsoffset)
    {"video_delay.mp4", false, false},   // an empty edit before B-frames
    {"several_edits.mp4", true, false},  // two media edits on the audio
    {"elst_malformed.mp4", true, true},
    {"elst_truncated.mp4", true, true}};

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

std::vector<TrackPlacement> readPlacements(const std::string& path) {
    const std::string d = fileBytes(path);
    std::vector<TrackPlacement> placements;
    boxes(d, 0, d.size(), [&](const std::string& type, size_t a, size_t b) {
        if (type != "moov") {
            return;
        }
        uint64_t movieScale = 0;
        boxes(d, a, b, [&](const std::string& t, size_t a2, size_t b2) {
            if (t == "mvhd" && b2 - a2 >= 24) {
                movieScale = be(d, a2 + (d[a2] == 1 ? 20 : 12), 4);
            } else if (t == "trak") {
                placements.push_back(placementOf(d, a2, b2, movieScale));
            }
        });
    });
    return placements;
}

std::pair<int, int> streamedStreams(const std::string& path) {
    std::istringstream lines(
        runCommand("ffprobe -v error -show_entries stream=index,codec_name,codec_tag_string "
                   "-of csv=p=0 '" +
                   path + "'")
            .output);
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
    return {audio, video};
}

std::vector<int64_t> probePts90k(const std::string& path, int stream, bool editLists) {
    const std::string base = std::string("ffprobe -v error -ignore_editlist ") +
                             (editLists ? "0" : "1") + " -select_streams " +
                             std::to_string(stream) + " ";
    unsigned num = 0;
    unsigned den = 0;
    std::sscanf(runCommand(base + "-show_entries stream=time_base -of csv=p=0 '" + path + "'")
                    .output.c_str(),
                "%u/%u", &num, &den);
    std::vector<int64_t> times;
    if (num == 0 || den == 0) {
        return times;
    }
    std::istringstream lines(
        runCommand(base + "-show_entries packet=pts -of csv=p=0 '" + path + "'").output);
    std::string line;
    while (std::getline(lines, line)) {
        long long pts = 0;
        if (std::sscanf(line.c_str(), "%lld", &pts) == 1) {
            times.push_back(
                static_cast<int64_t>(std::llround(static_cast<double>(pts) * num * 90000.0 / den)));
        }
    }
    return times;
}

SourceSamples probeSource(const std::string& path) {
    const auto [audio, video] = streamedStreams(path);
    const std::vector<TrackPlacement> placements = readPlacements(path);
    auto offsetOf = [&](int stream) {
        return stream >= 0 && static_cast<size_t>(stream) < placements.size()
                   ? placements[static_cast<size_t>(stream)].offsetUs
                   : 0;
    };
    int64_t lead = 0;
    for (int stream : {audio, video}) {
        if (stream >= 0) {
            lead = std::max(lead, -offsetOf(stream));
        }
    }
    SourceSamples all;
    all.hasAudio = audio >= 0;
    all.hasVideo = video >= 0;
    if (audio >= 0) {
        appendStream(path, audio, true, offsetOf(audio) + lead, all);
    }
    if (video >= 0) {
        appendStream(path, video, false, offsetOf(video) + lead, all);
    }
    return all;
}

SourceSamples window(const SourceSamples& all, int64_t start, int64_t end) {
    SourceSamples out;
    out.hasAudio = all.hasAudio;
    out.hasVideo = all.hasVideo;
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

std::string compareSegment(const std::string& segment, const SourceSamples& expected) {
    const tscheck::Report report =
        tscheck::checkTs(reinterpret_cast<const uint8_t*>(segment.data()), segment.size());
    std::ostringstream why;
    if (!report.ok()) {
        why << report.text();
    }
    std::map<uint16_t, uint8_t> streams;
    if (expected.hasAudio) {
        streams[0x101] = 0x0F;
    }
    if (expected.hasVideo) {
        streams[0x102] = 0x1B;
    }
    if (report.streamTypes != streams) {
        why << "the PMT declares " << report.streamTypes.size() << " streams, the file has "
            << streams.size() << "\n";
    }
    if (report.pcrPid != (expected.hasVideo ? 0x102 : 0x101)) {
        why << "PCR_PID " << report.pcrPid << " is not the PID of the file's "
            << (expected.hasVideo ? "video" : "audio") << "\n";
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

CountingDemuxer::CountingDemuxer(int* seeks, int* reads, int* opens)
    : mInner(ZOVIDemuxer::createInstance()), mSeeks(seeks), mReads(reads), mOpens(opens) {}
CountingDemuxer::~CountingDemuxer() {
    delete mInner;
}
void CountingDemuxer::setUri(std::string uri) {
    mInner->setUri(uri);
}
ZOV_Result CountingDemuxer::open() {
    if (mOpens != nullptr) {
        ++*mOpens;
    }
    return mInner->open();
}
GPACMediaInfo CountingDemuxer::getMediaInfo() {
    return mInner->getMediaInfo();
}
ZOV_Result CountingDemuxer::selectTrack(int trackNumber) {
    return mInner->selectTrack(trackNumber);
}
ZOV_Result CountingDemuxer::seek(ZOV_UI64 time) {
    ++*mSeeks;
    return mInner->seek(time);
}
ZOV_Result CountingDemuxer::seek(int trackNumber, ZOV_UI64 time) {
    ++*mSeeks;
    return mInner->seek(trackNumber, time);
}
ZOV_Bool CountingDemuxer::reachEndOfFile() {
    return mInner->reachEndOfFile();
}
ZOV_Bool CountingDemuxer::reachEndOfTrack(int trackNumber) {
    return mInner->reachEndOfTrack(trackNumber);
}
Sample* CountingDemuxer::readSample(int trackNumber) {
    if (mReads != nullptr) {
        ++*mReads;
    }
    return mInner->readSample(trackNumber);
}
ZOV_SI64 CountingDemuxer::getEditOffset(int trackNumber) {
    return mInner->getEditOffset(trackNumber);
}
ZOV_Result CountingDemuxer::setTimeShift(int trackNumber, ZOV_SI64 shift) {
    return mInner->setTimeShift(trackNumber, shift);
}
ZOV_Result CountingDemuxer::prefetch(ZOV_SI64 time) {
    if (mReads != nullptr) {
        ++*mReads;
    }
    return mInner->prefetch(time);
}
void CountingDemuxer::endPrefetch() {
    mInner->endPrefetch();
}

}  // namespace hlstest
