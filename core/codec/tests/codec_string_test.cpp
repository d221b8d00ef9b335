// CODECS strings of real decoder configurations, each worked out by hand from the fields of
// its record.

#include <gtest/gtest.h>

#include "core/codec/CodecString.h"
#include "core/codec/tests/BitPattern.h"

using namespace codec;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t fourCC(const char (&code)[5]) {
    return (uint32_t{static_cast<uint8_t>(code[0])} << 24) |
           (uint32_t{static_cast<uint8_t>(code[1])} << 16) |
           (uint32_t{static_cast<uint8_t>(code[2])} << 8) | static_cast<uint8_t>(code[3]);
}

struct Case {
    const char* what;
    Codec codec;
    uint32_t entry;
    Bytes config;
    const char* expected;  // nullptr: no string
};

void check(const Case& c, const ColourDescription* colour = nullptr) {
    std::string out = "untouched";
    const bool ok = codecString(c.codec, c.entry, c.config.data(), c.config.size(), colour, out);
    if (c.expected == nullptr) {
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(out, "untouched") << c.what;
    } else {
        EXPECT_TRUE(ok) << c.what;
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

}  // namespace

// avcC: configurationVersion 1, profile_idc, constraint flags, level_idc, ...
TEST(CodecString, H264FromAvcC) {
    const Case cases[] = {
        {"High@4.0", Codec::H264, fourCC("avc1"), {1, 0x64, 0x00, 0x28, 0xFF}, "avc1.640028"},
        {"Main@3.1", Codec::H264, fourCC("avc1"), {1, 0x4D, 0x40, 0x1F, 0xFF}, "avc1.4D401F"},
        // constraint_set1 (0x40) with Baseline: constrained Baseline; 3.0
        {"constrained Baseline@3.0",
         Codec::H264,
         fourCC("avc1"),
         {1, 0x42, 0xC0, 0x1E},
         "avc1.42C01E"},
        {"parameter sets in band",
         Codec::H264,
         fourCC("avc3"),
         {1, 0x64, 0x00, 0x29},
         "avc3.640029"},
        {"from a file that is not MP4", Codec::H264, 0, {1, 0x64, 0x00, 0x1F}, "avc1.64001F"},
        {"cut short", Codec::H264, fourCC("avc1"), {1, 0x64, 0x00}, nullptr},
        {"not version 1", Codec::H264, fourCC("avc1"), {0, 0x64, 0x00, 0x28}, nullptr},
    };
    for (const Case& c : cases) {
        check(c);
    }
}

// hvcC: version, profile space(2) tier(1) profile(5), compatibility flags(32),
// constraint flags(48), level_idc.
TEST(CodecString, HevcFromHvcCWithFlagsReversedAndTrailingZerosDropped) {
    const Case cases[] = {
        // Main (flags 1 and 2 compatible: 0x60000000 reversed is 6); progressive and
        // frame-only (0x90); level 3.1 is 93.
        {"Main L3.1 Main tier",
         Codec::HEVC,
         fourCC("hvc1"),
         {1, 0x01, 0x60, 0, 0, 0, 0x90, 0, 0, 0, 0, 0, 93, 0xF0},
         "hvc1.1.6.L93.90"},
        // Main 10 (flag 2: 0x20000000 reversed is 4), High tier (0x20); progressive,
        // non-packed, frame-only (0xB0); level 5.1 is 153.
        {"Main10 L5.1 High tier",
         Codec::HEVC,
         fourCC("hvc1"),
         {1, 0x22, 0x20, 0, 0, 0, 0xB0, 0, 0, 0, 0, 0, 153},
         "hvc1.2.4.H153.B0"},
        // Range extensions, Main 4:4:4 10 (flag 4: 0x08000000 reversed is 0x10): progressive,
        // frame-only, max 12 and 10 bit (0x9C), then lower bit rate (0x08); level 4 is 120.
        {"Main 4:4:4 10 L4",
         Codec::HEVC,
         fourCC("hvc1"),
         {1, 0x04, 0x08, 0, 0, 0, 0x9C, 0x08, 0, 0, 0, 0, 120},
         "hvc1.4.10.L120.9C.8"},
        {"hev1 entry",
         Codec::HEVC,
         fourCC("hev1"),
         {1, 0x01, 0x60, 0, 0, 0, 0x90, 0, 0, 0, 0, 0, 93},
         "hev1.1.6.L93.90"},
        {"profile space 1",
         Codec::HEVC,
         fourCC("hvc1"),
         {1, 0x41, 0x60, 0, 0, 0, 0x90, 0, 0, 0, 0, 0, 93},
         "hvc1.A1.6.L93.90"},
        {"no constraint flags",
         Codec::HEVC,
         fourCC("hvc1"),
         {1, 0x01, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 90},
         "hvc1.1.6.L90"},
        {"a zero byte inside kept",
         Codec::HEVC,
         fourCC("hvc1"),
         {1, 0x01, 0x60, 0, 0, 0, 0x90, 0, 0x01, 0, 0, 0, 90},
         "hvc1.1.6.L90.90.0.1"},
        {"cut short",
         Codec::HEVC,
         fourCC("hvc1"),
         {1, 0x01, 0x60, 0, 0, 0, 0x90, 0, 0, 0, 0, 0},
         nullptr},
    };
    for (const Case& c : cases) {
        check(c);
    }
}

// av1C: 0x81, profile(3) level(5), tier(1) high_bitdepth(1) twelve_bit(1) monochrome(1)
// subsampling x(1) y(1) chroma position(2), delay byte.
TEST(CodecString, Av1FromAv1C) {
    const Case cases[] = {
        // Main profile, level 5.1 is seq_level_idx 13, 4:2:0 (0x0C)
        {"main 5.1 8-bit", Codec::AV1, fourCC("av01"), {0x81, 0x0D, 0x0C, 0x00}, "av01.0.13M.08"},
        {"main 5.1 10-bit", Codec::AV1, fourCC("av01"), {0x81, 0x0D, 0x4C, 0x00}, "av01.0.13M.10"},
        // Professional (2), high tier, twelve bit: 0x80 | 0x40 | 0x20 | 0x0C
        {"professional 12-bit high tier",
         Codec::AV1,
         fourCC("av01"),
         {0x81, 0x4D, 0xEC, 0},
         "av01.2.13H.12"},
        {"level 4.0 (idx 8)", Codec::AV1, 0, {0x81, 0x08, 0x0C, 0x00}, "av01.0.08M.08"},
        {"no marker", Codec::AV1, fourCC("av01"), {0x01, 0x0D, 0x0C, 0x00}, nullptr},
    };
    for (const Case& c : cases) {
        check(c);
    }
    // With a colour description every optional field follows: BT.2020 PQ, 4:2:0 with
    // the chroma position colocated (1).
    const ColourDescription hdr{9, 16, 9, false};
    check({"10-bit HDR",
           Codec::AV1,
           fourCC("av01"),
           {0x81, 0x0D, 0x4D, 0x00},
           "av01.0.13M.10.0.111.09.16.09.0"},
          &hdr);
    const ColourDescription sdrFull{1, 1, 1, true};
    check({"monochrome",
           Codec::AV1,
           fourCC("av01"),
           {0x81, 0x0D, 0x1C, 0x00},
           "av01.0.13M.08.1.110.01.01.01.1"},
          &sdrFull);
}

// vpcC version 1 payload: profile, level, bitDepth(4) chroma(3) fullRange(1), primaries,
// transfer, matrix, codec initialization data size.
TEST(CodecString, Vp9FromVpcC) {
    const Case cases[] = {
        // 8-bit 4:2:0 colocated (0x82), BT.709 or unspecified colour: the short form
        {"profile 0 level 3.1",
         Codec::VP9,
         fourCC("vp09"),
         {0, 31, 0x82, 1, 1, 1, 0, 0},
         "vp09.00.31.08"},
        {"profile 0 unspecified colour",
         Codec::VP9,
         fourCC("vp09"),
         {0, 30, 0x82, 2, 2, 2, 0, 0},
         "vp09.00.30.08"},
        // 10-bit (0xA2) with BT.2020 PQ colour: every field said
        {"profile 2 HDR",
         Codec::VP9,
         fourCC("vp09"),
         {2, 41, 0xA2, 9, 16, 9, 0, 0},
         "vp09.02.41.10.01.09.16.09.00"},
        {"profile 2 SDR",
         Codec::VP9,
         fourCC("vp09"),
         {2, 40, 0xA2, 1, 1, 1, 0, 0},
         "vp09.02.40.10"},
        // 4:4:4 (3) full range in profile 1
        {"profile 1 4:4:4 full range",
         Codec::VP9,
         fourCC("vp09"),
         {1, 31, 0x87, 1, 1, 1, 0, 0},
         "vp09.01.31.08.03.01.01.01.01"},
        {"cut short", Codec::VP9, fourCC("vp09"), {0, 31, 0x82, 1, 1}, nullptr},
    };
    for (const Case& c : cases) {
        check(c);
    }
}

TEST(CodecString, AudioAndTheFixedStrings) {
    const Case cases[] = {
        {"AAC LC", Codec::AAC, fourCC("mp4a"), {0x12, 0x10}, "mp4a.40.2"},
        {"HE-AAC explicit", Codec::AAC, fourCC("mp4a"), {0x2B, 0x92, 0x08, 0x00}, "mp4a.40.5"},
        // PS explicit: 29, 24 kHz (6), mono, 48 kHz (3), core LC
        {"HE-AAC v2 explicit", Codec::AAC, fourCC("mp4a"),
         codectest::bits("11101 0110 0001 0011 00010 000"), "mp4a.40.29"},
        // LC at 24 kHz stereo, then sync extensions 0x2B7 (SBR at 48 kHz) and 0x548 (PS)
        {"HE-AAC v2 backward compatible", Codec::AAC, fourCC("mp4a"),
         codectest::bits("00010 0110 0010 000 01010110111 00101 1 0011 10101001000 1"),
         "mp4a.40.29"},
        {"AAC without configuration", Codec::AAC, fourCC("mp4a"), {}, nullptr},
        {"MP3", Codec::MP3, fourCC("mp4a"), {}, "mp4a.40.34"},
        {"AC-3", Codec::AC3, fourCC("ac-3"), {}, "ac-3"},
        {"E-AC-3", Codec::EAC3, fourCC("ec-3"), {}, "ec-3"},
        {"Opus", Codec::Opus, fourCC("Opus"), {}, "opus"},
        {"FLAC", Codec::FLAC, fourCC("fLaC"), {}, "fLaC"},
        {"ALAC", Codec::ALAC, fourCC("alac"), {}, "alac"},
        {"DTS-HD", Codec::DTS, fourCC("dtsh"), {}, "dtsh"},
        {"VP8", Codec::VP8, fourCC("vp08"), {}, "vp08"},
        {"WebVTT", Codec::WebVTT, fourCC("wvtt"), {}, "wvtt"},
        {"PCM", Codec::PCM, fourCC("sowt"), {}, nullptr},
        {"mov_text", Codec::MovText, fourCC("tx3g"), {}, nullptr},
        {"unknown", Codec::Unknown, fourCC("xyzw"), {}, nullptr},
    };
    for (const Case& c : cases) {
        check(c);
    }
}
