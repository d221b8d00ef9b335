// Edit lists: what the reader makes of each shape of elst (versions 0 and 1), that a broken
// one never stops a file from opening, the offsets the demuxer derives, the shifts that put
// streamed tracks on one timeline from zero, and the shifted sample times and seeks.

#include <gtest/gtest.h>

#include <memory>

#include "core/demux/ZOVIDemuxer.h"
#include "core/demux/ZOVTrackTiming.h"
#include "core/foundation/sample.h"
#include "core/isomedia/IsoFile.h"
#include "core/isomedia/tests/SyntheticMp4.h"
#include "core/isomedia/tests/TestSupport.h"

using testmp4::Bytes;
using testmp4::put32;
using testsupport::LogCapture;
using testsupport::TempFile;

namespace {

struct Entry {
    uint64_t duration;
    int64_t mediaTime;
    uint32_t rate;  // 16.16
};

// An elst of the given version with the entries; count overrides the entry count.
Bytes elst(int version, const std::vector<Entry>& entries, int64_t count = -1) {
    Bytes body;
    put32(body, count < 0 ? static_cast<uint32_t>(entries.size()) : static_cast<uint32_t>(count));
    for (const Entry& e : entries) {
        if (version == 1) {
            put32(body, static_cast<uint32_t>(e.duration >> 32));
            put32(body, static_cast<uint32_t>(e.duration));
            put32(body, static_cast<uint32_t>(static_cast<uint64_t>(e.mediaTime) >> 32));
        } else {
            put32(body, static_cast<uint32_t>(e.duration));
        }
        put32(body, static_cast<uint32_t>(e.mediaTime));
        put32(body, e.rate);
    }
    return testmp4::fullBox("elst", static_cast<uint32_t>(version) << 24, body);
}

Bytes edts(const Bytes& children) {
    return testmp4::box("edts", children);
}

// One AAC track at media time scale 2000 (ten 100 ms samples) in a movie at scale 1000.
testmp4::Track aacTrack(const Bytes& edtsBox) {
    testmp4::Track track;
    track.sampleEntry = testmp4::mp4aEntry(testmp4::esds(0x40, {0x12, 0x10}));
    track.timescale = 2000;
    track.stts = {{10, 200}};
    track.samples.assign(10, Bytes{1, 2, 3});
    track.edts = edtsBox;
    return track;
}

const uint32_t kRate1 = 0x10000;

enum class Expect { Absent, Applied, NotApplied, Malformed };

}  // namespace

TEST(EditLists, EachShapeIsReadAndPlacedOrIgnoredWithOneLogLine) {
    struct Case {
        const char* name;
        Bytes edtsBox;
        Expect expect;
        int64_t offsetUs;
    };
    const Bytes oneEntry = elst(0, {{1000, 0, kRate1}});
    Bytes cutShort = oneEntry;  // the last 4 bytes of the entry lie outside the box
    cutShort[3] = static_cast<uint8_t>(cutShort[3] - 4);
    cutShort.resize(cutShort.size() - 4);
    Bytes overlong = oneEntry;  // the box claims more than its edts holds
    overlong[3] = static_cast<uint8_t>(overlong[3] + 4);
    const Case cases[] = {
        {"no edit list", {}, Expect::Absent, 0},
        {"no entries", edts(elst(0, {})), Expect::Absent, 0},
        {"v0 media edit at 1 s", edts(elst(0, {{1000, 2000, kRate1}})), Expect::Applied, -1000000},
        {"v1 media edit at 1 s", edts(elst(1, {{1000, 2000, kRate1}})), Expect::Applied, -1000000},
        {"v0 empty 0.5 s, media at 0", edts(elst(0, {{500, -1, kRate1}, {1000, 0, kRate1}})),
         Expect::Applied, 500000},
        {"v1 empty 0.25 s, media at 0.75 s",
         edts(elst(1, {{250, -1, kRate1}, {1000, 1500, kRate1}})), Expect::Applied, -500000},
        {"v1 64-bit media time", edts(elst(1, {{1000, int64_t{1} << 33, kRate1}})), Expect::Applied,
         -4294967296000},
        {"rate 2", edts(elst(0, {{1000, 0, 0x20000}})), Expect::NotApplied, 0},
        {"dwell (rate 0)", edts(elst(0, {{1000, 200, 0}})), Expect::NotApplied, 0},
        {"two media edits", edts(elst(0, {{500, 0, kRate1}, {500, 1000, kRate1}})),
         Expect::NotApplied, 0},
        {"an empty edit alone", edts(elst(0, {{500, -1, kRate1}})), Expect::NotApplied, 0},
        {"two empty edits", edts(elst(0, {{5, -1, kRate1}, {5, -1, kRate1}, {9, 0, kRate1}})),
         Expect::NotApplied, 0},
        {"version 2", edts(elst(2, {{1000, 0, kRate1}})), Expect::Malformed, 0},
        {"count beyond the box", edts(elst(0, {{1000, 0, kRate1}}, 3)), Expect::Malformed, 0},
        {"count that would need gigabytes", edts(elst(1, {{1000, 0, kRate1}}, 0xFFFFFFFF)),
         Expect::Malformed, 0},
        {"media time -2", edts(elst(0, {{1000, -2, kRate1}})), Expect::Malformed, 0},
        {"entry cut short", edts(cutShort), Expect::Malformed, 0},
        {"elst larger than its edts", edts(overlong), Expect::Malformed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(testmp4::buildFile(1000, 1000, {aacTrack(c.edtsBox)}));
        std::unique_ptr<isomedia::IsoFile> iso;
        ASSERT_EQ(isomedia::IsoFile::open(file.path(), iso), isomedia::IsoResult::Ok);
        const isomedia::EditListState state = iso->track(1)->editListState;
        EXPECT_EQ(state == isomedia::EditListState::Malformed, c.expect == Expect::Malformed);
        EXPECT_EQ(state == isomedia::EditListState::Absent, c.expect == Expect::Absent);

        LogCapture log;
        std::unique_ptr<ZOVIDemuxer> demuxer(ZOVIDemuxer::createInstance());
        demuxer->setUri(file.path());
        ASSERT_EQ(demuxer->open(), ZOV_SUCCESS);
        EXPECT_EQ(demuxer->getEditOffset(1), c.offsetUs);
        const std::string about = "Edit list of track 1 of \"" + file.path() + "\"";
        EXPECT_EQ(log.count(about),
                  c.expect == Expect::Malformed || c.expect == Expect::NotApplied ? 1u : 0u);
        EXPECT_EQ(log.count("is malformed"), c.expect == Expect::Malformed ? 1u : 0u);
        // Whatever the list, the samples read with their raw times.
        ASSERT_EQ(demuxer->selectTrack(1), ZOV_SUCCESS);
        std::unique_ptr<Sample> second;
        std::unique_ptr<Sample> first(demuxer->readSample(1));
        second.reset(demuxer->readSample(1));
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->dts(), 0);
        EXPECT_EQ(second->dts(), 100000);
    }
}

TEST(EditLists, ShiftsPutTheStreamedTracksOnOneTimelineFromZero) {
    struct Case {
        const char* name;
        std::vector<ZOV_SI64> offsets;
        std::vector<ZOV_SI64> shifts;
    };
    const Case cases[] = {
        {"no tracks", {}, {}},
        {"no edit lists", {0, 0}, {0, 0}},
        {"AAC priming and B-frame delay", {-23220, -80000}, {56780, 0}},
        {"AAC priming, video from 0", {-21333, 0}, {0, 21333}},
        {"audio behind an empty edit", {276000, -80000}, {356000, 0}},
        {"video behind an empty edit", {-23220, 420000}, {0, 443220}},
        {"both behind empty edits", {100, 200}, {100, 200}},
        {"one track", {-80000}, {0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZOVTrackTiming::shiftsFor(c.offsets), c.shifts) << c.name;
    }
}

TEST(EditLists, ShiftedTimesAndSeeksThatCompareThem) {
    TempFile file(testmp4::buildFile(1000, 1000, {aacTrack({})}));
    std::unique_ptr<ZOVIDemuxer> demuxer(ZOVIDemuxer::createInstance());
    demuxer->setUri(file.path());
    ASSERT_EQ(demuxer->open(), ZOV_SUCCESS);
    EXPECT_EQ(demuxer->setTimeShift(1, 250000), ZOV_FAILURE);  // not selected yet
    ASSERT_EQ(demuxer->selectTrack(1), ZOV_SUCCESS);
    EXPECT_EQ(demuxer->setTimeShift(1, -1), ZOV_FAILURE);
    ASSERT_EQ(demuxer->setTimeShift(1, 250000), ZOV_SUCCESS);
    std::unique_ptr<Sample> first(demuxer->readSample(1));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->dts(), 250000);
    EXPECT_EQ(first->pts(), 250000);
    struct Seek {
        ZOV_UI64 time;
        int64_t dts;  // of the sample read next
    } seeks[] = {
        {0, 250000}, {250000, 250000}, {260000, 350000}, {550000, 550000}, {1150000, 1150000}};
    for (const Seek& s : seeks) {
        ASSERT_EQ(demuxer->seek(1, s.time), ZOV_SUCCESS) << s.time;
        std::unique_ptr<Sample> next(demuxer->readSample(1));
        ASSERT_TRUE(next);
        EXPECT_EQ(next->dts(), s.dts) << s.time;
    }
    EXPECT_EQ(demuxer->seek(1, 1250000), ZOV_ERROR_EOS);  // past the last shifted sample
}
