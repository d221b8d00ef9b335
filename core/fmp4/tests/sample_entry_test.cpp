// Sample entries: exact bytes of every coding the writer knows, from configurations that
// real encoders made (ffmpeg's aac, libopus, flac and alac), and the payloads it refuses.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/fmp4/SampleEntry.h"
#include "core/fmp4/tests/BoxTree.h"

namespace {

using fmp4::AudioEntry;
using fmp4::ByteView;
using fmp4::EsdsConfig;
using fmp4::Fmp4Result;
using fmp4::PcmFormat;
using fmp4::VideoCoding;
using fmp4::VideoEntry;
using fmp4test::Bytes;
using fmp4test::concat;
using fmp4test::hex;
using fmp4test::toHex;

using Writer = std::function<Fmp4Result(std::vector<uint8_t>&)>;

struct Case {
    std::string name;
    Writer write;
    Bytes expected;
};

// Writes each case after two bytes already in the buffer, which must stay as they were.
void expectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out = {0xAA, 0xBB};
        ASSERT_EQ(c.write(out), Fmp4Result::Ok);
        EXPECT_EQ(toHex(out), toHex(concat({{0xAA, 0xBB}, c.expected})));
    }
}

// The fields of an audio entry; extra boxes, when given, must outlive it.
AudioEntry audio(uint16_t channels, uint16_t bits, uint32_t rate, ByteView extra = {}) {
    AudioEntry entry;
    entry.channelCount = channels;
    entry.sampleSize = bits;
    entry.sampleRate = rate;
    entry.extraBoxes = extra;
    return entry;
}

// SampleEntry and VisualSampleEntry fields of a 160x120 entry of the type, after the size.
Bytes visualHeader(const char* type) {
    return concat({hex(type),
                   hex("000000000000 0001 0000 0000 000000000000000000000000 00a0 0078"
                       "00480000 00480000 00000000 0001"),
                   Bytes(32, 0), hex("0018 ffff")});
}

// The real decoder configurations used below, as ffmpeg 5.1 made them.
// OpusHead of libopus, stereo (CodecPrivate of a WebM file): pre-skip 312, input 48 kHz.
const Bytes kOpusHeadStereo = hex("4f707573 48656164 01 02 3801 80bb0000 0000 00");
// OpusHead of libopus, 5.1 with mapping family 1: 4 streams, 2 coupled, mapping 0 4 1 2 3 5.
const Bytes kOpusHead51 =
    hex("4f707573 48656164 01 06 3801 80bb0000 0000 01 04 02 00 04 01 02 03 05");
// The start of a .flac file of ffmpeg's flac encoder, stereo 16-bit 44.1 kHz: STREAMINFO,
// VORBIS_COMMENT (vendor "ffmpeg"), then the header of an 8192-byte PADDING block.
const Bytes kFlacStreamInfo44k =
    hex("1200 1200 000407 00050a 0ac442f000005622 8eb4f38c6d95c20efdc6beee632a277b");
Bytes flacHeader44k() {
    return concat({hex("664c6143 00000022"), kFlacStreamInfo44k,
                   hex("0400000e 06000000 66666d706567 00000000 81002000"), Bytes(8192, 0)});
}
// The same at 96 kHz: STREAMINFO alone, not marked last.
const Bytes kFlacStreamInfo96k =
    hex("2000 2000 00049d 000897 177002f000007080 e993f631b4209a84e3fcc3d78b2b1f97");
// ALACSpecificConfig of ffmpeg's alac encoder, stereo 16-bit 96 kHz.
const Bytes kAlac96k = hex("00001000 00 10 28 0a 0e 02 0000 00004004 002ee000 00017700");

TEST(AudioSampleEntry, EveryCodingByteForByte) {
    const Bytes aacLc = hex("1210");  // AAC LC, 44.1 kHz (index 4), stereo
    const Bytes btrt = hex("00000014 62747274 00000000 0001f400 0001f400");
    const std::vector<Case> cases = {
        {"AAC-LC 44.1 kHz stereo: esds with AudioSpecificConfig and bit rates",
         [&](std::vector<uint8_t>& out) {
             EsdsConfig esds;
             esds.objectTypeIndication = 0x40;
             esds.decoderSpecificInfo = aacLc;
             esds.bufferSizeDB = 6144;
             esds.maxBitrate = 139264;
             esds.avgBitrate = 128000;
             return fmp4::writeMp4aSampleEntry(audio(2, 16, 44100), esds, out);
         },
         hex("0000004b 6d703461 000000000000 0001 0000000000000000 0002 0010 0000 0000 ac440000"
             "00000027 65736473 00000000"
             "03 19 0000 00"
             "04 11 40 15 001800 00022000 0001f400"
             "05 02 1210"
             "06 01 02")},
        {"MP3 (0x6B) mono 48 kHz: no DecSpecificInfo",
         [&](std::vector<uint8_t>& out) {
             EsdsConfig esds;
             esds.objectTypeIndication = 0x6B;
             esds.maxBitrate = 128000;
             esds.avgBitrate = 128000;
             return fmp4::writeMp4aSampleEntry(audio(1, 16, 48000), esds, out);
         },
         hex("00000047 6d703461 000000000000 0001 0000000000000000 0001 0010 0000 0000 bb800000"
             "00000023 65736473 00000000 03 15 0000 00 04 0d 6b 15 000000 0001f400 0001f400"
             "06 01 02")},
        {"Opus stereo: dOps from libopus's OpusHead",
         [&](std::vector<uint8_t>& out) {
             return fmp4::writeOpusSampleEntry(kOpusHeadStereo, out);
         },
         hex("00000037 4f707573 000000000000 0001 0000000000000000 0002 0010 0000 0000 bb800000"
             "00000013 644f7073 00 02 0138 0000bb80 0000 00")},
        {"Opus 5.1: dOps keeps the mapping table",
         [&](std::vector<uint8_t>& out) { return fmp4::writeOpusSampleEntry(kOpusHead51, out); },
         hex("0000003f 4f707573 000000000000 0001 0000000000000000 0006 0010 0000 0000 bb800000"
             "0000001b 644f7073 00 06 0138 0000bb80 0000 01 04 02 00 04 01 02 03 05")},
        {"Opus: input rate and a negative gain turn big-endian; the entry stays at 48 kHz",
         [&](std::vector<uint8_t>& out) {
             return fmp4::writeOpusSampleEntry(hex("4f707573 48656164 01 01 3801 44ac0000 00ff 00"),
                                               out);
         },
         hex("00000037 4f707573 000000000000 0001 0000000000000000 0001 0010 0000 0000 bb800000"
             "00000013 644f7073 00 01 0138 0000ac44 ff00 00")},
        {"FLAC 44.1 kHz: dfLa keeps STREAMINFO alone, marked last",
         [&](std::vector<uint8_t>& out) {
             return fmp4::writeFlacSampleEntry(flacHeader44k(), out);
         },
         concat({hex("00000056 664c6143 000000000000 0001 0000000000000000 0002 0010 0000 0000"
                     "ac440000 00000032 64664c61 00000000 80000022"),
                 kFlacStreamInfo44k})},
        {"FLAC 96 kHz: the entry's rate field is halved to 48 kHz",
         [&](std::vector<uint8_t>& out) {
             return fmp4::writeFlacSampleEntry(
                 concat({hex("664c6143 00000022"), kFlacStreamInfo96k}), out);
         },
         concat({hex("00000056 664c6143 000000000000 0001 0000000000000000 0002 0010 0000 0000"
                     "bb800000 00000032 64664c61 00000000 80000022"),
                 kFlacStreamInfo96k})},
        {"ALAC 96 kHz: alac full box, fields from the configuration",
         [&](std::vector<uint8_t>& out) { return fmp4::writeAlacSampleEntry(kAlac96k, out); },
         concat({hex("00000048 616c6163 000000000000 0001 0000000000000000 0002 0010 0000 0000"
                     "bb800000 00000024 616c6163 00000000"),
                 kAlac96k})},
        {"AC-3: dac3 as given",
         [&](std::vector<uint8_t>& out) {
             return fmp4::writeAc3SampleEntry(audio(2, 16, 48000), hex("1010c0"), out);
         },
         hex("0000002f 61632d33 000000000000 0001 0000000000000000 0002 0010 0000 0000 bb800000"
             "0000000b 64616333 1010c0")},
        {"E-AC-3 5.1: dec3 as given",
         [&](std::vector<uint8_t>& out) {
             return fmp4::writeEac3SampleEntry(audio(6, 16, 48000), hex("0300200f00"), out);
         },
         hex("00000031 65632d33 000000000000 0001 0000000000000000 0006 0010 0000 0000 bb800000"
             "0000000d 64656333 0300200f00")},
        {"ipcm 24-bit little-endian stereo",
         [&](std::vector<uint8_t>& out) {
             return fmp4::writePcmSampleEntry(audio(2, 24, 48000), PcmFormat{false, true}, out);
         },
         hex("00000032 6970636d 000000000000 0001 0000000000000000 0002 0018 0000 0000 bb800000"
             "0000000e 70636d43 00000000 01 18")},
        {"fpcm 64-bit big-endian mono, an extra box after pcmC",
         [&](std::vector<uint8_t>& out) {
             return fmp4::writePcmSampleEntry(audio(1, 64, 44100, btrt), PcmFormat{true, false},
                                              out);
         },
         concat({hex("00000046 6670636d 000000000000 0001 0000000000000000 0001 0040 0000 0000"
                     "ac440000 0000000e 70636d43 00000000 00 40"),
                 btrt})},
    };
    expectCases(cases);
}

TEST(AudioSampleEntry, DescriptorSizesPastOneByteTakeMoreBytes) {
    // A DecoderSpecificInfo of 130 bytes: its size needs two bytes (0x81 0x02), and so do the
    // descriptors around it (146 = 0x81 0x12, 155 = 0x81 0x1b).
    const Bytes info(130, 0x11);
    EsdsConfig esds;
    esds.decoderSpecificInfo = info;
    std::vector<uint8_t> out;
    ASSERT_EQ(fmp4::writeMp4aSampleEntry(audio(2, 16, 48000), esds, out), Fmp4Result::Ok);
    const Bytes expectedEsds =
        concat({hex("000000aa 65736473 00000000 03 811b 0000 00 04 8112 40 15 000000 00000000"
                    "00000000 05 8102"),
                info, hex("06 01 02")});
    EXPECT_EQ(toHex(Bytes(out.begin() + 36, out.end())), toHex(expectedEsds));
}

TEST(AudioSampleEntry, RatesFromSixtyFiveThousandFiveHundredThirtySixHalveUntilTheyFit) {
    const struct {
        uint32_t rate;
        uint32_t field;
    } cases[] = {
        {8000, 8000},    {44100, 44100},  {65535, 65535},  {65536, 32768},  {88200, 44100},
        {96000, 48000},  {176400, 44100}, {192000, 48000}, {352800, 44100}, {384000, 48000},
        {100000, 50000}, {65537, 65535},  {131074, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        std::vector<uint8_t> out;
        ASSERT_EQ(fmp4::writeMp4aSampleEntry(audio(2, 16, c.rate), EsdsConfig(), out),
                  Fmp4Result::Ok);
        // samplerate(32) lies 32 bytes into the entry.
        EXPECT_EQ(fmp4test::readBig(out, 32, 4), uint64_t{c.field} << 16);
    }
}

TEST(AudioSampleEntry, RefusesWhatItCannotWriteAndLeavesTheBufferAsItWas) {
    const Bytes ac3 = hex("1010c0");
    const Bytes flacMarker = hex("664c6143");
    const std::vector<std::pair<std::string, std::function<Fmp4Result(std::vector<uint8_t>&)>>>
        cases = {
            {"no channel",
             [&](auto& out) { return fmp4::writeAc3SampleEntry(audio(0, 16, 48000), ac3, out); }},
            {"no sample rate",
             [&](auto& out) { return fmp4::writeAc3SampleEntry(audio(2, 16, 0), ac3, out); }},
            {"dac3 of two bytes",
             [&](auto& out) {
                 return fmp4::writeAc3SampleEntry(audio(2, 16, 48000), hex("1010"), out);
             }},
            {"dec3 of four bytes",
             [&](auto& out) {
                 return fmp4::writeEac3SampleEntry(audio(2, 16, 48000), hex("0300200f"), out);
             }},
            {"extra bytes that are not boxes",
             [&](auto& out) {
                 return fmp4::writeAc3SampleEntry(audio(2, 16, 48000, flacMarker), ac3, out);
             }},
            {"OpusHead of its magic alone",
             [&](auto& out) { return fmp4::writeOpusSampleEntry(hex("4f707573 48656164"), out); }},
            {"OpusHead cut short",
             [&](auto& out) {
                 return fmp4::writeOpusSampleEntry(
                     Bytes(kOpusHeadStereo.begin(), kOpusHeadStereo.end() - 1), out);
             }},
            {"OpusHead of another major version",
             [&](auto& out) {
                 return fmp4::writeOpusSampleEntry(
                     hex("4f707573 48656164 10 02 3801 80bb0000 0000 00"), out);
             }},
            {"OpusHead family 0 with three channels",
             [&](auto& out) {
                 return fmp4::writeOpusSampleEntry(
                     hex("4f707573 48656164 01 03 3801 80bb0000 0000 00"), out);
             }},
            {"OpusHead mapping table cut short",
             [&](auto& out) {
                 return fmp4::writeOpusSampleEntry(
                     Bytes(kOpusHead51.begin(), kOpusHead51.end() - 1), out);
             }},
            {"OpusHead with no stream",
             [&](auto& out) {
                 Bytes head = kOpusHead51;
                 head[19] = 0;
                 return fmp4::writeOpusSampleEntry(head, out);
             }},
            {"OpusHead with more coupled than streams",
             [&](auto& out) {
                 Bytes head = kOpusHead51;
                 head[20] = 5;
                 return fmp4::writeOpusSampleEntry(head, out);
             }},
            {"FLAC without its marker",
             [&](auto& out) {
                 return fmp4::writeFlacSampleEntry(
                     concat({hex("664c6144 00000022"), kFlacStreamInfo44k}), out);
             }},
            {"FLAC whose first block is not STREAMINFO",
             [&](auto& out) {
                 return fmp4::writeFlacSampleEntry(
                     concat({hex("664c6143 04000022"), kFlacStreamInfo44k}), out);
             }},
            {"FLAC STREAMINFO of 33 bytes",
             [&](auto& out) {
                 return fmp4::writeFlacSampleEntry(
                     concat({hex("664c6143 00000021"), kFlacStreamInfo44k}), out);
             }},
            {"FLAC STREAMINFO cut short",
             [&](auto& out) {
                 return fmp4::writeFlacSampleEntry(
                     concat({hex("664c6143 00000022"),
                             Bytes(kFlacStreamInfo44k.begin(), kFlacStreamInfo44k.end() - 1)}),
                     out);
             }},
            {"FLAC rate 0",
             [&](auto& out) {
                 Bytes info = kFlacStreamInfo44k;
                 info[10] = info[11] = 0;
                 info[12] &= 0x0F;
                 return fmp4::writeFlacSampleEntry(concat({hex("664c6143 00000022"), info}), out);
             }},
            {"ALAC of 23 bytes",
             [&](auto& out) {
                 return fmp4::writeAlacSampleEntry(Bytes(kAlac96k.begin(), kAlac96k.end() - 1),
                                                   out);
             }},
            {"ALAC without channels",
             [&](auto& out) {
                 Bytes alac = kAlac96k;
                 alac[9] = 0;
                 return fmp4::writeAlacSampleEntry(alac, out);
             }},
            {"ipcm of 8 bits",
             [&](auto& out) {
                 return fmp4::writePcmSampleEntry(audio(2, 8, 48000), PcmFormat{false, false}, out);
             }},
            {"fpcm of 16 bits",
             [&](auto& out) {
                 return fmp4::writePcmSampleEntry(audio(2, 16, 48000), PcmFormat{true, false}, out);
             }},
        };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        std::vector<uint8_t> out = {0xAA, 0xBB};
        EXPECT_EQ(c.second(out), Fmp4Result::InvalidArgument);
        EXPECT_EQ(out, (std::vector<uint8_t>{0xAA, 0xBB}));
    }
    // PCM above 65535 Hz: nothing a player reads would carry the true rate.
    std::vector<uint8_t> out;
    EXPECT_EQ(fmp4::writePcmSampleEntry(audio(2, 24, 96000), PcmFormat{false, true}, out),
              Fmp4Result::TooLarge);
    EXPECT_TRUE(out.empty());
}

VideoEntry video(VideoCoding coding, const Bytes& config, ByteView extra = {}) {
    VideoEntry entry;
    entry.coding = coding;
    entry.width = 160;
    entry.height = 120;
    entry.decoderConfig = config;
    entry.extraBoxes = extra;
    return entry;
}

TEST(VideoSampleEntry, EveryCodingByteForByte) {
    const Bytes avcC = hex("0164000cffe1000467640cac01000468ee3cb0");
    const Bytes hvcC = concat({hex("01"), Bytes(22, 0x5A)});
    const Bytes av1C = hex("81000c000a0a00000003b4ff736be401");  // libaom-av1's
    const Bytes vpcC = hex("000a820202020000");                  // libvpx-vp9's, 8-bit 4:2:0
    const Bytes extras =
        hex("00000013 636f6c72 6e636c78 0001 0001 0001 00"  // colr nclx, BT.709
            "00000010 70617370 00000001 00000001");         // pasp 1:1
    const std::vector<Case> cases = {
        {"avc1 with avcC",
         [&](std::vector<uint8_t>& out) {
             return fmp4::writeVideoSampleEntry(video(VideoCoding::Avc1, avcC), out);
         },
         concat({hex("00000071"), visualHeader("61766331"), hex("0000001b 61766343"), avcC})},
        {"avc3 with avcC",
         [&](std::vector<uint8_t>& out) {
             return fmp4::writeVideoSampleEntry(video(VideoCoding::Avc3, avcC), out);
         },
         concat({hex("00000071"), visualHeader("61766333"), hex("0000001b 61766343"), avcC})},
        {"hvc1 with hvcC",
         [&](std::vector<uint8_t>& out) {
             return fmp4::writeVideoSampleEntry(video(VideoCoding::Hvc1, hvcC), out);
         },
         concat({hex("00000075"), visualHeader("68766331"), hex("0000001f 68766343"), hvcC})},
        {"hev1 with hvcC and the passthrough boxes after it",
         [&](std::vector<uint8_t>& out) {
             return fmp4::writeVideoSampleEntry(video(VideoCoding::Hev1, hvcC, extras), out);
         },
         concat(
             {hex("00000098"), visualHeader("68657631"), hex("0000001f 68766343"), hvcC, extras})},
        {"av01 with av1C",
         [&](std::vector<uint8_t>& out) {
             return fmp4::writeVideoSampleEntry(video(VideoCoding::Av01, av1C), out);
         },
         concat({hex("0000006e"), visualHeader("61763031"), hex("00000018 61763143"), av1C})},
        {"vp09 with vpcC, a full box of version 1",
         [&](std::vector<uint8_t>& out) {
             return fmp4::writeVideoSampleEntry(video(VideoCoding::Vp09, vpcC), out);
         },
         concat(
             {hex("0000006a"), visualHeader("76703039"), hex("00000014 76706343 01000000"), vpcC})},
    };
    expectCases(cases);
}

TEST(VideoSampleEntry, RefusesWhatItCannotWriteAndLeavesTheBufferAsItWas) {
    const Bytes avcC = hex("0164000cffe1000467640cac01000468ee3cb0");
    const Bytes hvcC = concat({hex("01"), Bytes(22, 0x5A)});
    const struct {
        std::string name;
        VideoCoding coding;
        Bytes config;
        Bytes extra;
        uint32_t width;
        uint32_t height;
    } cases[] = {
        {"width 0", VideoCoding::Avc1, avcC, {}, 0, 120},
        {"height 65536", VideoCoding::Avc1, avcC, {}, 160, 65536},
        {"no configuration", VideoCoding::Avc1, {}, {}, 160, 120},
        {"avcC of version 0", VideoCoding::Avc1, hex("0064000cffe100"), {}, 160, 120},
        {"hvcC cut short", VideoCoding::Hvc1, Bytes(hvcC.begin(), hvcC.end() - 1), {}, 160, 120},
        {"av1C without its marker", VideoCoding::Av01, hex("01000c00"), {}, 160, 120},
        {"vpcC whose initialisation data is missing",
         VideoCoding::Vp09,
         hex("000a820202020002"),
         {},
         160,
         120},
        {"vpcC given as a whole box",
         VideoCoding::Vp09,
         hex("00000014 76706343 01000000 000a820202020000"),
         {},
         160,
         120},
        {"extra box of size 7", VideoCoding::Hvc1, hvcC, hex("00000007 61626364"), 160, 120},
        {"extra box past the end", VideoCoding::Hvc1, hvcC, hex("00000010 70617370 00000001"), 160,
         120},
        {"extra bytes after the boxes", VideoCoding::Hvc1, hvcC, hex("00000008 66726565 0000"), 160,
         120},
        {"extra box of size 0", VideoCoding::Hvc1, hvcC, hex("00000000 66726565"), 160, 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VideoEntry entry = video(c.coding, c.config, c.extra);
        entry.width = c.width;
        entry.height = c.height;
        std::vector<uint8_t> out = {0xAA, 0xBB};
        EXPECT_EQ(fmp4::writeVideoSampleEntry(entry, out), Fmp4Result::InvalidArgument);
        EXPECT_EQ(out, (std::vector<uint8_t>{0xAA, 0xBB}));
    }
}

}  // namespace
