// Every track of the format fixtures (scripts/fixtures/formats.sh) read against ffprobe: the
// decoder configuration bytes (its extradata), channels, rate, picture size, rotation (its
// display matrix side data), enabled flag (its default disposition) and language; and
// against a table of what each track is: codec, entry, configuration box, CODECS string,
// name.

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "core/codec/Ac3.h"
#include "core/foundation/tests/runcommand.h"
#include "core/isomedia/ByteReader.h"
#include "core/isomedia/IsoFile.h"
#include "core/isomedia/tests/TestSupport.h"

using namespace isomedia;
using codec::Codec;
using testsupport::fixture;
using Bytes = std::vector<uint8_t>;

namespace {

// One stream as ffprobe describes it.
struct ProbedStream {
    std::map<std::string, std::string> fields;  // key=value lines, TAG:/DISPOSITION: kept
    Bytes extradata;
    bool hasRotation = false;
    int rotation = 0;  // counterclockwise degrees
    std::string get(const std::string& key) const {
        auto found = fields.find(key);
        return found == fields.end() ? "" : found->second;
    }
};

// The hex bytes of one line of ffprobe's data dump: "00000010: 0164 000c ...  ascii".
void appendDumpLine(const std::string& line, Bytes& out) {
    const size_t colon = line.find(": ");
    const size_t end = line.find("  ", colon + 2);
    const std::string hex = line.substr(colon + 2, end - colon - 2);
    std::string digits;
    for (char c : hex) {
        if (c != ' ') {
            digits += c;
        }
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
}

std::vector<ProbedStream> probe(const std::string& path) {
    const zovtest::CommandResult result = zovtest::runCommand(
        "ffprobe -v error -show_data -show_entries stream=index,codec_tag_string,profile,"
        "channels,sample_rate,width,height,extradata:stream_side_data=rotation:stream_tags="
        "language:stream_disposition=default -of default '" +
        path + "'");
    EXPECT_EQ(result.exitCode, 0) << path;
    std::vector<ProbedStream> streams;
    std::istringstream lines(result.output);
    std::string line;
    bool inData = false;
    while (std::getline(lines, line)) {
        if (line == "[STREAM]") {
            streams.emplace_back();
            inData = false;
            continue;
        }
        if (streams.empty()) {
            continue;
        }
        ProbedStream& stream = streams.back();
        if (inData && line.size() > 10 && line[8] == ':') {
            appendDumpLine(line, stream.extradata);
            continue;
        }
        inData = line == "extradata=";
        const size_t equals = line.find('=');
        if (equals == std::string::npos || inData) {
            continue;
        }
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "rotation") {
            stream.hasRotation = true;
            stream.rotation = std::stoi(value);
        } else {
            stream.fields[key] = value;
        }
    }
    return streams;
}

std::string fourCCText(uint32_t code) {
    return std::string{static_cast<char>(code >> 24), static_cast<char>(code >> 16),
                       static_cast<char>(code >> 8), static_cast<char>(code)};
}

// What ffprobe gives as extradata, from our configuration box: the payload itself for most;
// the whole alac box; FLAC's STREAMINFO without its block header; Opus's dOps rewritten as
// the OpusHead that decoders take (little-endian fields after the magic).
Bytes asExtradata(const IsoTrack& track) {
    const Bytes& c = track.configuration;
    if (track.configurationType == fourCC("alac")) {
        Bytes box = {0,
                     0,
                     0,
                     static_cast<uint8_t>(c.size() + 12),
                     'a',
                     'l',
                     'a',
                     'c',
                     static_cast<uint8_t>(track.configurationVersionFlags >> 24),
                     0,
                     0,
                     0};
        box.insert(box.end(), c.begin(), c.end());
        return box;
    }
    if (track.configurationType == fourCC("dfLa")) {
        return c.size() >= 38 ? Bytes(c.begin() + 4, c.begin() + 38) : Bytes{};
    }
    if (track.configurationType == fourCC("dOps") && c.size() >= 11) {
        Bytes head = {'O',  'p',  'u',  's',  'H',  'e',  'a',  'd',  1,    c[1],
                      c[3], c[2], c[7], c[6], c[5], c[4], c[9], c[8], c[10]};
        head.insert(head.end(), c.begin() + 11, c.end());
        return head;
    }
    if (track.configurationType == fourCC("vpcC") || track.configurationType == fourCC("dac3") ||
        track.configurationType == fourCC("dec3")) {
        return {};  // ffmpeg takes these apart into its own fields
    }
    return c;
}

struct Expected {
    const char* file;
    uint32_t track;
    Codec codec;
    const char* entry;
    const char* configuration;  // the configuration box type, "" for none
    const char* codecs;         // "" for none
    const char* languageTag;
    const char* name;
};

// Written from the configuration bytes: x264 at 160x120 and 25 fps is High level 1.1
// (avcC 64 00 0B: 2,000 macroblocks a second is over level 1's 1,485);
// x265 Main level 1 with progressive and frame-only set (hvcC 01 60000000 90..., 30);
// libaom main profile level 2.0 (seq_level_idx 0), 8 and 10 bits; libvpx level 1.0 (10).
const Expected kExpected[] = {
    {"fmt_h264_aac.mov", 1, Codec::H264, "avc1", "avcC", "avc1.64000B", "", ""},
    {"fmt_h264_aac.mov", 2, Codec::AAC, "mp4a", "esds", "mp4a.40.2", "", ""},
    {"fmt_h264_aac.m4v", 1, Codec::H264, "avc1", "avcC", "avc1.64000B", "", ""},
    {"fmt_h264_aac.m4v", 2, Codec::AAC, "mp4a", "esds", "mp4a.40.2", "", ""},
    {"fmt_aac.m4a", 1, Codec::AAC, "mp4a", "esds", "mp4a.40.2", "", ""},
    {"fmt_iphone_hevc.mov", 1, Codec::HEVC, "hvc1", "hvcC", "hvc1.1.6.L30.90", "", ""},
    {"fmt_iphone_hevc.mov", 2, Codec::AAC, "mp4a", "esds", "mp4a.40.2", "", ""},
    {"fmt_hev1.mp4", 1, Codec::HEVC, "hev1", "hvcC", "hev1.1.6.L30.90", "", ""},
    {"fmt_av1.mp4", 1, Codec::AV1, "av01", "av1C", "av01.0.00M.08", "", ""},
    {"fmt_av1_10bit.mp4", 1, Codec::AV1, "av01", "av1C", "av01.0.00M.10", "", ""},
    {"fmt_vp9.mp4", 1, Codec::VP9, "vp09", "vpcC", "vp09.00.10.08", "", ""},
    {"fmt_vp9_10bit.mp4", 1, Codec::VP9, "vp09", "vpcC", "vp09.02.10.10", "", ""},
    {"fmt_ac3.mp4", 2, Codec::AC3, "ac-3", "dac3", "ac-3", "", ""},
    {"fmt_eac3.mp4", 2, Codec::EAC3, "ec-3", "dec3", "ec-3", "", ""},
    {"fmt_mp3.mp4", 2, Codec::MP3, "mp4a", "esds", "mp4a.40.34", "", ""},
    {"fmt_alac.mov", 2, Codec::ALAC, "alac", "alac", "alac", "", ""},
    {"fmt_pcm_s16le.mov", 2, Codec::PCM, "sowt", "", "", "", ""},
    {"fmt_pcm_s24le.mov", 2, Codec::PCM, "in24", "", "", "", ""},
    {"fmt_pcm_s16be.mp4", 1, Codec::PCM, "twos", "", "", "", ""},
    {"fmt_pcm_f32le_96k.mov", 1, Codec::PCM, "lpcm", "", "", "", ""},
    {"fmt_two_languages.mp4", 1, Codec::H264, "avc1", "avcC", "avc1.64000B", "", ""},
    {"fmt_two_languages.mp4", 2, Codec::AAC, "mp4a", "esds", "mp4a.40.2", "en", "English stereo"},
    {"fmt_two_languages.mp4", 3, Codec::AAC, "mp4a", "esds", "mp4a.40.2", "fr",
     "Version française"},
    {"fmt_two_languages.mov", 2, Codec::AAC, "mp4a", "esds", "mp4a.40.2", "en", "English stereo"},
    {"fmt_two_languages.mov", 3, Codec::AAC, "mp4a", "esds", "mp4a.40.2", "fr",
     "Version française"},
    {"fmt_opus.mp4", 2, Codec::Opus, "Opus", "dOps", "opus", "", ""},
    {"fmt_flac.mp4", 2, Codec::FLAC, "fLaC", "dfLa", "fLaC", "", ""},
    {"fmt_timecode.mov", 2, Codec::Data, "tmcd", "", "", "en", ""},
};

std::unique_ptr<IsoFile> openFixture(const std::string& name) {
    std::unique_ptr<IsoFile> file;
    IsoOpenReport report;
    EXPECT_EQ(IsoFile::open(fixture(name), file, report), IsoResult::Ok)
        << name << ": " << report.reason;
    return file;
}

}  // namespace

TEST(Formats, EachTrackIsWhatTheTableSays) {
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(std::string(e.file) + " track " + std::to_string(e.track));
        auto file = openFixture(e.file);
        ASSERT_TRUE(file);
        const IsoTrack* track = file->track(e.track);
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(track->codec, e.codec) << codec::codecName(track->codec);
        EXPECT_EQ(fourCCText(track->sampleEntryType), e.entry);
        EXPECT_EQ(track->configurationType == 0 ? "" : fourCCText(track->configurationType),
                  e.configuration);
        std::string codecs;
        EXPECT_EQ(codecString(*track, codecs), *e.codecs != 0);
        EXPECT_EQ(codecs, e.codecs);
        EXPECT_EQ(track->languageTag, e.languageTag);
        EXPECT_EQ(track->name, e.name);
    }
}

// Every track of every format fixture against ffprobe.
TEST(Formats, EveryTrackAgreesWithFfprobe) {
    std::vector<std::string> files;
    for (const Expected& e : kExpected) {
        if (files.empty() || files.back() != e.file) {
            files.push_back(e.file);
        }
    }
    for (const std::string& name : files) {
        auto file = openFixture(name);
        ASSERT_TRUE(file) << name;
        const std::vector<ProbedStream> streams = probe(fixture(name));
        ASSERT_EQ(streams.size(), file->trackCount()) << name;
        for (uint32_t t = 1; t <= file->trackCount(); ++t) {
            SCOPED_TRACE(name + " track " + std::to_string(t));
            const IsoTrack& track = *file->track(t);
            const ProbedStream& probed = streams[t - 1];
            EXPECT_EQ(fourCCText(track.sampleEntryType), probed.get("codec_tag_string"));
            if (track.codec != Codec::Data) {  // ffmpeg gives a data entry's fields as extradata
                EXPECT_EQ(asExtradata(track), probed.extradata);
            }
            EXPECT_EQ(track.enabled, probed.get("DISPOSITION:default") == "1");
            const std::string language = probed.get("TAG:language");
            EXPECT_EQ(track.language, language.empty() ? "und" : language);
            EXPECT_EQ(track.rotation, probed.hasRotation ? (360 - probed.rotation) % 360 : 0);
            EXPECT_FALSE(track.irregularMatrix);
            if (track.handlerType == fourCC("vide")) {
                EXPECT_EQ(std::to_string(track.width), probed.get("width"));
                EXPECT_EQ(std::to_string(track.height), probed.get("height"));
                EXPECT_EQ(track.displayWidth, track.width);
                EXPECT_EQ(track.displayHeight, track.height);
            }
            if (track.handlerType == fourCC("soun")) {
                EXPECT_EQ(std::to_string(track.channelCount), probed.get("channels"));
                EXPECT_EQ(std::to_string(track.sampleRate), probed.get("sample_rate"));
            }
            if (track.codec == Codec::VP9) {
                EXPECT_EQ("Profile " + std::to_string(track.configuration.at(0)),
                          probed.get("profile"));
            }
        }
    }
}

TEST(Formats, PcmLayoutsAndSampleSizes) {
    struct Case {
        const char* file;
        uint32_t track;
        uint8_t bits;
        bool bigEndian, isFloat;
    };
    for (const Case& c : {Case{"fmt_pcm_s16le.mov", 2, 16, false, false},
                          Case{"fmt_pcm_s24le.mov", 2, 24, false, false},
                          Case{"fmt_pcm_s16be.mp4", 1, 16, true, false},
                          Case{"fmt_pcm_f32le_96k.mov", 1, 32, false, true}}) {
        auto file = openFixture(c.file);
        ASSERT_TRUE(file);
        const IsoTrack& track = *file->track(c.track);
        EXPECT_EQ(track.pcm.bits, c.bits) << c.file;
        EXPECT_EQ(track.sampleSize, c.bits) << c.file;
        EXPECT_EQ(track.pcm.bigEndian, c.bigEndian) << c.file;
        EXPECT_EQ(track.pcm.isFloat, c.isFloat) << c.file;
        EXPECT_TRUE(track.pcm.isSigned) << c.file;
    }
    auto flac = openFixture("fmt_flac.mp4");
    ASSERT_TRUE(flac);
    EXPECT_EQ(flac->track(2)->sampleSize, 24);  // from STREAMINFO
}

// The dac3 and dec3 that ffmpeg wrote into its MP4, made again from the track's first sample
// as a writer does for a file that carries none (Matroska).
TEST(Formats, Ac3ConfigurationsFromTheFirstSampleEqualFfmpegs) {
    {
        auto file = openFixture("fmt_ac3.mp4");
        ASSERT_TRUE(file);
        IsoSample sample;
        ASSERT_EQ(file->readSample(2, 1, sample), IsoResult::Ok);
        codec::Ac3Config config;
        ASSERT_TRUE(codec::ac3ConfigFromFrame(sample.data.data(), sample.data.size(), config));
        EXPECT_EQ(config.dac3(), file->track(2)->configuration);
        EXPECT_EQ(config.channelCount(), 6U);
        EXPECT_EQ(config.sampleRate(), 48000U);
    }
    {
        auto file = openFixture("fmt_eac3.mp4");
        ASSERT_TRUE(file);
        IsoSample sample;
        ASSERT_EQ(file->readSample(2, 1, sample), IsoResult::Ok);
        codec::Eac3Config config;
        ASSERT_TRUE(codec::eac3ConfigFromFrames(sample.data.data(), sample.data.size(), config));
        EXPECT_EQ(config.dec3(), file->track(2)->configuration);
        EXPECT_EQ(config.channelCount(), 2U);
        EXPECT_EQ(config.sampleRate(), 48000U);
    }
}

// The fixtures that came before, through the new fields.
TEST(Formats, EarlierFixturesNameTheirCodecs) {
    struct Case {
        const char* file;
        uint32_t track;
        Codec codec;
        const char* codecs;
    };
    for (const Case& c : {Case{"bframes.mp4", 1, Codec::H264, nullptr},
                          Case{"bframes.mp4", 2, Codec::AAC, "mp4a.40.2"},
                          Case{"text_first.mp4", 1, Codec::MovText, nullptr},
                          Case{"hevc.mp4", 1, Codec::HEVC, nullptr},
                          Case{"mpeg2aac.mp4", 2, Codec::AAC, "mp4a.40.2"}}) {
        auto file = openFixture(c.file);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->track(c.track)->codec, c.codec) << c.file;
        std::string codecs;
        if (c.codecs != nullptr) {
            EXPECT_TRUE(codecString(*file->track(c.track), codecs)) << c.file;
            EXPECT_EQ(codecs, c.codecs) << c.file;
        }
    }
}
