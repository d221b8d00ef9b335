#include "mediaserver/vod/tests/HlsTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>

#include "core/demux/ZOVGPACMediaInfo.h"
#include "core/demux/ZOVSampleSource.h"
#include "core/demux/ZOVTrackTiming.h"
#include "core/foundation/mediatype.h"
#include "core/foundation/sample.h"
#include "core/mpegts/Ap4ByteStream.h"
#include "core/mpegts/Ap4Mpeg2Ts.h"
#include "core/mpegts/Ap4Sample.h"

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
    "mpeg2aac.mp4",      "long.mp4",        "audio_ends_early.mp4",
    "audio_delay.mp4",   "video_delay.mp4", "several_edits.mp4", "elst_malformed.mp4",
    "elst_truncated.mp4", "keys_2s.mp4",    "keys_7s.mp4",       "keys_12s.mp4",
    "keys_forced.mp4",   "all_intra.mp4",   "long_fragmented.mp4", "clock_7s.mp4"};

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

size_t listedSegments(const std::string& playlist) {
    size_t listed = 0;
    for (size_t at = playlist.find("#EXTINF:"); at != std::string::npos;
         at = playlist.find("#EXTINF:", at + 1)) {
        ++listed;
    }
    return listed;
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

int64_t movieEndUs(const std::string& path) {
    // The movie header's duration; for a fragmented file the fragments' (mehd) when given,
    // else that of the longest track as ffprobe counts its samples.
    const std::string d = fileBytes(path);
    uint64_t scale = 0;
    uint64_t duration = 0;
    uint64_t fragmentDuration = 0;
    bool fragmented = false;
    boxes(d, 0, d.size(), [&](const std::string& type, size_t a, size_t b) {
        fragmented = fragmented || type == "moof";
        if (type != "moov") {
            return;
        }
        boxes(d, a, b, [&](const std::string& t, size_t a2, size_t b2) {
            const bool v1 = a2 < b2 && d[a2] == 1;
            if (t == "mvhd" && b2 - a2 >= (v1 ? 32u : 20u)) {
                scale = be(d, a2 + (v1 ? 20 : 12), 4);
                duration = be(d, a2 + (v1 ? 24 : 16), v1 ? 8 : 4);
            } else if (t == "mvex") {
                boxes(d, a2, b2, [&](const std::string& t3, size_t a3, size_t b3) {
                    const bool w1 = a3 < b3 && d[a3] == 1;
                    if (t3 == "mehd" && b3 - a3 >= (w1 ? 12u : 8u)) {
                        fragmentDuration = be(d, a3 + 4, w1 ? 8 : 4);
                    }
                });
            }
        });
    });
    if (fragmented && fragmentDuration != 0) {
        duration = fragmentDuration;
    } else if (fragmented) {
        std::istringstream lines(
            runCommand("ffprobe -v error -show_entries stream=duration -of csv=p=0 '" + path + "'")
                .output);
        double longest = 0;
        for (std::string line; std::getline(lines, line);) {
            longest = std::max(longest, std::atof(line.c_str()));
        }
        return static_cast<int64_t>(longest * 1000.0 + 1e-6) * 1000;
    }
    if (scale == 0) {
        return 0;
    }
    return static_cast<int64_t>(duration * 1000 / scale) * 1000;
}

std::vector<int64_t> expectedCuts(const SourceSamples& all, int64_t movieEnd) {
    const int64_t target = 6000000;
    std::vector<int64_t> cuts;
    if (movieEnd <= 0) {
        return cuts;
    }
    cuts.push_back(0);
    for (int64_t n = 1; n * target < movieEnd; ++n) {
        if (!all.hasVideo) {
            cuts.push_back(n * target);
            continue;
        }
        int64_t first = -1;
        for (const SourceSample& s : all) {
            if (!s.audio && s.key && s.dtsUs >= n * target && (first < 0 || s.dtsUs < first)) {
                first = s.dtsUs;
            }
        }
        if (first >= 0 && first < movieEnd && first != cuts.back()) {
            cuts.push_back(first);
        }
    }
    return cuts;
}

SourceSamples segmentSamples(const SourceSamples& all, const std::vector<int64_t>& cuts,
                             size_t index) {
    return window(all, cuts.at(index), index + 1 < cuts.size() ? cuts[index + 1] : INT64_MAX);
}

SourceSamples expectedSegment(const std::string& path, size_t index) {
    const SourceSamples all = probeSource(path);
    return segmentSamples(all, expectedCuts(all, movieEndUs(path)), index);
}

std::string referenceSegment(const std::string& path, int64_t start, int64_t end,
                             ReferenceReads* reads) {
    if (reads != nullptr) {
        *reads = ReferenceReads();
    }
    std::unique_ptr<ZOVIDemuxer> demuxer(ZOVIDemuxer::createInstance());
    demuxer->setUri(path);
    if (demuxer->open() != ZOV_SUCCESS) {
        return std::string();
    }
    const GPACMediaInfo info = demuxer->getMediaInfo();
    int audio = 0;
    int video = 0;
    if (!info.audioTracks().empty() &&
        demuxer->selectTrack(static_cast<int>(info.audioTracks().front()->mTrackNumber)) ==
            ZOV_SUCCESS) {
        audio = static_cast<int>(info.audioTracks().front()->mTrackNumber);
    }
    if (!info.videoTracks().empty() &&
        demuxer->selectTrack(static_cast<int>(info.videoTracks().front()->mTrackNumber)) ==
            ZOV_SUCCESS) {
        video = static_cast<int>(info.videoTracks().front()->mTrackNumber);
    }
    std::vector<int> tracks;
    for (int track : {audio, video}) {
        if (track != 0) {
            tracks.push_back(track);
        }
    }
    (void)ZOVTrackTiming::alignTracks(*demuxer, tracks);
    std::vector<std::unique_ptr<Sample>> samples;
    for (int track : tracks) {
        if (demuxer->seek(track, static_cast<ZOV_UI64>(start)) != ZOV_SUCCESS) {
            continue;
        }
        while (!demuxer->reachEndOfTrack(track)) {
            std::unique_ptr<Sample> sample(demuxer->readSample(track));
            if (!sample) {
                if (reads != nullptr) {
                    reads->failed = true;
                }
                break;
            }
            if (sample->dts() >= end) {
                break;
            }
            samples.push_back(std::move(sample));
        }
    }
    if (reads != nullptr) {
        reads->samples = samples.size();
    }
    if (samples.empty()) {
        return std::string();
    }
    std::stable_sort(samples.begin(), samples.end(),
                     [](const std::unique_ptr<Sample>& a, const std::unique_ptr<Sample>& b) {
                         if (a->dts() != b->dts()) {
                             return a->dts() < b->dts();
                         }
                         return a->type() == AudioStream && b->type() != AudioStream;
                     });
    AP4_MemoryByteStream* out = new AP4_MemoryByteStream(0);
    AP4_Mpeg2TsWriter writer(AP4_MPEG2_TS_DEFAULT_PID_PMT);
    AP4_Mpeg2TsWriter::SampleStream* audioStream = nullptr;
    AP4_Mpeg2TsWriter::SampleStream* videoStream = nullptr;
    bool ok = true;
    if (audio != 0) {
        ok = ok && writer.SetAudioStream(1000000, AP4_MPEG2_STREAM_TYPE_ISO_IEC_13818_7,
                                         AP4_MPEG2_TS_DEFAULT_STREAM_ID_AUDIO, audioStream,
                                         AP4_MPEG2_TS_DEFAULT_PID_AUDIO) == AP4_SUCCESS;
    }
    if (video != 0) {
        ok = ok && writer.SetVideoStream(1000000, AP4_MPEG2_STREAM_TYPE_AVC,
                                         AP4_MPEG2_TS_DEFAULT_STREAM_ID_VIDEO, videoStream,
                                         AP4_MPEG2_TS_DEFAULT_PID_VIDEO) == AP4_SUCCESS;
    }
    ok = ok && writer.WritePAT(*out) == AP4_SUCCESS && writer.WritePMT(*out) == AP4_SUCCESS;
    for (const auto& sample : samples) {
        AP4_Sample record;
        record.SetDts(static_cast<AP4_UI64>(sample->dts()));
        const int64_t delta = sample->pts() > sample->dts() ? sample->pts() - sample->dts() : 0;
        record.SetCtsDelta(static_cast<AP4_SI32>(std::min<int64_t>(delta, INT32_MAX)));
        record.SetSync(sample->isKey());
        AP4_DataBuffer bytes(reinterpret_cast<const AP4_Byte*>(sample->data()),
                             static_cast<AP4_Size>(sample->size()));
        auto* stream = sample->type() == AudioStream ? audioStream : videoStream;
        ok = ok && stream != nullptr &&
             stream->WriteSample(record, bytes, true, *out) == AP4_SUCCESS;
    }
    ok = ok && writer.WriteMPEG2PacketCCTO16(*out) == AP4_SUCCESS;
    std::string bytes = ok ? std::string(reinterpret_cast<const char*>(out->GetData()),
                                         out->GetDataSize())
                           : std::string();
    out->Release();
    return bytes;
}

bool startsWithIdr(const std::string& segment) {
    const tscheck::Report report = tscheck::checkTs(
        reinterpret_cast<const uint8_t*>(segment.data()), segment.size(), tscheck::Options());
    for (const tscheck::Pes& pes : report.pes) {
        if (pes.pid != 0x102) {
            continue;
        }
        // Annex-B NAL units: after each start code 00 00 01, the type is the low 5 bits.
        const std::vector<uint8_t>& b = pes.payload;
        for (size_t i = 0; i + 3 < b.size(); ++i) {
            if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
                const int type = b[i + 3] & 0x1F;
                if (type == 5) {
                    return true;
                }
                if (type == 1) {
                    return false;  // a non-IDR slice first
                }
                i += 2;
            }
        }
        return false;
    }
    return true;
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
ZOV_Result CountingDemuxer::getSyncSampleTimes(int trackNumber, std::vector<ZOV_SI64>& times) {
    return mInner->getSyncSampleTimes(trackNumber, times);
}

std::vector<ZOVTrackFormat> CountingDemuxer::getTrackFormats() {
    return mInner->getTrackFormats();
}
namespace {

// The source of a counting demuxer: every sample whose bytes a reader loads counts as a read
// (planning a segment from the sample tables reads none).
class CountingSource : public ZOVSampleSource {
public:
    CountingSource(std::shared_ptr<const ZOVSampleSource> inner, int* reads)
        : mInner(std::move(inner)), mReads(reads) {}
    ZOV_Result collect(int trackNumber, int64_t start, int64_t end, std::vector<ZOVSampleRef>& out,
                       size_t& leftOut) const override {
        return mInner->collect(trackNumber, start, end, out, leftOut);
    }
    std::unique_ptr<ZOVSampleReader> newReader() const override {
        class Reader : public ZOVSampleReader {
        public:
            Reader(std::unique_ptr<ZOVSampleReader> inner, const CountingSource& source)
                : mInner(std::move(inner)), mSource(source) {}
            ZOV_Result load(const std::vector<ZOVSampleRef>& samples, size_t index,
                            const uint8_t*& bytes) override {
                mSource.count();
                return mInner->load(samples, index, bytes);
            }
            bool readGuarded(void (*work)(void* context), void* context) override {
                return mInner->readGuarded(work, context);
            }
            std::string error() const override { return mInner->error(); }
            uint64_t bytesRead() const override { return mInner->bytesRead(); }
            uint64_t readCount() const override { return mInner->readCount(); }

        private:
            std::unique_ptr<ZOVSampleReader> mInner;
            const CountingSource& mSource;
        };
        return std::make_unique<Reader>(mInner->newReader(), *this);
    }
    const ZOVTrackFormat* format(int trackNumber) const override {
        return mInner->format(trackNumber);
    }
    bool readAt(uint64_t offset, void* out, size_t size) const override {
        return mInner->readAt(offset, out, size);
    }
    void count() const {
        if (mReads != nullptr) {
            ++*mReads;
        }
    }

private:
    std::shared_ptr<const ZOVSampleSource> mInner;
    int* mReads;
};

}  // namespace

std::shared_ptr<const ZOVSampleSource> CountingDemuxer::getSampleSource() {
    std::shared_ptr<const ZOVSampleSource> inner = mInner->getSampleSource();
    if (!inner || mReads == nullptr) {
        return inner;
    }
    return std::make_shared<CountingSource>(std::move(inner), mReads);
}

}  // namespace hlstest
