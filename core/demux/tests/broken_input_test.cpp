// Broken input: truncated, random and corrupted files either fail to open or yield fewer
// (or damaged) samples; nothing crashes, loops or reads outside the file.

#include <gtest/gtest.h>

#include <memory>

#include "core/demux/ZOVIDemuxer.h"
#include "core/foundation/sample.h"
#include "core/isomedia/IsoFile.h"
#include "core/isomedia/tests/TestSupport.h"

using testsupport::fixture;
using Bytes = std::vector<uint8_t>;

namespace {

// Reads every sample of every track through the reader; the count of samples returned.
size_t readAll(const Bytes& bytes, bool& opened) {
    std::unique_ptr<isomedia::IsoFile> file;
    opened = isomedia::IsoFile::open(DataSource::fromMemory(bytes.data(), bytes.size()),
                                     file) == isomedia::IsoResult::Ok;
    size_t total = 0;
    if (!opened) {
        return 0;
    }
    isomedia::IsoSample sample;
    for (uint32_t t = 1; t <= file->trackCount(); ++t) {
        (void)file->setAnnexBOutput(t, true);
        const uint32_t count = file->track(t)->samples.sampleCount();
        for (uint32_t n = 1; n <= count; ++n) {
            total += file->readSample(t, n, sample) == isomedia::IsoResult::Ok ? 1 : 0;
        }
        uint32_t found = 0;
        (void)file->findSampleAtOrAfter(t, 1000, found);
    }
    return total;
}

size_t demuxAll(const std::string& path, bool& opened) {
    std::unique_ptr<ZOVIDemuxer> demuxer(ZOVIDemuxer::createInstance());
    demuxer->setUri(path);
    opened = demuxer->open() == ZOV_SUCCESS;
    size_t total = 0;
    for (int t = 1; opened && t <= 4; ++t) {
        if (demuxer->selectTrack(t) != ZOV_SUCCESS) {
            continue;
        }
        while (!demuxer->reachEndOfTrack(t)) {
            std::unique_ptr<Sample> sample(demuxer->readSample(t));
            total += sample ? 1 : 0;
        }
    }
    return total;
}

}  // namespace

TEST(BrokenInput, TruncatedAndRandomFixtures) {
    bool opened = false;
    const size_t whole = demuxAll(fixture("faststart.mp4"), opened);
    ASSERT_TRUE(opened);
    const size_t truncated = demuxAll(fixture("truncated.mp4"), opened);
    EXPECT_TRUE(opened);
    EXPECT_GT(truncated, 0U);
    EXPECT_LT(truncated, whole);
    EXPECT_EQ(demuxAll(fixture("truncated_moov.mp4"), opened), 0U);
    EXPECT_FALSE(opened);
    EXPECT_EQ(demuxAll(fixture("random.mp4"), opened), 0U);
    EXPECT_FALSE(opened);
    // The movie box at the end: any cut loses it.
    const Bytes full = testsupport::readFile(fixture("bframes.mp4"));
    EXPECT_EQ(readAll(Bytes(full.begin(), full.end() - 100), opened), 0U);
    EXPECT_FALSE(opened);
}

TEST(BrokenInput, EveryCutOfAFileIsHarmless) {
    for (const char* name : {"faststart.mp4", "fragmented.mp4"}) {
        const Bytes full = testsupport::readFile(fixture(name));
        bool opened = false;
        const size_t whole = readAll(full, opened);
        ASSERT_TRUE(opened);
        for (size_t cut = 0; cut < full.size(); cut += 97) {
            const size_t got =
                readAll(Bytes(full.begin(), full.begin() + static_cast<long>(cut)), opened);
            EXPECT_LE(got, whole) << name << " cut at " << cut;
        }
    }
}

TEST(BrokenInput, CorruptedBytesAreHarmless) {
    for (const char* name : {"faststart.mp4", "fragmented.mp4", "text_first.mp4"}) {
        const Bytes full = testsupport::readFile(fixture(name));
        bool opened = false;
        EXPECT_GT(readAll(full, opened), 0U);
        ASSERT_TRUE(opened);
        // Overwrite bytes throughout the header region with values that make boxes and
        // counts nonsensical: zero, one, all ones, high bit.
        const size_t header = std::min<size_t>(full.size(), 4096);
        uint32_t seed = 12345;
        for (int round = 0; round < 400; ++round) {
            Bytes damaged = full;
            for (int k = 0; k < 4; ++k) {
                seed = seed * 1103515245U + 12345U;
                const size_t at = (seed >> 8) % header;
                const uint8_t values[] = {0x00, 0x01, 0xFF, 0x80};
                damaged[at] = values[(seed >> 4) & 3];
            }
            // Damaged tables may describe other samples; the sanitizer build checks that
            // reading them stays inside the file and the allocations it justifies.
            (void)readAll(damaged, opened);
        }
    }
}
