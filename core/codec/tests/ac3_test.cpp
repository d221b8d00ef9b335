// AC-3 and E-AC-3 sync frames written field by field from ATSC A/52 and ETSI TS 102 366,
// and the dac3 and dec3 payloads made of them.

#include <gtest/gtest.h>

#include "core/codec/Ac3.h"
#include "core/codec/tests/BitPattern.h"

using codectest::bits;
using Bytes = std::vector<uint8_t>;

namespace {

const char* kSync = "0000 1011 0111 0111 ";

// A frame of size bytes whose header is the pattern.
Bytes frame(const std::string& header, size_t size) {
    return bits(kSync + header, size);
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// crc1, fscod, frmsizecod, bsid 8, bsmod, acmod, mixing levels, lfeon
const std::string kAc3FiveOne = "0000000000000000 00 011110 01000 000 111 00 00 1";
const std::string kAc3Stereo44 = "0000000000000000 01 010101 01000 000 010 00 0";

}  // namespace

TEST(Ac3, Dac3AndChannelsFromTheFirstFrame) {
    struct Case {
        const char* what;
        std::string header;
        uint32_t frameSize, rate, channels;
        Bytes dac3;  // fscod bsid bsmod acmod lfeon bit_rate_code reserved
    };
    const Case cases[] = {
        // 448 kbit/s at 48 kHz: 1792 bytes
        {"5.1 448k 48 kHz", kAc3FiveOne, 1792, 48000, 6, bits("00 01000 000 111 1 01111 00000")},
        // 192 kbit/s at 44.1 kHz, the odd code of the pair: 418 words
        {"2/0 192k 44.1 kHz", kAc3Stereo44, 836, 44100, 2, bits("01 01000 000 010 0 01010 00000")},
        // 1/0 at 32 kHz, 96 kbit/s (code 12): 3 words per kbit/s; bsmod 2 (dialogue)
        {"1/0 96k 32 kHz", "0000000000000000 10 001100 01000 010 001 0", 576, 32000, 1,
         bits("10 01000 010 001 0 00110 00000")},
        // 1+1 dual mono counts two channels
        {"1+1 dual mono", "0000000000000000 00 001100 00110 000 000 1", 384, 48000, 3,
         bits("00 00110 000 000 1 00110 00000")},
    };
    for (const Case& c : cases) {
        const Bytes bytes = frame(c.header, c.frameSize);
        codec::Ac3FrameHeader header;
        ASSERT_TRUE(codec::parseAc3FrameHeader(bytes.data(), bytes.size(), header)) << c.what;
        EXPECT_FALSE(header.enhanced) << c.what;
        EXPECT_EQ(header.frameSize, c.frameSize) << c.what;
        codec::Ac3Config config;
        ASSERT_TRUE(codec::ac3ConfigFromFrame(bytes.data(), bytes.size(), config)) << c.what;
        EXPECT_EQ(config.sampleRate(), c.rate) << c.what;
        EXPECT_EQ(config.channelCount(), c.channels) << c.what;
        EXPECT_EQ(config.dac3(), c.dac3) << c.what;
        codec::Ac3Config back;
        ASSERT_TRUE(codec::parseDac3(c.dac3.data(), c.dac3.size(), back)) << c.what;
        EXPECT_EQ(back.dac3(), c.dac3) << c.what;
        EXPECT_EQ(back.channelCount(), c.channels) << c.what;
    }
}

TEST(Ac3, BrokenFramesAreRefused) {
    const Bytes good = frame(kAc3FiveOne, 1792);
    codec::Ac3FrameHeader header;
    for (size_t cut = 0; cut < 6; ++cut) {
        EXPECT_FALSE(codec::parseAc3FrameHeader(good.data(), cut, header)) << cut;
    }
    Bytes noSync = good;
    noSync[1] = 0x78;
    EXPECT_FALSE(codec::parseAc3FrameHeader(noSync.data(), noSync.size(), header));
    // fscod 3 (reserved), frmsizecod 38, bsid 17
    for (const char* bad : {"0000000000000000 11 011110 01000 000 111 00 00 1",
                            "0000000000000000 00 100110 01000 000 111 00 00 1",
                            "0000000000000000 00 011110 10001 000 111 00 00 1"}) {
        const Bytes bytes = frame(bad, 64);
        EXPECT_FALSE(codec::parseAc3FrameHeader(bytes.data(), bytes.size(), header)) << bad;
    }
    codec::Ac3Config config;
    EXPECT_FALSE(codec::parseDac3(good.data(), 2, config));
}

namespace {

// strmtyp 0, substream 0, 768 bytes (frmsiz 383), 48 kHz, six blocks, 2/0, bsid 16,
// dialnorm, no compr, no mixing metadata, info metadata with bsmod 2.
const std::string kIndependent = "00 000 00101111111 00 11 010 0 10000 11111 0 0 1 010";
// strmtyp 1, substream 0, 512 bytes, 2/0, chanmap with Lrs/Rrs only (0x0200).
const std::string kDependent =
    "01 000 00011111111 00 11 010 0 10000 11111 0 1 0000001000000000 0 0";

}  // namespace

TEST(Eac3, Dec3FromTheFirstAccessUnit) {
    struct Case {
        const char* what;
        Bytes frames;
        uint32_t rate, channels;
        Bytes dec3;  // data_rate num_ind_sub | fscod bsid r asvc bsmod acmod lfeon r num_dep ...
    };
    const Case cases[] = {
        {"one independent substream", join({frame(kIndependent, 768), frame(kIndependent, 768)}),
         48000, 2,
         // 768 bytes per 1536 samples at 48 kHz: 192 kbit/s
         bits("0000011000000 000  00 10000 0 0 010 010 0 000 0000 0")},
        {"a dependent substream adds Lrs/Rrs",
         join({frame(kIndependent, 768), frame(kDependent, 512), frame(kIndependent, 768)}), 48000,
         4,
         // 1280 bytes per access unit: 320 kbit/s; chan_loc with its second bit (Lrs/Rrs)
         bits("0000101000000 000  00 10000 0 0 010 010 0 000 0001 010000000")},
        // 5.1 with mixing metadata (dmixmod, the four mix levels, the LFE mix level, no
        // program scale, mixdef 0, no mix config), then bsmod 7.
        {"mixing metadata skipped to reach bsmod",
         frame("00 000 00101111111 00 11 111 1 10000 11111 0 "
               "1 10 001 010 011 100 1 00111 0 0 00 0 "
               "1 111",
               768),
         48000, 6, bits("0000011000000 000  00 10000 0 0 111 111 1 000 0000 0")},
        // Two independent substreams (a second programme)
        {"two independent substreams",
         join({frame(kIndependent, 768),
               frame("00 001 00101111111 00 11 001 0 10000 11111 0 0 0", 768)}),
         48000, 2,
         bits("0000110000000 001  00 10000 0 0 010 010 0 000 0000 0 "
              "00 10000 0 0 000 001 0 000 0000 0")},
        // An AC-3 frame stands for substream 0, with E-AC-3 dependents after it.
        {"AC-3 core with a dependent", join({frame(kAc3FiveOne, 1792), frame(kDependent, 512)}),
         48000, 8, bits("0001001000000 000  00 01000 0 0 000 111 1 000 0001 010000000")},
    };
    for (const Case& c : cases) {
        codec::Eac3Config config;
        ASSERT_TRUE(codec::eac3ConfigFromFrames(c.frames.data(), c.frames.size(), config))
            << c.what;
        EXPECT_EQ(config.sampleRate(), c.rate) << c.what;
        EXPECT_EQ(config.channelCount(), c.channels) << c.what;
        EXPECT_EQ(config.dec3(), c.dec3) << c.what;
        codec::Eac3Config back;
        ASSERT_TRUE(codec::parseDec3(c.dec3.data(), c.dec3.size(), back)) << c.what;
        EXPECT_EQ(back.dec3(), c.dec3) << c.what;
        EXPECT_EQ(back.channelCount(), c.channels) << c.what;
    }
    codec::Eac3Config config;
    const Bytes dependentFirst = frame(kDependent, 512);
    EXPECT_FALSE(codec::eac3ConfigFromFrames(dependentFirst.data(), dependentFirst.size(), config));
    EXPECT_FALSE(codec::eac3ConfigFromFrames(nullptr, 0, config));
}
