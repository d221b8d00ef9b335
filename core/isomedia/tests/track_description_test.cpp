// Sample entries and track headers the fixtures do not hold, written byte by byte: PCM of the
// newer ISO kind, the ISO audio entry of version 1 with its rate box, unknown entries and
// object types, passthrough boxes and colour, configurations that correct the entry; display
// matrices; Macintosh and ISO languages; the names a track is given.

#include <gtest/gtest.h>

#include "core/isomedia/IsoFile.h"
#include "core/isomedia/tests/SyntheticMp4.h"

using namespace isomedia;
using codec::Codec;
using testmp4::Bytes;

namespace {

using testmp4::box;
using testmp4::fullBox;
using testmp4::put16;
using testmp4::put32;

uint32_t codeOf(const std::string& type) {
    return (uint32_t{static_cast<uint8_t>(type[0])} << 24) |
           (uint32_t{static_cast<uint8_t>(type[1])} << 16) |
           (uint32_t{static_cast<uint8_t>(type[2])} << 8) | static_cast<uint8_t>(type[3]);
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        testmp4::append(out, part);
    }
    return out;
}

// An audio sample entry: reserved, data reference index, version (0 or the QuickTime
// sound description's), reserved, channels, bits, compression id, packet size, rate in
// 16.16; then the version's extra fields as given, then the children.
Bytes audioEntry(const char* type, uint16_t version, uint16_t channels, uint16_t bits,
                 uint32_t rate, const Bytes& extra, const Bytes& children) {
    Bytes body(6, 0);
    put16(body, 1);
    put16(body, version);
    body.resize(body.size() + 6, 0);
    put16(body, channels);
    put16(body, bits);
    put32(body, 0);
    put32(body, rate << 16);
    testmp4::append(body, extra);
    testmp4::append(body, children);
    return box(type, body);
}

Bytes visualEntry(const char* type, uint16_t width, uint16_t height, const Bytes& children) {
    Bytes body(6, 0);
    put16(body, 1);
    body.resize(body.size() + 16, 0);
    put16(body, width);
    put16(body, height);
    body.resize(body.size() + 50, 0);
    testmp4::append(body, children);
    return box(type, body);
}

std::unique_ptr<IsoFile> openTracks(const Bytes& bytes) {
    std::unique_ptr<IsoFile> file;
    IsoOpenReport report;
    EXPECT_EQ(IsoFile::open(DataSource::fromMemory(bytes.data(), bytes.size()), file, report),
              IsoResult::Ok)
        << report.reason;
    return file;
}

testmp4::Track trackWith(const char* handler, const Bytes& entry) {
    testmp4::Track track = testmp4::audioTrack(2);
    track.handler = handler;
    track.sampleEntry = entry;
    return track;
}

const Bytes kHvcC = {1,  0x01, 0x60, 0,    0,    0,    0x90, 0, 0, 0,    0, 0,
                     93, 0xF0, 0,    0xFC, 0xFD, 0xF8, 0xF8, 0, 0, 0x0F, 0};
const Bytes kAv1C = {0x81, 0x0D, 0x4C, 0x00};
// colr nclx: BT.2020 primaries (9), PQ (16), BT.2020 non-constant (9), full range.
const Bytes kColr = box("colr", Bytes{'n', 'c', 'l', 'x', 0, 9, 0, 16, 0, 9, 0x80});
const Bytes kPasp = box("pasp", Bytes{0, 0, 0, 1, 0, 0, 0, 1});
const Bytes kBtrt = box("btrt", Bytes(12, 0x11));

}  // namespace

TEST(TrackDescription, SampleEntriesNameTheirCodecAndKeepTheirConfiguration) {
    struct Case {
        const char* what;
        const char* handler;
        Bytes entry;
        uint8_t stsdVersion;
        Codec codec;
        const char* configurationType;  // "" for none
        Bytes configuration;
        uint16_t channels, bits;
        uint32_t rate;
    };
    const Case cases[] = {
        // pcmC: format_flags (1: little endian), PCM_sample_size
        {"ipcm 24-bit little-endian",
         "soun",
         audioEntry("ipcm", 0, 2, 24, 48000, {}, fullBox("pcmC", 0, Bytes{1, 24})),
         0,
         Codec::PCM,
         "pcmC",
         {1, 24},
         2,
         24,
         48000},
        {"fpcm 64-bit big-endian",
         "soun",
         audioEntry("fpcm", 0, 1, 64, 44100, {}, fullBox("pcmC", 0, Bytes{0, 64})),
         0,
         Codec::PCM,
         "pcmC",
         {0, 64},
         1,
         64,
         44100},
        {"raw 8-bit",
         "soun",
         audioEntry("raw ", 0, 1, 8, 22050, {}, {}),
         0,
         Codec::PCM,
         "",
         {},
         1,
         8,
         22050},
        // ISO's audio entry of version 1 (stsd version 1): no QuickTime fields after the
        // rate, and the rate in its srat box, as 16.16 cannot hold 192 kHz.
        {"ISO entry version 1 with srat",
         "soun",
         audioEntry(
             "ipcm", 1, 2, 24, 0, {},
             concat({fullBox("srat", 0, Bytes{0, 2, 0xEE, 0}), fullBox("pcmC", 0, Bytes{1, 24})})),
         1,
         Codec::PCM,
         "pcmC",
         {1, 24},
         2,
         24,
         192000},
        // QuickTime version 1: sixteen more bytes before the children.
        {"QuickTime version 1",
         "soun",
         audioEntry("sowt", 1, 2, 16, 48000, Bytes(16, 0), box("chan", Bytes(12, 0))),
         0,
         Codec::PCM,
         "",
         {},
         2,
         16,
         48000},
        {"mp4a of an unknown object type",
         "soun",
         testmp4::mp4aEntry(testmp4::esds(0xA5, {1, 2})),
         0,
         Codec::Unknown,
         "esds",
         {1, 2},
         2,
         16,
         44100},
        {"mp4a MP3",
         "soun",
         testmp4::mp4aEntry(testmp4::esds(0x6B, {})),
         0,
         Codec::MP3,
         "esds",
         {},
         2,
         16,
         44100},
        {"mp4v MPEG-4 Visual",
         "vide",
         visualEntry("mp4v", 320, 240, testmp4::esds(0x20, {0, 0, 1, 0xB0})),
         0,
         Codec::MPEG4Visual,
         "esds",
         {0, 0, 1, 0xB0},
         0,
         0,
         0},
        {"an unknown video entry",
         "vide",
         visualEntry("xyzw", 64, 48, {}),
         0,
         Codec::Unknown,
         "",
         {},
         0,
         0,
         0},
        {"DTS-HD",
         "soun",
         audioEntry("dtsh", 0, 6, 16, 48000, {}, box("ddts", Bytes{7, 7})),
         0,
         Codec::DTS,
         "ddts",
         {7, 7},
         6,
         16,
         48000},
        // dOps: version, 6 output channels, pre-skip, input rate, gain, mapping family 1 and
        // its table; the entry says 2.
        {"Opus with more channels than the entry says",
         "soun",
         audioEntry(
             "Opus", 0, 2, 16, 48000, {},
             box("dOps", Bytes{0, 6, 1, 0x38, 0, 0, 0xBB, 0x80, 0, 0, 1, 4, 2, 0, 4, 1, 2, 3, 5})),
         0,
         Codec::Opus,
         "dOps",
         {0, 6, 1, 0x38, 0, 0, 0xBB, 0x80, 0, 0, 1, 4, 2, 0, 4, 1, 2, 3, 5},
         6,
         16,
         48000},
        // dac3 of 5.1 at 48 kHz (acmod 7, lfeon); the entry says 2 channels at 44.1 kHz.
        {"AC-3 corrected by dac3",
         "soun",
         audioEntry("ac-3", 0, 2, 16, 44100, {}, box("dac3", Bytes{0x10, 0x3D, 0xE0})),
         0,
         Codec::AC3,
         "dac3",
         {0x10, 0x3D, 0xE0},
         6,
         16,
         48000},
    };
    for (const Case& c : cases) {
        testmp4::Track track = trackWith(c.handler, c.entry);
        track.stsdVersion = c.stsdVersion;
        const Bytes bytes = testmp4::buildFile(1000, 0, {track});
        auto file = openTracks(bytes);
        ASSERT_TRUE(file) << c.what;
        const IsoTrack& t = *file->track(1);
        EXPECT_EQ(t.codec, c.codec) << c.what;
        EXPECT_EQ(t.sampleEntryBox, c.entry) << c.what;
        const std::string type = c.configurationType;
        EXPECT_EQ(t.configurationType, type.empty() ? 0 : codeOf(type)) << c.what;
        EXPECT_EQ(t.configuration, c.configuration) << c.what;
        EXPECT_EQ(t.channelCount, c.channels) << c.what;
        EXPECT_EQ(t.sampleSize, c.bits) << c.what;
        EXPECT_EQ(t.sampleRate, c.rate) << c.what;
    }
}

TEST(TrackDescription, PcmLayouts) {
    struct Case {
        Bytes entry;
        uint8_t bits;
        bool bigEndian, isFloat, isSigned;
    };
    const Case cases[] = {
        {audioEntry("ipcm", 0, 2, 24, 48000, {}, fullBox("pcmC", 0, Bytes{1, 24})), 24, false,
         false, true},
        {audioEntry("fpcm", 0, 2, 32, 48000, {}, fullBox("pcmC", 0, Bytes{0, 32})), 32, true, true,
         true},
        {audioEntry("raw ", 0, 1, 8, 8000, {}, {}), 8, true, false, false},
        {audioEntry("twos", 0, 1, 8, 8000, {}, {}), 8, true, false, true},
        {audioEntry("fl64", 0, 2, 64, 48000, {}, {}), 64, true, true, true},
        // 'enda' 1 in 'wave' turns a big-endian type little-endian
        {audioEntry("in32", 1, 2, 32, 48000, Bytes(16, 0), box("wave", box("enda", Bytes{0, 1}))),
         32, false, false, true},
    };
    for (const Case& c : cases) {
        const Bytes bytes = testmp4::buildFile(1000, 0, {trackWith("soun", c.entry)});
        auto file = openTracks(bytes);
        ASSERT_TRUE(file);
        const codec::PcmFormat& pcm = file->track(1)->pcm;
        const std::string type(c.entry.begin() + 4, c.entry.begin() + 8);
        EXPECT_EQ(file->track(1)->codec, Codec::PCM) << type;
        EXPECT_EQ(pcm.bits, c.bits) << type;
        EXPECT_EQ(pcm.bigEndian, c.bigEndian) << type;
        EXPECT_EQ(pcm.isFloat, c.isFloat) << type;
        EXPECT_EQ(pcm.isSigned, c.isSigned) << type;
    }
}

// colr, pasp and btrt are kept whole in their order; an nclx colr gives the colour, and
// with it the long AV1 codecs string.
TEST(TrackDescription, PassthroughBoxesAndColour) {
    const Bytes hvcC = box("hvcC", kHvcC);
    const Bytes hevc = visualEntry("hvc1", 1920, 1080, concat({hvcC, kPasp, kColr, kBtrt}));
    auto file = openTracks(testmp4::buildFile(1000, 0, {trackWith("vide", hevc)}));
    ASSERT_TRUE(file);
    const IsoTrack& track = *file->track(1);
    EXPECT_EQ(track.passthroughBoxes, (std::vector<Bytes>{kPasp, kColr, kBtrt}));
    EXPECT_EQ(track.configuration, kHvcC);
    EXPECT_EQ(track.width, 1920);
    EXPECT_EQ(track.height, 1080);
    ASSERT_TRUE(track.hasColour);
    EXPECT_EQ(track.colour.primaries, 9);
    EXPECT_EQ(track.colour.transfer, 16);
    EXPECT_EQ(track.colour.matrix, 9);
    EXPECT_TRUE(track.colour.fullRange);
    std::string codecs;
    ASSERT_TRUE(codecString(track, codecs));
    EXPECT_EQ(codecs, "hvc1.1.6.L93.90");

    const Bytes av1 = visualEntry("av01", 1920, 1080, concat({box("av1C", kAv1C), kColr}));
    auto withColour = openTracks(testmp4::buildFile(1000, 0, {trackWith("vide", av1)}));
    ASSERT_TRUE(withColour);
    ASSERT_TRUE(codecString(*withColour->track(1), codecs));
    EXPECT_EQ(codecs, "av01.0.13M.10.0.110.09.16.09.1");
    const Bytes plain = visualEntry("av01", 1920, 1080, box("av1C", kAv1C));
    auto without = openTracks(testmp4::buildFile(1000, 0, {trackWith("vide", plain)}));
    ASSERT_TRUE(without);
    ASSERT_TRUE(codecString(*without->track(1), codecs));
    EXPECT_EQ(codecs, "av01.0.13M.10");
}

// The display matrix {a, b, u, c, d, v, x, y, w}: quarter turns (with the translation a
// turned picture needs, and at any uniform scale) give a rotation; anything else is flagged.
TEST(TrackDescription, DisplayMatrices) {
    constexpr int32_t one = 0x10000;
    constexpr int32_t w = 0x40000000;
    struct Case {
        const char* what;
        std::vector<int32_t> matrix;
        uint16_t rotation;
        bool irregular;
    };
    const Case cases[] = {
        {"none written", {}, 0, false},
        {"identity", {one, 0, 0, 0, one, 0, 0, 0, w}, 0, false},
        {"a phone held upright", {0, one, 0, -one, 0, 0, 1080 * one, 0, w}, 90, false},
        {"upside down", {-one, 0, 0, 0, -one, 0, 1920 * one, 1080 * one, w}, 180, false},
        {"the other quarter", {0, -one, 0, one, 0, 0, 0, 1920 * one, w}, 270, false},
        {"twice the size", {2 * one, 0, 0, 0, 2 * one, 0, 0, 0, w}, 0, false},
        {"mirrored", {-one, 0, 0, 0, one, 0, 1920 * one, 0, w}, 0, true},
        {"mirrored quarter", {0, one, 0, one, 0, 0, 0, 0, w}, 0, true},
        {"45 degrees", {46341, 46341, 0, -46341, 46341, 0, 0, 0, w}, 0, true},
        {"stretched", {2 * one, 0, 0, 0, one, 0, 0, 0, w}, 0, true},
        {"perspective", {one, 0, 1, 0, one, 0, 0, 0, w}, 0, true},
    };
    for (const Case& c : cases) {
        testmp4::Track track = trackWith("vide", visualEntry("avc1", 64, 48, {}));
        track.matrix = c.matrix;
        track.width = 64;
        track.height = 48;
        auto file = openTracks(testmp4::buildFile(1000, 0, {track}));
        ASSERT_TRUE(file) << c.what;
        EXPECT_EQ(file->track(1)->rotation, c.rotation) << c.what;
        EXPECT_EQ(file->track(1)->irregularMatrix, c.irregular) << c.what;
        EXPECT_EQ(file->track(1)->displayWidth, 64U) << c.what;
        EXPECT_EQ(file->track(1)->displayHeight, 48U) << c.what;
    }
}

TEST(TrackDescription, EnabledFlagAndAlternateGroup) {
    testmp4::Track first = testmp4::audioTrack(2);
    first.alternateGroup = 1;
    testmp4::Track second = testmp4::audioTrack(2);
    second.alternateGroup = 1;
    second.tkhdFlags = 6;  // in movie and preview, not enabled
    auto file = openTracks(testmp4::buildFile(1000, 0, {first, second}));
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->track(1)->enabled);
    EXPECT_FALSE(file->track(2)->enabled);
    EXPECT_EQ(file->track(1)->alternateGroup, 1);
    EXPECT_EQ(file->track(2)->alternateGroup, 1);
}

// mdhd's language: three 5-bit letters, or a Macintosh code below 0x400.
TEST(TrackDescription, Languages) {
    auto packed = [](const char* code) {
        return static_cast<uint16_t>(((code[0] - 0x60) << 10) | ((code[1] - 0x60) << 5) |
                                     (code[2] - 0x60));
    };
    struct Case {
        uint16_t field;
        const char* language;
        const char* tag;
    };
    const Case cases[] = {
        {packed("eng"), "eng", "en"},
        {packed("fre"), "fre", "fr"},
        {packed("deu"), "deu", "de"},
        {packed("chi"), "chi", "zh"},
        {packed("und"), "und", ""},
        {packed("haw"), "haw", "haw"},
        {0, "eng", "en"},
        {1, "fra", "fr"},
        {19, "zho", "zh-Hant"},
        {33, "zho", "zh-Hans"},
        {0x7FFF, "und", ""},
        {120, "und", ""},
    };
    for (const Case& c : cases) {
        testmp4::Track track = testmp4::audioTrack(2);
        track.language = c.field;
        auto file = openTracks(testmp4::buildFile(1000, 0, {track}));
        ASSERT_TRUE(file) << c.field;
        EXPECT_EQ(file->track(1)->language, c.language) << c.field;
        EXPECT_EQ(file->track(1)->languageTag, c.tag) << c.field;
    }
}

// What counts as a track's name: udta's name first, QuickTime's ©nam, else the handler's
// own words; the labels writers put in every handler do not count.
TEST(TrackDescription, Names) {
    auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    auto cString = [&](const std::string& s) { return concat({text(s), Bytes{0}}); };
    auto pascal = [&](const std::string& s) {
        return concat({Bytes{static_cast<uint8_t>(s.size())}, text(s)});
    };
    Bytes quickTimeName;
    put16(quickTimeName, 10);
    put16(quickTimeName, 0);
    testmp4::append(quickTimeName, text("Commentary"));
    struct Case {
        const char* what;
        Bytes handlerName;
        Bytes udta;
        const char* name;
    };
    const Case cases[] = {
        {"ISO handler name", cString("Director's commentary"), {}, "Director's commentary"},
        {"QuickTime Pascal string", pascal("Stereo!"), {}, "Stereo!"},
        {"a writer's label", cString("SoundHandler"), {}, ""},
        {"another writer's label", pascal("Core Media Audio"), {}, ""},
        {"Apple's label", cString("Apple Sound Media Handler"), {}, ""},
        {"udta name wins", cString("Main"), box("udta", box("name", text("Français"))), "Français"},
        {"QuickTime ©nam", cString("SoundHandler"),
         box("udta", concat({Bytes{0, 0, 0, 22, 0xA9, 'n', 'a', 'm'}, quickTimeName})),
         "Commentary"},
        {"not UTF-8: the handler's name instead", cString("Main"),
         box("udta", box("name", Bytes{'a', 0xFF, 'b'})), "Main"},
        {"spaces only", cString("   "), {}, ""},
    };
    for (const Case& c : cases) {
        testmp4::Track track = testmp4::audioTrack(2);
        track.handlerName = c.handlerName;
        track.udta = c.udta;
        auto file = openTracks(testmp4::buildFile(1000, 0, {track}));
        ASSERT_TRUE(file) << c.what;
        EXPECT_EQ(file->track(1)->name, c.name) << c.what;
    }
}
