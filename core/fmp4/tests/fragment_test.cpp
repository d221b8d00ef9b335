// Movie-fragment headers: exact bytes of runs whose fields are shared or vary, the data
// offsets of several tracks, the 64-bit mdat, and what the writer refuses.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/fmp4/Fragment.h"
#include "core/fmp4/tests/BoxTree.h"

namespace {

using fmp4::Fmp4Result;
using fmp4::FragmentLayout;
using fmp4::FragmentSample;
using fmp4::TrackRun;
using fmp4test::Bytes;
using fmp4test::hex;
using fmp4test::toHex;

// Three AAC frames: every field shared, so the tfhd holds them all and the trun none.
TrackRun audioRun() {
    return TrackRun{2, 10240, {{1024, 300, true, 0}, {1024, 300, true, 0}, {1024, 300, true, 0}}};
}
const char* const kAudioTraf =
    "0000004c 74726166"
    "0000001c 74666864 00020038 00000002 00000400 0000012c 02000000"
    "00000014 74666474 01000000 00000000 00002800"
    "00000014 7472756e 01000001 00000003";

// A key frame then frames that depend on it: the duration and the later flags are the
// defaults, the first sample's flags, every size and every composition offset (one negative)
// go into the trun.
TrackRun videoRun() {
    return TrackRun{1,
                    0,
                    {{512, 5000, true, 1024},
                     {512, 700, false, 2048},
                     {512, 300, false, 0},
                     {512, 310, false, -512}}};
}
const char* const kVideoTraf =
    "0000006c 74726166"
    "00000018 74666864 00020028 00000001 00000200 01010000"
    "00000014 74666474 01000000 00000000 00000000"
    "00000038 7472756e 01000a05 00000004";
const char* const kVideoSamples =
    "02000000 00001388 00000400 000002bc 00000800 0000012c 00000000 00000136 fffffe00";

struct Case {
    std::string name;
    std::vector<TrackRun> runs;
    Bytes expected;
};

TEST(FragmentHeader, RunsByteForByte) {
    const std::vector<Case> cases = {
        {"sound: every field shared",
         {audioRun()},
         hex(std::string("00000064 6d6f6f66 00000010 6d666864 00000000 00000005") + kAudioTraf +
             "0000006c 0000038c 6d646174")},
        {"video: a key frame first, sizes and composition offsets vary",
         {videoRun()},
         hex(std::string("00000084 6d6f6f66 00000010 6d666864 00000000 00000005") + kVideoTraf +
             "0000008c" + kVideoSamples + "000018ae 6d646174")},
        {"two key frames: the flags of every sample",
         {TrackRun{1, 0, {{512, 100, true, 0}, {512, 50, false, 0}, {512, 100, true, 0}}}},
         hex("00000074 6d6f6f66 00000010 6d666864 00000000 00000005"
             "0000005c 74726166"
             "00000014 74666864 00020008 00000001 00000200"
             "00000014 74666474 01000000 00000000 00000000"
             "0000002c 7472756e 01000601 00000003 0000007c"
             "00000064 02000000 00000032 01010000 00000064 02000000"
             "00000102 6d646174")},
        {"durations vary: the duration of every sample",
         {TrackRun{3, 0, {{1024, 6, true, 0}, {1024, 6, true, 0}, {512, 6, true, 0}}}},
         hex("0000006c 6d6f6f66 00000010 6d666864 00000000 00000005"
             "00000054 74726166"
             "00000018 74666864 00020030 00000003 00000006 02000000"
             "00000014 74666474 01000000 00000000 00000000"
             "00000020 7472756e 01000101 00000003 00000074 00000400 00000400 00000200"
             "0000001a 6d646174")},
        {"video then sound: the sound's run starts after the video's bytes; an empty track is "
         "left out",
         {videoRun(), audioRun(), TrackRun{9, 0, {}}},
         hex(std::string("000000d0 6d6f6f66 00000010 6d666864 00000000 00000005") + kVideoTraf +
             "000000d8" + kVideoSamples + kAudioTraf + "0000197e" + "00001c32 6d646174")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out = {0xAA};
        ASSERT_EQ(fmp4::writeFragmentHeader(5, c.runs, out), Fmp4Result::Ok);
        EXPECT_EQ(toHex(Bytes(out.begin() + 1, out.end())), toHex(c.expected));
        FragmentLayout layout;
        ASSERT_EQ(fmp4::measureFragment(c.runs, layout), Fmp4Result::Ok);
        EXPECT_EQ(layout.headerSize, c.expected.size());
        uint64_t data = 0;
        for (const TrackRun& run : c.runs) {
            for (const FragmentSample& sample : run.samples) {
                data += sample.size;
            }
        }
        EXPECT_EQ(layout.dataSize, data);
        EXPECT_EQ(layout.totalSize(), c.expected.size() + data);
    }
}

TEST(FragmentHeader, MdatTakesALargeSizePastFourGibibytes) {
    const struct {
        std::string name;
        std::vector<FragmentSample> samples;
        std::string mdat;
        uint32_t dataOffset;
    } cases[] = {
        {"the largest 32-bit mdat", {{1024, 0xFFFFFFF7, true, 0}}, "ffffffff 6d646174", 108},
        {"one byte more",
         {{1024, 0xFFFFFFF8, true, 0}},
         "00000001 6d646174 00000001 00000008",
         116},
        {"two samples of 3 GiB",
         {{1024, 0xC0000000, true, 0}, {1024, 0xC0000000, true, 0}},
         "00000001 6d646174 00000001 80000010",
         116},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<TrackRun> runs = {TrackRun{1, 0, c.samples}};
        std::vector<uint8_t> out;
        ASSERT_EQ(fmp4::writeFragmentHeader(1, runs, out), Fmp4Result::Ok);
        const Bytes mdat = hex(c.mdat);
        ASSERT_GT(out.size(), mdat.size());
        EXPECT_EQ(toHex(Bytes(out.end() - static_cast<std::ptrdiff_t>(mdat.size()), out.end())),
                  toHex(mdat));
        // trun's data_offset: the last field of the one run, just before the mdat header.
        EXPECT_EQ(fmp4test::readBig(out, out.size() - mdat.size() - 4, 4), c.dataOffset);
        FragmentLayout layout;
        ASSERT_EQ(fmp4::measureFragment(runs, layout), Fmp4Result::Ok);
        EXPECT_EQ(layout.headerSize, out.size());
        EXPECT_EQ(layout.dataSize, uint64_t{c.samples.front().size} * c.samples.size());
    }
}

TEST(FragmentHeader, RefusesRunsItCannotWriteAndLeavesTheBufferAsItWas) {
    // Two one-sample runs make a 176-byte moof; the second run's data then starts 184 bytes
    // plus the first run's size after the moof, which must stay within a signed 32-bit offset.
    const uint32_t fits = INT32_MAX - 184;
    const auto twoRuns = [](uint32_t firstSize) {
        return std::vector<TrackRun>{TrackRun{1, 0, {{1, firstSize, true, 0}}},
                                     TrackRun{2, 0, {{1, 1, true, 0}}}};
    };
    std::vector<uint8_t> out;
    ASSERT_EQ(fmp4::writeFragmentHeader(1, twoRuns(fits), out), Fmp4Result::Ok);
    EXPECT_EQ(out.size(), 184u);

    const struct {
        std::string name;
        std::vector<TrackRun> runs;
        Fmp4Result result;
    } cases[] = {
        {"no run", {}, Fmp4Result::InvalidArgument},
        {"no sample in any run",
         {TrackRun{1, 0, {}}, TrackRun{2, 0, {}}},
         Fmp4Result::InvalidArgument},
        {"track id 0", {TrackRun{0, 0, {{1, 1, true, 0}}}}, Fmp4Result::InvalidArgument},
        {"repeated track id", {audioRun(), audioRun()}, Fmp4Result::InvalidArgument},
        {"a later run past a signed 32-bit offset", twoRuns(fits + 1), Fmp4Result::TooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        out = {0xAA};
        EXPECT_EQ(fmp4::writeFragmentHeader(1, c.runs, out), c.result);
        EXPECT_EQ(out, std::vector<uint8_t>{0xAA});
        FragmentLayout layout;
        EXPECT_EQ(fmp4::measureFragment(c.runs, layout), c.result);
    }
}

}  // namespace
