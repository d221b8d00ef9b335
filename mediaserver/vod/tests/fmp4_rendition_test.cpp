// Renditions in fragmented MP4: every sample of the file's video and sound, with its bytes,
// decoding and presentation times and key flag, comes out of the rendition's segments once,
// in the file's order, whatever order the segments are asked in; each segment is as long as
// its reply announced, and its init segment names the file's decoder configuration. The
// segments are read by a box walker of the test's own; ffprobe, on the file, is the oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mediaserver/common/tests/FakeHttpRequest.h"
#include "mediaserver/vod/ZOVVODChannel.h"
#include "mediaserver/vod/tests/HlsTestSupport.h"
#include "util/md5.h"

namespace {

struct Reply {
    int status = 0;
    std::string body;
    std::string contentType;
    std::string contentLength;
};

Reply ask(const ZOVVODChannel& channel, const std::string& name) {
    auto request =
        std::make_shared<FakeHttpRequest>(Network::IHttpRequest::GET, "/media/vod/id/" + name);
    answer(*request, [&](const ZOVRoute& route) {
        return channel.requestContent(*request, route.vod, route.contentType);
    });
    return {request->responseCode, request->responseBody, request->header("Content-Type"),
            request->header("Content-Length")};
}

// One sample as a file or a fragment gives it: times in the track's time scale, relative to
// its first sample's decoding time.
struct Sample {
    int64_t dts = 0;
    int64_t pts = 0;
    bool key = false;
    std::string md5;
    bool operator==(const Sample& other) const {
        return dts == other.dts && pts == other.pts && key == other.key && md5 == other.md5;
    }
};

std::ostream& operator<<(std::ostream& out, const Sample& sample) {
    return out << "dts " << sample.dts << " pts " << sample.pts << " key " << sample.key << " "
               << sample.md5;
}

uint32_t u32(const std::string& b, size_t at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}
uint64_t u64(const std::string& b, size_t at) {
    return (uint64_t(u32(b, at)) << 32) | u32(b, at + 4);
}

// The children of the box that spans [begin, end) of bytes: type and [payload, end).
struct Box {
    std::string type;
    size_t payload;
    size_t end;
};
std::vector<Box> children(const std::string& bytes, size_t begin, size_t end) {
    std::vector<Box> boxes;
    for (size_t at = begin; at + 8 <= end;) {
        size_t size = u32(bytes, at);
        size_t header = 8;
        if (size == 1) {
            size = static_cast<size_t>(u64(bytes, at + 8));
            header = 16;
        }
        if (size < header || at + size > end) {
            ADD_FAILURE() << "a box runs past its parent at " << at;
            break;
        }
        boxes.push_back({bytes.substr(at + 4, 4), at + header, at + size});
        at += size;
    }
    return boxes;
}
const Box* find(const std::vector<Box>& boxes, const std::string& type) {
    for (const Box& box : boxes) {
        if (box.type == type) {
            return &box;
        }
    }
    return nullptr;
}

// The samples of one single-track fragment (moof, then mdat): times from tfdt and trun,
// bytes from where trun's data offset says.
std::vector<Sample> readFragment(const std::string& bytes, int64_t& base) {
    std::vector<Sample> samples;
    const std::vector<Box> top = children(bytes, 0, bytes.size());
    const Box* moof = find(top, "moof");
    EXPECT_TRUE(moof != nullptr && find(top, "mdat") != nullptr);
    if (moof == nullptr) {
        return samples;
    }
    const size_t moofStart = moof->payload - 8;
    const std::vector<Box> inMoof = children(bytes, moof->payload, moof->end);
    const Box* traf = find(inMoof, "traf");
    if (traf == nullptr) {
        ADD_FAILURE() << "no traf";
        return samples;
    }
    const std::vector<Box> inTraf = children(bytes, traf->payload, traf->end);
    const Box* tfhd = find(inTraf, "tfhd");
    const Box* tfdt = find(inTraf, "tfdt");
    const Box* trun = find(inTraf, "trun");
    if (tfhd == nullptr || tfdt == nullptr || trun == nullptr) {
        ADD_FAILURE() << "a traf without tfhd, tfdt or trun";
        return samples;
    }
    // tfhd (ISO/IEC 14496-12 8.8.7): flags, track id, then the optional defaults.
    const uint32_t tfhdFlags = u32(bytes, tfhd->payload) & 0xFFFFFF;
    size_t at = tfhd->payload + 8;
    uint32_t defaultDuration = 0;
    uint32_t defaultSize = 0;
    uint32_t defaultFlags = 0;
    if (tfhdFlags & 0x1) {
        at += 8;
    }
    if (tfhdFlags & 0x2) {
        at += 4;
    }
    if (tfhdFlags & 0x8) {
        defaultDuration = u32(bytes, at);
        at += 4;
    }
    if (tfhdFlags & 0x10) {
        defaultSize = u32(bytes, at);
        at += 4;
    }
    if (tfhdFlags & 0x20) {
        defaultFlags = u32(bytes, at);
    }
    const bool tfdt64 = uint8_t(bytes[tfdt->payload]) == 1;
    const int64_t time = static_cast<int64_t>(tfdt64 ? u64(bytes, tfdt->payload + 4)
                                                     : u32(bytes, tfdt->payload + 4));
    base = time;
    // trun (8.8.8).
    const uint8_t version = uint8_t(bytes[trun->payload]);
    const uint32_t flags = u32(bytes, trun->payload) & 0xFFFFFF;
    const uint32_t count = u32(bytes, trun->payload + 4);
    at = trun->payload + 8;
    size_t data = moofStart;
    if (flags & 0x1) {
        data += static_cast<int32_t>(u32(bytes, at));
        at += 4;
    }
    uint32_t firstFlags = defaultFlags;
    const bool hasFirstFlags = (flags & 0x4) != 0;
    if (hasFirstFlags) {
        firstFlags = u32(bytes, at);
        at += 4;
    }
    int64_t dts = time;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t duration = defaultDuration;
        uint32_t size = defaultSize;
        uint32_t sampleFlags = i == 0 && hasFirstFlags ? firstFlags : defaultFlags;
        int64_t offset = 0;
        if (flags & 0x100) {
            duration = u32(bytes, at);
            at += 4;
        }
        if (flags & 0x200) {
            size = u32(bytes, at);
            at += 4;
        }
        if (flags & 0x400) {
            sampleFlags = u32(bytes, at);
            at += 4;
        }
        if (flags & 0x800) {
            offset = version == 0 ? int64_t(u32(bytes, at)) : int64_t(int32_t(u32(bytes, at)));
            at += 4;
        }
        Sample sample;
        sample.dts = dts;
        sample.pts = dts + offset;
        sample.key = (sampleFlags & 0x10000) == 0;
        sample.md5 = MD5(bytes.substr(data, size)).hexdigest();
        samples.push_back(sample);
        data += size;
        dts += duration;
    }
    return samples;
}

// The packets of one stream of the file, as ffprobe reads them with the edit lists ignored
// (raw media times), in the stream's time base.
std::vector<Sample> probe(const std::string& path, int stream) {
    const auto result = hlstest::runCommand(
        "ffprobe -v error -ignore_editlist 1 -select_streams " + std::to_string(stream) +
        " -show_data_hash MD5 -show_entries packet=pts,dts,flags,data_hash -of csv=p=0 '" + path +
        "'");
    std::vector<Sample> samples;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        std::string field;
        while (std::getline(split, field, ',')) {
            fields.push_back(field);
        }
        if (fields.size() < 4) {
            continue;
        }
        Sample sample;
        sample.pts = std::stoll(fields[0]);
        sample.dts = std::stoll(fields[1]);
        sample.key = fields[2].find('K') != std::string::npos;
        sample.md5 = fields[3].substr(fields[3].find(':') + 1);
        samples.push_back(sample);
    }
    return samples;
}

// Times relative to the first sample's decoding time.
void rebase(std::vector<Sample>& samples) {
    if (samples.empty()) {
        return;
    }
    const int64_t first = samples.front().dts;
    for (Sample& sample : samples) {
        sample.dts -= first;
        sample.pts -= first;
    }
}

struct Case {
    const char* file;
    const char* rendition;  // "v" or "a<track>"
    int stream;             // ffprobe's index of the same track
    const char* entry;      // the init segment's sample entry type
};

class FragmentedRenditions : public ::testing::TestWithParam<Case> {};

TEST_P(FragmentedRenditions, CarryEverySampleOnceAsTheFileHasIt) {
    const Case& c = GetParam();
    ZOVVODChannel channel("id");
    ASSERT_TRUE(channel.setUri(hlstest::fixture(c.file)));
    const std::string base = std::string(c.rendition) + "/";
    const Reply playlist = ask(channel, base + "playlist.m3u8");
    ASSERT_EQ(playlist.status, 200);
    EXPECT_NE(playlist.body.find("#EXT-X-MAP:URI=\"init.mp4\""), std::string::npos);
    EXPECT_NE(playlist.body.find("#EXT-X-VERSION:6"), std::string::npos);
    const size_t segments = hlstest::listedSegments(playlist.body);
    ASSERT_GT(segments, 0u);

    const Reply init = ask(channel, base + "init.mp4");
    ASSERT_EQ(init.status, 200);
    EXPECT_EQ(init.contentType, "video/mp4");
    EXPECT_NE(init.body.find(c.entry), std::string::npos) << c.entry;

    // In a shuffled order, each once; then the samples put back in segment order.
    std::vector<size_t> order(segments);
    for (size_t i = 0; i < segments; ++i) {
        order[i] = i;
    }
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::map<size_t, std::vector<Sample>> bySegment;
    std::map<size_t, int64_t> bases;
    for (size_t index : order) {
        const Reply segment = ask(channel, base + std::to_string(index) + ".m4s");
        ASSERT_EQ(segment.status, 200) << index;
        EXPECT_EQ(segment.contentLength, std::to_string(segment.body.size())) << index;
        bySegment[index] = readFragment(segment.body, bases[index]);
    }
    std::vector<Sample> served;
    for (auto& entry : bySegment) {
        // Each segment's decode time continues the one before it to the tick.
        if (!served.empty()) {
            EXPECT_GE(bases[entry.first], served.back().dts) << entry.first;
        }
        served.insert(served.end(), entry.second.begin(), entry.second.end());
    }
    // A segment asked for again comes out the same.
    EXPECT_EQ(ask(channel, base + "0.m4s").body, ask(channel, base + "0.m4s").body);

    std::vector<Sample> file = probe(hlstest::fixture(c.file), c.stream);
    ASSERT_FALSE(file.empty());
    rebase(file);
    rebase(served);
    ASSERT_EQ(served.size(), file.size());
    for (size_t i = 0; i < file.size(); ++i) {
        ASSERT_EQ(served[i], file[i]) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, FragmentedRenditions,
    ::testing::Values(Case{"fmp4_hevc_aac.mp4", "v", 0, "hvc1"}, Case{"fmt_hev1.mp4", "v", 0, "hev1"},
                      Case{"fmt_iphone_hevc.mov", "v", 0, "hvc1"}, Case{"fmt_av1.mp4", "v", 0, "av01"},
                      Case{"fmt_vp9.mp4", "v", 0, "vp09"}, Case{"fmt_vp9_10bit.mp4", "v", 0, "vp09"},
                      Case{"fmt_hev1.mp4", "a2", 1, "mp4a"}),
    [](const ::testing::TestParamInfo<Case>& info) {
        return hlstest::fixtureLabel(info.param.file) + "_" + info.param.rendition;
    });

// A multivariant playlist names what a player needs to choose before it downloads; a rendition
// that does not exist, a segment of another format's name or an init segment of a transport
// stream rendition are not found.
TEST(Multivariant, NamesEachRenditionAndRefusesWhatItLacks) {
    ZOVVODChannel channel("id");
    ASSERT_TRUE(channel.setUri(hlstest::fixture("fmt_two_languages.mp4")));
    const Reply top = ask(channel, "playlist.m3u8");
    ASSERT_EQ(top.status, 200);
    EXPECT_EQ(top.contentType, "application/x-mpegURL");
    for (const char* line :
         {"#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",", "LANGUAGE=\"en\",DEFAULT=YES",
          "LANGUAGE=\"fr\",DEFAULT=NO", "URI=\"a2/playlist.m3u8\"", "URI=\"a3/playlist.m3u8\"",
          "CODECS=\"avc1.", ",mp4a.40.2\"", "RESOLUTION=160x120", "AUDIO=\"aac\"\nv/playlist.m3u8\n"}) {
        EXPECT_NE(top.body.find(line), std::string::npos) << line << " in\n" << top.body;
    }
    for (const char* name : {"v/playlist.m3u8", "a2/playlist.m3u8", "a3/playlist.m3u8", "v/0.ts",
                             "a3/0.ts"}) {
        EXPECT_EQ(ask(channel, name).status, 200) << name;
    }
    for (const char* name : {"x/playlist.m3u8", "v/init.mp4", "v/0.m4s", "0.ts", "a9/0.ts",
                             "v/999.ts"}) {
        EXPECT_EQ(ask(channel, name).status, 404) << name;
    }
}

}  // namespace
