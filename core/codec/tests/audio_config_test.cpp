// AudioSpecificConfig: the fields, the output channels and rate, for configurations written
// bit by bit from ISO/IEC 14496-3.

#include <gtest/gtest.h>

#include "core/codec/AudioSpecificConfig.h"
#include "core/codec/tests/BitPattern.h"

using codec::AudioSpecificConfig;
using codectest::bits;

TEST(AudioSpecificConfig, ChannelsAndRatesAsADecoderPutsThemOut) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t type, base, rate, outputRate, channelConfiguration, channels;
        bool sbr, ps;
    };
    const Case cases[] = {
        {"LC 44.1 kHz stereo", {0x12, 0x10}, 2, 2, 44100, 44100, 2, 2, false, false},
        {"LC 48 kHz mono", {0x11, 0x88}, 2, 2, 48000, 48000, 1, 1, false, false},
        {"explicit 24-bit frequency",
         {0x17, 0x80, 0x56, 0x22, 0x10},
         2,
         2,
         44100,
         44100,
         2,
         2,
         false,
         false},
        {"escape: object type 32", {0xF8, 0x06, 0x80}, 32, 32, 48000, 48000, 4, 4, false, false},
        {"explicit SBR, core LC", {0x2B, 0x92, 0x08, 0x00}, 5, 2, 22050, 44100, 2, 2, true, false},
        {"explicit PS: one coded channel, two out", bits("11101 0110 0001 0011 00010 000"), 29, 2,
         24000, 48000, 1, 2, true, true},
        {"sync extensions after LC",
         bits("00010 0110 0010 000 01010110111 00101 1 0011 "
              "10101001000 1"),
         2, 2, 24000, 48000, 2, 2, true, true},
        {"sync extension, SBR absent", bits("00010 0110 0010 000 01010110111 00101 0 "), 2, 2,
         24000, 24000, 2, 2, false, false},
        {"5.1", bits("00010 0011 0110 000"), 2, 2, 48000, 48000, 6, 6, false, false},
        {"7.1 (configuration 7)", bits("00010 0011 0111 000"), 2, 2, 48000, 48000, 7, 8, false,
         false},
        {"6.1 (configuration 11)", bits("00010 0011 1011 000"), 2, 2, 48000, 48000, 11, 7, false,
         false},
        {"22.2 (configuration 13)", bits("00010 0011 1101 000"), 2, 2, 48000, 48000, 13, 24, false,
         false},
        {"reserved configuration 8", bits("00010 0011 1000 000"), 2, 2, 48000, 48000, 8, 0, false,
         false},
        // Configuration 0: the program config element has a single and a pair in front, a
        // pair behind and one LFE: six channels. After it, byte alignment and no comment.
        {"program config element",
         bits("00010 0011 0000 000 "
              "0000 01 0011 0010 0000 0001 01 000 0000 0 0 0 "
              "0 0000 1 0000  1 0001  0000  000 00000000"),
         2, 2, 48000, 48000, 0, 6, false, false},
        {"program config element cut short", bits("00010 0011 0000 000 0000 01 0011 0010"), 2, 2,
         48000, 48000, 0, 0, false, false},
        {"mono-mixdown and matrix fields skipped",
         bits("00010 0011 0000 000 "
              "0000 01 0011 0001 0000 0000 00 000 0000 1 0000 0 1 00 1 "
              "1 0000  00000 00000000"),
         2, 2, 48000, 48000, 0, 2, false, false},
    };
    for (const Case& c : cases) {
        AudioSpecificConfig config;
        ASSERT_TRUE(codec::parseAudioSpecificConfig(c.bytes.data(), c.bytes.size(), config))
            << c.what;
        EXPECT_EQ(config.audioObjectType, c.type) << c.what;
        EXPECT_EQ(config.baseObjectType, c.base) << c.what;
        EXPECT_EQ(config.samplingFrequency, c.rate) << c.what;
        EXPECT_EQ(config.outputSamplingFrequency(), c.outputRate) << c.what;
        EXPECT_EQ(config.channelConfiguration, c.channelConfiguration) << c.what;
        EXPECT_EQ(config.channelCount, c.channels) << c.what;
        EXPECT_EQ(config.hasSbr, c.sbr) << c.what;
        EXPECT_EQ(config.hasPs, c.ps) << c.what;
    }
}

TEST(AudioSpecificConfig, FirstFieldsCutShortFail) {
    AudioSpecificConfig config;
    config.channelCount = 99;
    for (const std::vector<uint8_t>& bytes :
         {std::vector<uint8_t>{0x17, 0x80}, std::vector<uint8_t>{0x12},
          bits("00101 0110 0010 00")}) {
        EXPECT_FALSE(codec::parseAudioSpecificConfig(bytes.data(), bytes.size(), config));
    }
    EXPECT_FALSE(codec::parseAudioSpecificConfig(nullptr, 0, config));
    EXPECT_EQ(config.channelCount, 99U);  // untouched
}
