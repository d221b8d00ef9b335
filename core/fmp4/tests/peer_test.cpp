// The writer against a real reader: the samples of files that ffmpeg made (HEVC + AAC,
// H.264 + AAC, AV1 + FLAC, VP9 + Opus, AC-3 + E-AC-3 + ALAC) are written again as an init
// segment and two fragments, from the sample entries' decoder configurations alone, and
// ffmpeg reads the result back: every packet with the source's times, size, key flag and
// bytes, every frame decoded silently to the source's pictures and sound, the languages and
// the display rotation given.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/fmp4/Fragment.h"
#include "core/fmp4/InitSegment.h"
#include "core/fmp4/SampleEntry.h"
#include "core/fmp4/tests/BoxTree.h"
#include "core/foundation/tests/runcommand.h"

namespace {

using fmp4::Fmp4Result;
using fmp4test::Box;
using fmp4test::Bytes;
using fmp4test::childrenOf;
using fmp4test::findPath;
using fmp4test::payloadBytes;
using fmp4test::readBig;

std::string fixture(const std::string& name) {
    const char* binary = std::getenv("ZOV_BINARY_DIR");
    return std::string(binary ? binary : ".") + "/fixtures/" + name;
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One packet as ffprobe reports it ("key=value|key=value" lines of -of compact=p=0).
using Fields = std::map<std::string, std::string>;
std::vector<Fields> compactLines(const std::string& text) {
    std::vector<Fields> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        Fields fields;
        std::istringstream parts(line);
        std::string part;
        while (std::getline(parts, part, '|')) {
            const size_t equals = part.find('=');
            if (equals != std::string::npos) {
                fields[part.substr(0, equals)] = part.substr(equals + 1);
            }
        }
        if (!fields.empty()) {
            lines.push_back(fields);
        }
    }
    return lines;
}

// Every packet of a file per stream: times in the stream's timescale, edit lists ignored so
// that the source's raw sample times are compared with the fragments' (which carry none).
std::map<int, std::vector<Fields>> packetsOf(const std::string& path) {
    const zovtest::CommandResult probe = zovtest::runCommand(
        "ffprobe -v error -ignore_editlist 1 -show_data_hash MD5 -show_entries "
        "packet=stream_index,pts,dts,duration,size,pos,flags,data_hash -of compact=p=0 '" +
        path + "'");
    EXPECT_EQ(probe.exitCode, 0) << path;
    std::map<int, std::vector<Fields>> packets;
    for (const Fields& packet : compactLines(probe.output)) {
        packets[std::stoi(packet.at("stream_index"))].push_back(packet);
    }
    return packets;
}

std::map<int, Fields> streamsOf(const std::string& path) {
    const zovtest::CommandResult probe = zovtest::runCommand(
        "ffprobe -v error -ignore_editlist 1 -show_entries "
        "stream=index,codec_name,sample_rate,channels,width,height,duration_ts:"
        "stream_tags=language:"
        "stream_side_data=rotation -of compact=p=0 '" +
        path + "'");
    EXPECT_EQ(probe.exitCode, 0) << path;
    std::map<int, Fields> streams;
    for (const Fields& stream : compactLines(probe.output)) {
        if (stream.count("index") != 0) {
            streams[std::stoi(stream.at("index"))].insert(stream.begin(), stream.end());
        }
    }
    return streams;
}

// The decoded frames of a file per stream, as (size, checksum) of ffmpeg's framecrc.
std::map<int, std::vector<std::string>> decodedFrames(const std::string& path,
                                                      const std::string& options) {
    const zovtest::CommandResult decode =
        zovtest::runCommand("ffmpeg -nostdin -v error " + options + " -i '" + path +
                            "' -map 0 -fps_mode passthrough -f framecrc - 2>/dev/null");
    EXPECT_EQ(decode.exitCode, 0) << path;
    std::map<int, std::vector<std::string>> frames;
    std::istringstream in(decode.output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // stream_index, dts, pts, duration, size, checksum
        std::vector<std::string> columns;
        std::istringstream parts(line);
        std::string part;
        while (std::getline(parts, part, ',')) {
            columns.push_back(part.substr(part.find_first_not_of(' ')));
        }
        if (columns.size() >= 6) {
            frames[std::stoi(columns[0])].push_back(columns[4] + " " + columns[5]);
        }
    }
    return frames;
}

// A track of the source file: what its boxes say, and its samples as ffprobe lists them.
struct SourceTrack {
    uint32_t trackId = 0;
    bool video = false;
    uint32_t timescale = 0;
    std::string entryType;
    Box entry;
    std::vector<Fields> packets;
};

std::vector<SourceTrack> sourceTracks(const Bytes& file, const std::string& path) {
    std::vector<SourceTrack> tracks;
    const std::vector<Box> top = fmp4test::boxesIn(file, 0, file.size());
    const Box moov = findPath(file, top, "moov");
    const std::map<int, std::vector<Fields>> packets = packetsOf(path);
    for (const Box& trak : fmp4test::allOf(childrenOf(file, moov), "trak")) {
        const std::vector<Box> inside = childrenOf(file, trak);
        SourceTrack track;
        const Box tkhd = findPath(file, inside, "tkhd");
        const bool longTimes = file[tkhd.payload()] == 1;
        track.trackId =
            static_cast<uint32_t>(readBig(file, tkhd.payload() + (longTimes ? 20 : 12), 4));
        const Box mdhd = findPath(file, inside, "mdia/mdhd");
        track.timescale = static_cast<uint32_t>(
            readBig(file, mdhd.payload() + (file[mdhd.payload()] == 1 ? 20 : 12), 4));
        const Box hdlr = findPath(file, inside, "mdia/hdlr");
        track.video = readBig(file, hdlr.payload() + 8, 4) == fmp4::fourCC("vide");
        const Box stsd = findPath(file, inside, "mdia/minf/stbl/stsd");
        track.entry = childrenOf(file, stsd).at(0);
        track.entryType = track.entry.type;
        track.packets = packets.at(static_cast<int>(tracks.size()));
        tracks.push_back(track);
    }
    return tracks;
}

// The configuration boxes of a sample entry, and the boxes after them.
std::vector<Box> entryChildren(const Bytes& bytes, const Box& entry) {
    return childrenOf(bytes, entry);
}

Bytes boxesAfterFirst(const Bytes& bytes, const Box& entry) {
    const std::vector<Box> children = entryChildren(bytes, entry);
    Bytes rest;
    for (size_t i = 1; i < children.size(); ++i) {
        const Bytes one = fmp4test::boxBytes(bytes, children[i]);
        rest.insert(rest.end(), one.begin(), one.end());
    }
    return rest;
}

// An OpusHead again from a dOps payload: the form a Matroska file gives the writer.
Bytes opusHeadFrom(const Bytes& dops) {
    Bytes head = fmp4test::hex("4f707573 48656164 01");
    head.push_back(dops[1]);
    head.push_back(dops[3]);  // pre-skip, little-endian
    head.push_back(dops[2]);
    for (int i = 7; i >= 4; --i) {
        head.push_back(dops[static_cast<size_t>(i)]);  // input sample rate
    }
    head.push_back(dops[9]);  // output gain
    head.push_back(dops[8]);
    head.insert(head.end(), dops.begin() + 10, dops.end());
    return head;
}

// The esds fields back from its descriptors (ISO/IEC 14496-1 7.2.6).
struct EsdsFields {
    uint8_t objectType = 0;
    uint32_t buffer = 0, maxBitrate = 0, avgBitrate = 0;
    Bytes info;
};
EsdsFields parseEsds(const Bytes& esds) {
    EsdsFields fields;
    size_t at = 4;  // version and flags
    const auto descriptor = [&](uint8_t& tag) {
        tag = esds[at++];
        size_t size = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t byte = esds[at++];
            size = (size << 7) | (byte & 0x7F);
            if ((byte & 0x80) == 0) {
                break;
            }
        }
        return size;
    };
    uint8_t tag = 0;
    descriptor(tag);  // ES_Descriptor
    const uint8_t flags = esds[at + 2];
    at += 3 + ((flags & 0x80) ? 2 : 0) + ((flags & 0x20) ? 2 : 0);
    if (flags & 0x40) {
        at += 1 + esds[at];
    }
    descriptor(tag);  // DecoderConfigDescriptor
    fields.objectType = esds[at];
    fields.buffer = static_cast<uint32_t>(readBig(esds, at + 2, 3));
    fields.maxBitrate = static_cast<uint32_t>(readBig(esds, at + 5, 4));
    fields.avgBitrate = static_cast<uint32_t>(readBig(esds, at + 9, 4));
    at += 13;
    const size_t size = descriptor(tag);
    if (tag == 5) {
        fields.info.assign(esds.begin() + static_cast<std::ptrdiff_t>(at),
                           esds.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
    return fields;
}

// The sample entry of a source track, written by the writer from the configuration alone.
Bytes rewriteEntry(const Bytes& file, const SourceTrack& track) {
    const Box& entry = track.entry;
    const std::vector<Box> children = entryChildren(file, entry);
    EXPECT_FALSE(children.empty()) << track.entryType;
    const Bytes config = payloadBytes(file, children.at(0));
    const Bytes extras = boxesAfterFirst(file, entry);
    Bytes out;
    Fmp4Result result = Fmp4Result::InvalidArgument;
    const std::string& type = track.entryType;
    if (track.video) {
        fmp4::VideoEntry video;
        video.coding = static_cast<fmp4::VideoCoding>(readBig(file, entry.offset + 4, 4));
        video.width = static_cast<uint32_t>(readBig(file, entry.payload() + 24, 2));
        video.height = static_cast<uint32_t>(readBig(file, entry.payload() + 26, 2));
        const Bytes record = type == "vp09" ? Bytes(config.begin() + 4, config.end()) : config;
        video.decoderConfig = record;
        video.extraBoxes = extras;
        result = fmp4::writeVideoSampleEntry(video, out);
    } else {
        fmp4::AudioEntry audio;
        audio.channelCount = static_cast<uint16_t>(readBig(file, entry.payload() + 16, 2));
        audio.sampleSize = static_cast<uint16_t>(readBig(file, entry.payload() + 18, 2));
        audio.sampleRate = static_cast<uint32_t>(readBig(file, entry.payload() + 24, 4) >> 16);
        audio.extraBoxes = extras;
        if (type == "mp4a") {
            const EsdsFields fields = parseEsds(config);
            fmp4::EsdsConfig esds;
            esds.objectTypeIndication = fields.objectType;
            esds.decoderSpecificInfo = fields.info;
            esds.bufferSizeDB = fields.buffer;
            esds.maxBitrate = fields.maxBitrate;
            esds.avgBitrate = fields.avgBitrate;
            result = fmp4::writeMp4aSampleEntry(audio, esds, out);
        } else if (type == "ac-3") {
            result = fmp4::writeAc3SampleEntry(audio, config, out);
        } else if (type == "ec-3") {
            result = fmp4::writeEac3SampleEntry(audio, config, out);
        } else if (type == "Opus") {
            result = fmp4::writeOpusSampleEntry(opusHeadFrom(config), out);
        } else if (type == "fLaC") {
            const Bytes header = fmp4test::concat(
                {fmp4test::hex("664c6143"), Bytes(config.begin() + 4, config.end())});
            result = fmp4::writeFlacSampleEntry(header, out);
        } else if (type == "alac") {
            result = fmp4::writeAlacSampleEntry(Bytes(config.begin() + 4, config.end()), out);
        }
    }
    EXPECT_EQ(result, Fmp4Result::Ok) << type;
    // Every configuration box but esds (whose descriptor sizes and ES_ID ffmpeg writes in
    // another valid form) comes out as ffmpeg wrote it.
    if (type != "mp4a" && result == Fmp4Result::Ok) {
        const std::vector<Box> written = fmp4test::boxesIn(out, 0, out.size());
        const std::vector<Box> ours = childrenOf(out, written.at(0));
        EXPECT_EQ(fmp4test::toHex(fmp4test::boxBytes(out, ours.at(0))),
                  fmp4test::toHex(fmp4test::boxBytes(file, children.at(0))))
            << type;
    }
    return out;
}

fmp4::FragmentSample sampleOf(const Fields& packet) {
    fmp4::FragmentSample sample;
    sample.duration = static_cast<uint32_t>(std::stoul(packet.at("duration")));
    sample.size = static_cast<uint32_t>(std::stoul(packet.at("size")));
    sample.sync = packet.at("flags")[0] == 'K';
    sample.compositionOffset =
        static_cast<int32_t>(std::stoll(packet.at("pts")) - std::stoll(packet.at("dts")));
    return sample;
}

// Appends one fragment of the runs and the sample bytes they name.
void appendFragment(uint32_t sequence, const std::vector<fmp4::TrackRun>& runs,
                    const std::vector<std::vector<const Fields*>>& packets, const Bytes& file,
                    Bytes& out) {
    fmp4::FragmentLayout layout;
    ASSERT_EQ(fmp4::measureFragment(runs, layout), Fmp4Result::Ok);
    const size_t start = out.size();
    ASSERT_EQ(fmp4::writeFragmentHeader(sequence, runs, out), Fmp4Result::Ok);
    ASSERT_EQ(out.size() - start, layout.headerSize);
    for (const std::vector<const Fields*>& track : packets) {
        for (const Fields* packet : track) {
            const size_t pos = std::stoul(packet->at("pos"));
            const size_t size = std::stoul(packet->at("size"));
            ASSERT_LE(pos + size, file.size());
            out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(pos),
                       file.begin() + static_cast<std::ptrdiff_t>(pos + size));
        }
    }
    EXPECT_EQ(out.size() - start, layout.totalSize());
}

class Fmp4Peer : public ::testing::TestWithParam<const char*> {};

TEST_P(Fmp4Peer, FragmentsReadBackAsTheSourceSamples) {
    const std::string path = fixture(GetParam());
    const Bytes file = readFile(path);
    ASSERT_FALSE(file.empty()) << path << " is missing: run the zov_media_fixtures test first";
    const std::vector<SourceTrack> tracks = sourceTracks(file, path);
    ASSERT_FALSE(tracks.empty());

    // The cut between the two fragments: the first video key frame at or after the middle,
    // or the middle itself in a file of sound alone; as a time of the cutting track.
    const SourceTrack* cutter = &tracks.front();
    for (const SourceTrack& track : tracks) {
        if (track.video) {
            cutter = &track;
            break;
        }
    }
    const int64_t middle = std::stoll(cutter->packets.back().at("dts")) / 2;
    int64_t cut = middle;
    if (cutter->video) {
        for (const Fields& packet : cutter->packets) {
            if (packet.at("flags")[0] == 'K' && std::stoll(packet.at("dts")) >= middle) {
                cut = std::stoll(packet.at("dts"));
                break;
            }
        }
    }

    static const char* const kLanguages[] = {"eng", "fra", "deu", "jpn"};
    std::vector<fmp4::TrackConfig> configs;
    std::vector<fmp4::TrackRun> runs[2];
    std::vector<std::vector<const Fields*>> runPackets[2];
    for (size_t t = 0; t < tracks.size(); ++t) {
        const SourceTrack& track = tracks[t];
        fmp4::TrackConfig config;
        config.trackId = track.trackId;
        config.kind = track.video ? fmp4::TrackKind::Video : fmp4::TrackKind::Audio;
        config.timescale = track.timescale;
        config.language = kLanguages[t % 4];
        config.sampleEntry = rewriteEntry(file, track);
        if (track.video) {
            config.width = static_cast<uint32_t>(readBig(file, track.entry.payload() + 24, 2));
            config.height = static_cast<uint32_t>(readBig(file, track.entry.payload() + 26, 2));
        }
        configs.push_back(config);
        for (int f = 0; f < 2; ++f) {
            runs[f].push_back(fmp4::TrackRun{track.trackId, 0, {}});
            runPackets[f].emplace_back();
        }
        for (const Fields& packet : track.packets) {
            const int64_t dts = std::stoll(packet.at("dts"));
            // dts / timescale < cut / cutter timescale, in whole numbers
            const int f = dts * cutter->timescale < cut * int64_t{track.timescale} ? 0 : 1;
            if (runs[f].back().samples.empty()) {
                runs[f].back().baseMediaDecodeTime = static_cast<uint64_t>(dts);
            }
            runs[f].back().samples.push_back(sampleOf(packet));
            runPackets[f].back().push_back(&packet);
        }
        ASSERT_FALSE(runs[0].back().samples.empty()) << track.entryType;
        ASSERT_FALSE(runs[1].back().samples.empty()) << track.entryType;
    }
    Bytes fragments;
    appendFragment(1, runs[0], runPackets[0], file, fragments);
    appendFragment(2, runs[1], runPackets[1], file, fragments);

    const std::string output = std::string("fmp4_peer_") + GetParam();
    const auto writeOutput = [&](const std::vector<fmp4::TrackConfig>& init) {
        Bytes bytes;
        ASSERT_EQ(fmp4::writeInitSegment(init, bytes), Fmp4Result::Ok);
        bytes.insert(bytes.end(), fragments.begin(), fragments.end());
        std::ofstream out(output, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    };
    writeOutput(configs);

    // Every packet as the source's: times, size, key flag and bytes.
    const std::map<int, std::vector<Fields>> packets = packetsOf(output);
    ASSERT_EQ(packets.size(), tracks.size());
    for (size_t t = 0; t < tracks.size(); ++t) {
        SCOPED_TRACE(tracks[t].entryType);
        const std::vector<Fields>& ours = packets.at(static_cast<int>(t));
        const std::vector<Fields>& source = tracks[t].packets;
        ASSERT_EQ(ours.size(), source.size());
        for (size_t i = 0; i < ours.size(); ++i) {
            SCOPED_TRACE(i);
            // Not the packet durations: ffmpeg 5.1 leaves them unset for fragments (or guesses
            // them from the codec); the decode times that the durations add up to are
            // compared here, and the last sample's in the stream durations below.
            for (const char* key : {"pts", "dts", "size", "data_hash"}) {
                EXPECT_EQ(ours[i].at(key), source[i].at(key)) << key;
            }
            EXPECT_EQ(ours[i].at("flags")[0], source[i].at("flags")[0]);
        }
    }

    // The streams as the source's (codec, rate and channels from the sample entries, the
    // duration that every sample's adds up to), in the languages given.
    const std::map<int, Fields> ourStreams = streamsOf(output);
    const std::map<int, Fields> sourceStreams = streamsOf(path);
    for (size_t t = 0; t < tracks.size(); ++t) {
        SCOPED_TRACE(tracks[t].entryType);
        const Fields& ours = ourStreams.at(static_cast<int>(t));
        const Fields& source = sourceStreams.at(static_cast<int>(t));
        for (const char* key :
             {"codec_name", "sample_rate", "channels", "width", "height", "duration_ts"}) {
            EXPECT_EQ(ours.count(key) ? ours.at(key) : "", source.count(key) ? source.at(key) : "")
                << key;
        }
        EXPECT_EQ(ours.at("tag:language"), kLanguages[t % 4]);
    }

    // ffmpeg decodes every frame without a word, to the source's pictures and sound.
    const zovtest::CommandResult decode =
        zovtest::runCommand("ffmpeg -nostdin -v error -i '" + output + "' -map 0 -f null - 2>&1");
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_EQ(decode.output, "");
    const std::map<int, std::vector<std::string>> ourFrames = decodedFrames(output, "");
    const std::map<int, std::vector<std::string>> sourceFrames =
        decodedFrames(path, "-ignore_editlist 1");
    ASSERT_EQ(ourFrames.size(), tracks.size());
    for (size_t t = 0; t < tracks.size(); ++t) {
        SCOPED_TRACE(tracks[t].entryType);
        EXPECT_EQ(ourFrames.at(static_cast<int>(t)), sourceFrames.at(static_cast<int>(t)));
    }

    // A display rotation shows as ffmpeg's side data (its angles turn counterclockwise).
    if (tracks.front().video) {
        for (const auto& turn : {std::make_pair(90u, "-90"), std::make_pair(180u, "-180"),
                                 std::make_pair(270u, "90")}) {
            SCOPED_TRACE(turn.first);
            std::vector<fmp4::TrackConfig> rotated = configs;
            rotated.front().rotation = turn.first;
            writeOutput(rotated);
            const Fields video = streamsOf(output).at(0);
            EXPECT_EQ(video.count("rotation") ? video.at("rotation") : "none", turn.second);
        }
    }
    std::remove(output.c_str());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Fmp4Peer,
                         ::testing::Values("fmp4_hevc_aac.mp4", "bframes.mp4", "fmp4_av1_flac.mp4",
                                           "fmp4_vp9_opus.mp4", "fmp4_audio.mp4"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             name = name.substr(0, name.find('.'));
                             return name;
                         });

}  // namespace
