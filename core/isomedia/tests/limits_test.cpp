// A file costs what it holds: crafted files that claim far more than they hold (samples,
// a movie box, boxes, fragments) are opened or refused within bounded work and memory, as
// the reader's own accounting says (boxes visited, bytes read, table bytes), each refusal
// with its own result and reason.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "core/isomedia/BoxWalker.h"
#include "core/isomedia/IsoFile.h"
#include "core/isomedia/tests/PatternSource.h"
#include "core/isomedia/tests/SyntheticMp4.h"
#include "core/isomedia/tests/TestSupport.h"

using namespace isomedia;
using testmp4::Bytes;
using testsupport::PatternSource;
using testsupport::ReadCounts;

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

void put32At(Bytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
}

// Where the type of the first box named type sits.
size_t find(const Bytes& bytes, const char* type) {
    const size_t at = std::string(bytes.begin(), bytes.end()).find(type);
    EXPECT_NE(at, std::string::npos) << type;
    return at;
}

// A small playable file, for the front of the crafted ones.
Bytes smallFile() {
    return testmp4::buildFile(1000, 0, {testmp4::audioTrack(3)});
}

// A file whose one track claims samples: one stts entry, one constant size, one chunk of
// them all; padded with a free box to size bytes.
Bytes claimingFile(uint32_t samples, uint32_t sampleSize, size_t size) {
    Bytes bytes = smallFile();
    put32At(bytes, find(bytes, "stts") + 12, samples);
    put32At(bytes, find(bytes, "stsz") + 8, sampleSize);
    put32At(bytes, find(bytes, "stsz") + 12, samples);
    put32At(bytes, find(bytes, "stsc") + 16, samples);
    if (bytes.size() + 8 < size) {
        testmp4::append(bytes, testmp4::box("free", Bytes(size - bytes.size() - 8, 0)));
    }
    return bytes;
}

struct Opened {
    IsoResult result;
    IsoOpenReport report;
    std::unique_ptr<IsoFile> file;
};

Opened openSource(std::unique_ptr<DataSource> source) {
    Opened out;
    out.result = IsoFile::open(std::move(source), out.file, out.report);
    EXPECT_EQ(out.result, out.report.result);
    EXPECT_EQ(out.report.reason.empty(), out.result == IsoResult::Ok) << out.report.reason;
    // Whatever was built stays within a small multiple of the boxes that describe it.
    EXPECT_LE(out.report.tableHeapBytes, 16 * out.report.boxBytesRead + 64 * 1024);
    return out;
}

}  // namespace

// 340 KB whose track claims 150 million samples: refused before anything is built for
// them. A claim the file's size can hold (a byte a sample) opens, at no cost per sample.
TEST(Limits, SampleCountsTheFileCannotHoldAreRefused) {
    const Bytes claims = claimingFile(150000000, 1, 340 * 1024);
    Opened crafted = openSource(DataSource::fromMemory(claims.data(), claims.size()));
    EXPECT_EQ(crafted.result, IsoResult::TooManySamples);
    EXPECT_NE(crafted.report.reason.find("150000000 samples"), std::string::npos)
        << crafted.report.reason;
    EXPECT_LE(crafted.report.tableHeapBytes, 4096U);
    EXPECT_EQ(crafted.report.boxesVisited, 2U);  // ftyp, then the movie box refused

    const Bytes fits = claimingFile(300000, 1, 340 * 1024);
    Opened held = openSource(DataSource::fromMemory(fits.data(), fits.size()));
    ASSERT_EQ(held.result, IsoResult::Ok) << held.report.reason;
    EXPECT_EQ(held.file->track(1)->samples.sampleCount(), 300000U);
    EXPECT_LE(held.report.tableHeapBytes, 4096U);
}

// Tables whose entry counts their boxes cannot hold: each refused.
TEST(Limits, CountsTheirBoxesCannotHoldAreRefused) {
    struct Case {
        const char* box;
        size_t countAt;  // after the type
    };
    for (const Case& c : {Case{"stts", 8}, Case{"ctts", 8}, Case{"stss", 8}, Case{"stsc", 8},
                          Case{"stsz", 12}, Case{"stz2", 12}, Case{"stco", 8}, Case{"co64", 8}}) {
        testmp4::Track track = testmp4::audioTrack(5);
        track.ctts = {{5, 0}};
        track.hasStss = true;
        track.stss = {1, 3};
        track.compactSizeBits = std::string(c.box) == "stz2" ? 8 : 0;
        track.wideOffsets = std::string(c.box) == "co64";
        Bytes bytes = testmp4::buildFile(1000, 0, {track});
        put32At(bytes, find(bytes, c.box) + c.countAt, 0xFFFFFFFF);
        Opened opened = openSource(DataSource::fromMemory(bytes.data(), bytes.size()));
        EXPECT_EQ(opened.result, IsoResult::InvalidFile) << c.box;
        EXPECT_LE(opened.report.tableHeapBytes, 4096U) << c.box;
    }
}

// A 3 GB file (sparse: it costs no disk) whose movie box claims all of it: refused at its
// header, nothing allocated for it.
TEST(Limits, AMovieBoxNoFilmNeedsIsRefused) {
    Bytes head = testmp4::box("ftyp", Bytes{'i', 's', 'o', 'm', 0, 0, 2, 0});
    const uint64_t size = uint64_t{3} << 30;
    testmp4::put32(head, static_cast<uint32_t>(size - head.size()));
    head.insert(head.end(), {'m', 'o', 'o', 'v'});
    testsupport::TempFile sparse(head);
    ASSERT_EQ(::truncate(sparse.path().c_str(), static_cast<off_t>(size)), 0);
    std::unique_ptr<IsoFile> file;
    IsoOpenReport report;
    EXPECT_EQ(IsoFile::open(sparse.path(), file, report), IsoResult::BoxTooLarge);
    EXPECT_EQ(report.boxesVisited, 2U);
    EXPECT_EQ(report.boxBytesRead, 0U);
    EXPECT_NE(report.reason.find("the movie box"), std::string::npos) << report.reason;

    // A movie box of zeros within the bound is read (and does not parse); one beyond it is
    // refused at its header.
    for (uint64_t moov : {kMiB, IsoFile::kMaxMovieBoxBytes + 1}) {
        Bytes prefix = testmp4::box("ftyp", Bytes{'i', 's', 'o', 'm', 0, 0, 2, 0});
        testmp4::put32(prefix, static_cast<uint32_t>(moov));
        prefix.insert(prefix.end(), {'m', 'o', 'o', 'v'});
        auto counted = std::make_shared<ReadCounts>();
        Opened opened = openSource(std::make_unique<PatternSource>(
            prefix, Bytes(4096, 0), prefix.size() - 8 + moov, counted));
        const bool tooLarge = moov > IsoFile::kMaxMovieBoxBytes;
        EXPECT_EQ(opened.result, tooLarge ? IsoResult::BoxTooLarge : IsoResult::InvalidFile);
        EXPECT_EQ(opened.report.boxBytesRead, tooLarge ? 0 : moov);
        EXPECT_LE(counted->bytes, (tooLarge ? 0 : moov) + BoxWindow::kBytes);
    }
}

// 100 MB of 8-byte free boxes after a movie: every box visited once, the file read once, in
// windows; past the bound on boxes, refused having read no further.
TEST(Limits, TopLevelBoxesAreWalkedOnceAndBounded) {
    const Bytes movie = smallFile();
    const Bytes freeBox = {0, 0, 0, 8, 'f', 'r', 'e', 'e'};
    const uint64_t boxes = 100 * kMiB / 8;
    {
        const uint64_t size = movie.size() + boxes * 8;
        auto counted = std::make_shared<ReadCounts>();
        Opened opened = openSource(std::make_unique<PatternSource>(movie, freeBox, size, counted));
        ASSERT_EQ(opened.result, IsoResult::Ok) << opened.report.reason;
        EXPECT_EQ(opened.report.boxesVisited, 3 + boxes);  // ftyp, moov, mdat, the frees
        // Each read serves at least half a window of boxes.
        EXPECT_LE(counted->reads, size / (BoxWindow::kBytes / 2) + 8);
        EXPECT_LE(counted->bytes, 2 * size);
        EXPECT_EQ(opened.file->track(1)->samples.sampleCount(), 3U);
    }
    {
        const uint64_t many = IsoFile::kMaxTopLevelBoxes + 1000;
        auto counted = std::make_shared<ReadCounts>();
        Opened opened = openSource(
            std::make_unique<PatternSource>(movie, freeBox, movie.size() + many * 8, counted));
        EXPECT_EQ(opened.result, IsoResult::TooManyBoxes);
        EXPECT_EQ(opened.report.boxesVisited, IsoFile::kMaxTopLevelBoxes + 1);
        EXPECT_LE(counted->bytes, 2 * (IsoFile::kMaxTopLevelBoxes + 1) * 8 + movie.size());
    }
}

// 100 MB of 8-byte moof boxes: no more fragments than the file's size can hold, and none of
// them costs memory.
TEST(Limits, FragmentsAreBoundedByTheFileSize) {
    Bytes movie = testmp4::buildFile(1000, 0, {testmp4::audioTrack(3)}, testmp4::box("mvex", {}));
    const Bytes emptyFragment = {0, 0, 0, 8, 'm', 'o', 'o', 'f'};
    const uint64_t size = movie.size() + 100 * kMiB;
    const uint64_t allowed = size / IsoFile::kMinFragmentBytes;
    auto counted = std::make_shared<ReadCounts>();
    Opened opened =
        openSource(std::make_unique<PatternSource>(movie, emptyFragment, size, counted));
    EXPECT_EQ(opened.result, IsoResult::TooManyFragments);
    EXPECT_EQ(opened.report.fragmentsVisited, allowed + 1);
    EXPECT_EQ(opened.report.boxesVisited, 3 + allowed + 1);
    EXPECT_LE(opened.report.tableHeapBytes, 4096U);
    EXPECT_LE(counted->bytes, 2 * (allowed + 1) * 8 + 2 * movie.size());
}

namespace {

// A movie fragment for track 1: tfhd with default duration, size and flags (sync), base at
// the moof; one trun of count samples, with a size each when sizes are given; its mdat.
Bytes defaultsFragment(uint32_t count, uint32_t defaultSize, const std::vector<uint32_t>& sizes) {
    auto build = [&](uint32_t dataOffset) {
        Bytes tfhd;
        testmp4::put32(tfhd, 1);
        testmp4::put32(tfhd, 1024);
        testmp4::put32(tfhd, defaultSize);
        testmp4::put32(tfhd, 0x02000000);  // sample depends on no other: sync
        Bytes trun;
        testmp4::put32(trun, count);
        testmp4::put32(trun, dataOffset);
        for (uint32_t size : sizes) {
            testmp4::put32(trun, size);
        }
        Bytes traf = testmp4::fullBox("tfhd", 0x020038, tfhd);
        testmp4::append(traf, testmp4::fullBox("trun", sizes.empty() ? 0x001 : 0x201, trun));
        Bytes mfhd;
        testmp4::put32(mfhd, 1);
        Bytes moof = testmp4::fullBox("mfhd", 0, mfhd);
        testmp4::append(moof, testmp4::box("traf", traf));
        return testmp4::box("moof", moof);
    };
    Bytes out = build(static_cast<uint32_t>(build(0).size() + 8));
    uint64_t data = 0;
    for (uint32_t i = 0; i < count; ++i) {
        data += sizes.empty() ? defaultSize : sizes[i];
    }
    testmp4::append(out, testmp4::box("mdat", Bytes(data, 0x5A)));
    return out;
}

}  // namespace

// A run described once (by the defaults) holds as many samples as the file has bytes, at no
// cost per sample; a later run that would need an entry for each of them (another size) is
// refused as a damaged fragment instead of costing four bytes a sample. Fragments of a few
// samples each keep their entries.
TEST(Limits, FragmentsDescribedOnceCannotCostAnEntryEach) {
    Bytes file = testmp4::buildFile(1000, 0, {testmp4::audioTrack(0)}, testmp4::box("mvex", {}));
    testmp4::append(file, defaultsFragment(500000, 1, {}));
    testmp4::append(file, defaultsFragment(2, 7, {5, 9}));
    Opened opened = openSource(DataSource::fromMemory(file.data(), file.size()));
    ASSERT_EQ(opened.result, IsoResult::Ok) << opened.report.reason;
    EXPECT_EQ(opened.file->track(1)->samples.sampleCount(), 500000U);
    EXPECT_EQ(opened.file->damagedFragmentCount(), 1U);
    EXPECT_LE(opened.report.tableHeapBytes, 64 * 1024U);

    Bytes small = testmp4::buildFile(1000, 0, {testmp4::audioTrack(0)}, testmp4::box("mvex", {}));
    for (uint32_t size : {5U, 6U, 7U, 6U}) {
        testmp4::append(small, defaultsFragment(1, size, {}));
    }
    Opened fine = openSource(DataSource::fromMemory(small.data(), small.size()));
    ASSERT_EQ(fine.result, IsoResult::Ok) << fine.report.reason;
    EXPECT_EQ(fine.file->damagedFragmentCount(), 0U);
    ASSERT_EQ(fine.file->track(1)->samples.sampleCount(), 4U);
    IsoSample sample;
    ASSERT_EQ(fine.file->readSample(1, 3, sample), IsoResult::Ok);
    EXPECT_EQ(sample.data.size(), 7U);
}

// Each refusal has a text of its own.
TEST(Limits, RefusalsNameThemselves) {
    for (IsoResult result : {IsoResult::BoxTooLarge, IsoResult::TooManyBoxes,
                             IsoResult::TooManyFragments, IsoResult::TooManySamples}) {
        EXPECT_STRNE(isoResultText(result), "Unknown Error");
        EXPECT_STRNE(isoResultText(result), isoResultText(IsoResult::InvalidFile));
    }
}
