// Init segments: every box byte for byte, the display matrices of the four rotations, the
// packed languages, and the track sets refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/fmp4/InitSegment.h"
#include "core/fmp4/SampleEntry.h"
#include "core/fmp4/tests/BoxTree.h"

namespace {

using fmp4::Fmp4Result;
using fmp4::TrackConfig;
using fmp4::TrackKind;
using fmp4test::Box;
using fmp4test::boxBytes;
using fmp4test::Bytes;
using fmp4test::childrenOf;
using fmp4test::concat;
using fmp4test::findPath;
using fmp4test::hex;
using fmp4test::makeBox;
using fmp4test::toHex;

Bytes hevcEntry() {
    fmp4::VideoEntry entry;
    entry.coding = fmp4::VideoCoding::Hvc1;
    entry.width = 160;
    entry.height = 120;
    const Bytes config = concat({hex("01"), Bytes(22, 0)});
    entry.decoderConfig = config;
    Bytes out;
    EXPECT_EQ(fmp4::writeVideoSampleEntry(entry, out), Fmp4Result::Ok);
    return out;
}

Bytes aacEntry() {
    fmp4::AudioEntry entry;
    entry.channelCount = 2;
    entry.sampleRate = 44100;
    fmp4::EsdsConfig esds;
    const Bytes info = hex("1210");
    esds.decoderSpecificInfo = info;
    Bytes out;
    EXPECT_EQ(fmp4::writeMp4aSampleEntry(entry, esds, out), Fmp4Result::Ok);
    return out;
}

TrackConfig videoTrack(uint32_t id, uint32_t rotation = 0) {
    TrackConfig track;
    track.trackId = id;
    track.kind = TrackKind::Video;
    track.timescale = 12800;
    track.width = 160;
    track.height = 120;
    track.rotation = rotation;
    track.sampleEntry = hevcEntry();
    return track;
}

TrackConfig audioTrack(uint32_t id, const std::string& language = "eng") {
    TrackConfig track;
    track.trackId = id;
    track.kind = TrackKind::Audio;
    track.timescale = 44100;
    track.language = language;
    track.sampleEntry = aacEntry();
    return track;
}

Bytes initOf(const std::vector<TrackConfig>& tracks) {
    Bytes out;
    EXPECT_EQ(fmp4::writeInitSegment(tracks, out), Fmp4Result::Ok);
    return out;
}

std::vector<std::string> typesOf(const std::vector<Box>& boxes) {
    std::vector<std::string> types;
    for (const Box& box : boxes) {
        types.push_back(box.type);
    }
    return types;
}

TEST(InitSegment, EveryBoxByteForByte) {
    const Bytes init = initOf({videoTrack(1), audioTrack(2)});
    const std::vector<Box> top = fmp4test::boxesIn(init, 0, init.size());
    ASSERT_EQ(typesOf(top), (std::vector<std::string>{"ftyp", "moov"}));
    ASSERT_EQ(top.back().end(), init.size());
    EXPECT_EQ(toHex(boxBytes(init, top[0])),
              toHex(hex("0000001c 66747970 69736f36 00000000 69736f36 69736f35 6d703431")));

    const std::vector<Box> moov = childrenOf(init, top[1]);
    ASSERT_EQ(typesOf(moov), (std::vector<std::string>{"mvhd", "trak", "trak", "mvex"}));
    EXPECT_EQ(toHex(boxBytes(init, moov[0])),
              toHex(hex("0000006c 6d766864 00000000 00000000 00000000 000003e8 00000000"
                        "00010000 0100 0000 00000000 00000000"
                        "00010000 00000000 00000000 00000000 00010000 00000000"
                        "00000000 00000000 40000000"
                        "00000000 00000000 00000000 00000000 00000000 00000000 00000003")));
    EXPECT_EQ(
        toHex(boxBytes(init, moov[3])),
        toHex(hex("00000048 6d766578"
                  "00000020 74726578 00000000 00000001 00000001 00000000 00000000 00000000"
                  "00000020 74726578 00000000 00000002 00000001 00000000 00000000 00000000")));

    const Bytes identity =
        hex("00010000 00000000 00000000 00000000 00010000 00000000 00000000 00000000 40000000");
    const Bytes emptyTables =
        hex("00000010 73747473 00000000 00000000"           // stts
            "00000010 73747363 00000000 00000000"           // stsc
            "00000014 7374737a 00000000 00000000 00000000"  // stsz
            "00000010 7374636f 00000000 00000000");         // stco
    const Bytes dinf =
        hex("00000024 64696e66 0000001c 64726566 00000000 00000001"
            "0000000c 75726c20 00000001");
    const struct {
        Box trak;
        Bytes tkhd, mdhd, hdlr, mediaHeader, entry;
    } tracks[] = {
        {moov[1],
         concat({hex("0000005c 746b6864 00000007 00000000 00000000 00000001 00000000 00000000"
                     "00000000 00000000 0000 0000 0000 0000"),
                 identity, hex("00a00000 00780000")}),
         hex("00000020 6d646864 00000000 00000000 00000000 00003200 00000000 55c4 0000"),
         hex("0000002d 68646c72 00000000 00000000 76696465 00000000 00000000 00000000"
             "566964656f48616e646c657200"),
         hex("00000014 766d6864 00000001 0000 0000 0000 0000"), hevcEntry()},
        {moov[2],
         concat({hex("0000005c 746b6864 00000007 00000000 00000000 00000002 00000000 00000000"
                     "00000000 00000000 0000 0000 0100 0000"),
                 identity, hex("00000000 00000000")}),
         hex("00000020 6d646864 00000000 00000000 00000000 0000ac44 00000000 15c7 0000"),
         hex("0000002d 68646c72 00000000 00000000 736f756e 00000000 00000000 00000000"
             "536f756e6448616e646c657200"),
         hex("00000010 736d6864 00000000 0000 0000"), aacEntry()},
    };
    for (const auto& track : tracks) {
        SCOPED_TRACE(track.trak.offset);
        const std::vector<Box> trak = childrenOf(init, track.trak);
        ASSERT_EQ(typesOf(trak), (std::vector<std::string>{"tkhd", "mdia"}));
        EXPECT_EQ(toHex(boxBytes(init, trak[0])), toHex(track.tkhd));
        const std::vector<Box> mdia = childrenOf(init, trak[1]);
        ASSERT_EQ(typesOf(mdia), (std::vector<std::string>{"mdhd", "hdlr", "minf"}));
        EXPECT_EQ(toHex(boxBytes(init, mdia[0])), toHex(track.mdhd));
        EXPECT_EQ(toHex(boxBytes(init, mdia[1])), toHex(track.hdlr));
        const std::vector<Box> minf = childrenOf(init, mdia[2]);
        ASSERT_EQ(minf.size(), 3u);
        EXPECT_EQ(toHex(boxBytes(init, minf[0])), toHex(track.mediaHeader));
        EXPECT_EQ(toHex(boxBytes(init, minf[1])), toHex(dinf));
        const Bytes stsd = makeBox("stsd", concat({hex("00000000 00000001"), track.entry}));
        EXPECT_EQ(toHex(boxBytes(init, minf[2])),
                  toHex(makeBox("stbl", concat({stsd, emptyTables}))));
    }
}

TEST(InitSegment, RotationsWriteTheDisplayMatrix) {
    const struct {
        uint32_t rotation;
        Bytes matrix;
    } cases[] = {
        {0,
         hex("00010000 00000000 00000000 00000000 00010000 00000000 00000000 00000000 40000000")},
        {90,
         hex("00000000 00010000 00000000 ffff0000 00000000 00000000 00000000 00000000 40000000")},
        {180,
         hex("ffff0000 00000000 00000000 00000000 ffff0000 00000000 00000000 00000000 40000000")},
        {270,
         hex("00000000 ffff0000 00000000 00010000 00000000 00000000 00000000 00000000 40000000")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rotation);
        const Bytes init = initOf({videoTrack(1, c.rotation)});
        const Box tkhd = findPath(init, fmp4test::boxesIn(init, 0, init.size()), "moov/trak/tkhd");
        ASSERT_EQ(tkhd.type, "tkhd");
        // version and flags, times, id, reserved, duration, reserved, layer, group, volume,
        // reserved: the matrix starts 40 bytes into the payload; width and height follow.
        const size_t at = tkhd.payload() + 40;
        EXPECT_EQ(toHex(Bytes(init.begin() + at, init.begin() + at + 36)), toHex(c.matrix));
        EXPECT_EQ(toHex(Bytes(init.begin() + at + 36, init.begin() + at + 44)),
                  toHex(hex("00a00000 00780000")));
    }
}

TEST(InitSegment, LanguagesArePackedAsThreeFiveBitLetters) {
    const struct {
        std::string language;
        uint16_t packed;
    } cases[] = {
        {"", 0x55C4},    {"und", 0x55C4}, {"eng", 0x15C7}, {"ENG", 0x15C7},
        {"fra", 0x1A41}, {"deu", 0x10B5}, {"zho", 0x690F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        const Bytes init = initOf({audioTrack(1, c.language)});
        const Box mdhd =
            findPath(init, fmp4test::boxesIn(init, 0, init.size()), "moov/trak/mdia/mdhd");
        ASSERT_EQ(mdhd.type, "mdhd");
        EXPECT_EQ(fmp4test::readBig(init, mdhd.payload() + 20, 2), c.packed);
    }
}

TEST(InitSegment, NextTrackIdFollowsTheLargestId) {
    const Bytes init = initOf({videoTrack(7), audioTrack(3)});
    const Box mvhd = findPath(init, fmp4test::boxesIn(init, 0, init.size()), "moov/mvhd");
    EXPECT_EQ(fmp4test::readBig(init, mvhd.end() - 4, 4), 8u);
}

TEST(InitSegment, RefusesTrackSetsItCannotWrite) {
    const struct {
        std::string name;
        std::vector<TrackConfig> tracks;
    } cases[] = {
        {"no track", {}},
        {"track id 0", {videoTrack(0)}},
        {"repeated track id", {videoTrack(1), audioTrack(1)}},
        {"timescale 0",
         [] {
             TrackConfig t = audioTrack(1);
             t.timescale = 0;
             return std::vector<TrackConfig>{t};
         }()},
        {"language of two letters", {audioTrack(1, "en")}},
        {"language with a digit", {audioTrack(1, "e1g")}},
        {"rotation of 45 degrees", {videoTrack(1, 45)}},
        {"rotated sound",
         [] {
             TrackConfig t = audioTrack(1);
             t.rotation = 90;
             return std::vector<TrackConfig>{t};
         }()},
        {"video width 0",
         [] {
             TrackConfig t = videoTrack(1);
             t.width = 0;
             return std::vector<TrackConfig>{t};
         }()},
        {"video height 65536",
         [] {
             TrackConfig t = videoTrack(1);
             t.height = 65536;
             return std::vector<TrackConfig>{t};
         }()},
        {"sample entry that is not one box",
         [] {
             TrackConfig t = videoTrack(1);
             t.sampleEntry.push_back(0);
             return std::vector<TrackConfig>{t};
         }()},
        {"no sample entry",
         [] {
             TrackConfig t = videoTrack(1);
             t.sampleEntry.clear();
             return std::vector<TrackConfig>{t};
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out = {0xAA};
        EXPECT_EQ(fmp4::writeInitSegment(c.tracks, out), Fmp4Result::InvalidArgument);
        EXPECT_EQ(out, std::vector<uint8_t>{0xAA});
    }
}

}  // namespace
