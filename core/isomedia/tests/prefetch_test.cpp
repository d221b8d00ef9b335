// Prefetching a window of samples: the bytes of every track's samples up to a time, read in
// as few reads as the file's layout allows, must give the same samples as reading them one
// chunk at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/isomedia/ByteReader.h"
#include "core/isomedia/IsoFile.h"
#include "core/isomedia/tests/SyntheticMp4.h"
#include "core/isomedia/tests/TestSupport.h"

using namespace isomedia;
using testmp4::Bytes;
using testsupport::CountingSource;

namespace {

// A track of count samples of size bytes each, 1024 ticks apart at 44.1 kHz.
testmp4::Track track(size_t count, size_t size, uint32_t perChunk) {
    testmp4::Track t;
    t.sampleEntry = testmp4::mp4aEntry(testmp4::esds(0x40, {0x12, 0x10}));
    t.stts = {{static_cast<uint32_t>(count), 1024}};
    t.stscSamplesPerChunk = perChunk;
    for (size_t i = 0; i < count; ++i) {
        t.samples.push_back(Bytes(size, static_cast<uint8_t>(i * 13 + size)));
    }
    return t;
}

struct Layout {
    const char* name;
    std::function<Bytes()> make;
    uint64_t windowSeconds;  // windows of this length cover the file
    int readsPerWindow;      // what the layout allows
};

const Layout kLayouts[] = {
    // ffmpeg's own interleaving: a chunk of each track about every half second.
    {"interleaved, movie box first",
     [] { return testsupport::readFile(testsupport::fixture("faststart.mp4")); }, 10, 1},
    {"interleaved, movie box at the end",
     [] { return testsupport::readFile(testsupport::fixture("long.mp4")); }, 10, 1},
    // A movie fragment (moof, then its mdat) per key frame: the small moof boxes lie
    // between the samples and are read with them.
    {"fragmented", [] { return testsupport::readFile(testsupport::fixture("fragmented.mp4")); }, 10,
     1},
    // 400 chunks of one sample each, one after another: one read instead of 400.
    {"one chunk per sample", [] { return testmp4::buildFile(44100, 0, {track(400, 700, 1)}); }, 5,
     1},
    // All of the first track, then all of the second: each window holds two stretches of
    // the file, 300 KB apart.
    {"second track after all of the first",
     [] {
         return testmp4::buildFile(44100, 0, {track(400, 1500, 0), track(400, 300, 0)});
     },
     5, 2},
};

void PrintTo(const Layout& layout, std::ostream* out) {
    *out << layout.name;
}

class Prefetch : public ::testing::TestWithParam<Layout> {};

TEST_P(Prefetch, ReadsAWindowInAsFewReadsAsTheLayoutAllowsAndGivesTheSameSamples) {
    const Bytes bytes = GetParam().make();
    ASSERT_FALSE(bytes.empty());
    std::unique_ptr<IsoFile> reference;
    ASSERT_EQ(IsoFile::open(DataSource::fromMemory(bytes.data(), bytes.size()), reference),
              IsoResult::Ok);
    auto source = std::make_unique<CountingSource>(bytes, bytes.size());
    CountingSource* counter = source.get();
    std::unique_ptr<IsoFile> file;
    ASSERT_EQ(IsoFile::open(std::move(source), file), IsoResult::Ok);

    // Windows by the movie's own clock; each track's window in its media time scale.
    const uint32_t tracks = file->trackCount();
    uint64_t seconds = 0;
    for (uint32_t t = 1; t <= tracks; ++t) {
        const IsoTrack& info = *file->track(t);
        ASSERT_NE(info.mediaTimeScale, 0u);
        seconds = std::max<uint64_t>(seconds, info.samples.endTime() / info.mediaTimeScale + 1);
    }
    const uint64_t window = GetParam().windowSeconds;
    std::vector<uint32_t> next(tracks + 1, 1);  // the next sample of each track to read
    size_t windows = 0;
    for (uint64_t start = 0; start < seconds; start += window, ++windows) {
        std::vector<IsoFile::PrefetchRange> ranges;
        for (uint32_t t = 1; t <= tracks; ++t) {
            if (next[t] <= file->track(t)->samples.sampleCount()) {
                ranges.push_back({t, next[t], (start + window) * file->track(t)->mediaTimeScale});
            }
        }
        counter->reads = 0;
        counter->bytes = 0;
        ASSERT_EQ(file->prefetch(ranges), IsoResult::Ok);
        uint64_t sampleBytes = 0;
        for (const IsoFile::PrefetchRange& range : ranges) {
            // As a reader stopping at the window's end: every sample before it, and the
            // first one at or after it, which the next window starts with.
            for (uint32_t n = range.firstSample;
                 n <= file->track(range.trackNumber)->samples.sampleCount(); ++n) {
                IsoSample got;
                IsoSample want;
                ASSERT_EQ(file->readSample(range.trackNumber, n, got), IsoResult::Ok);
                ASSERT_EQ(reference->readSample(range.trackNumber, n, want), IsoResult::Ok);
                ASSERT_EQ(got.data, want.data) << "track " << range.trackNumber << " sample " << n;
                EXPECT_EQ(got.decodingTime, want.decodingTime);
                sampleBytes += got.data.size();
                if (got.decodingTime >= range.untilTime) {
                    break;
                }
                next[range.trackNumber] = n + 1;
            }
        }
        file->dropPrefetch();
        EXPECT_EQ(counter->reads, GetParam().readsPerWindow) << "window at " << start << " s";
        // What lies between the samples is read only where it is small.
        EXPECT_LE(counter->bytes, sampleBytes + 4 * IsoFile::kPrefetchGap)
            << "window at " << start << " s";
    }
    EXPECT_GE(windows, 1u);
    for (uint32_t t = 1; t <= tracks; ++t) {
        EXPECT_EQ(next[t], file->track(t)->samples.sampleCount() + 1) << "track " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Prefetch, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

// Samples that the prefetch does not hold (past its time, or of a track it did not list) are
// read one chunk at a time as before, and a dropped prefetch leaves reading as it was.
TEST(Prefetch, SamplesOutsideThePrefetchAreStillRead) {
    const Bytes bytes = testmp4::buildFile(44100, 0, {track(100, 400, 10), track(100, 200, 10)});
    auto source = std::make_unique<CountingSource>(bytes, bytes.size());
    CountingSource* counter = source.get();
    std::unique_ptr<IsoFile> file;
    ASSERT_EQ(IsoFile::open(std::move(source), file), IsoResult::Ok);
    ASSERT_EQ(file->prefetch({{1, 1, 20 * 1024}}), IsoResult::Ok);
    const int afterPrefetch = counter->reads;
    IsoSample s;
    for (uint32_t n = 1; n <= 21; ++n) {
        ASSERT_EQ(file->readSample(1, n, s), IsoResult::Ok);
    }
    EXPECT_EQ(counter->reads, afterPrefetch);
    ASSERT_EQ(file->readSample(1, 50, s), IsoResult::Ok);  // past the prefetch
    EXPECT_EQ(s.data, Bytes(400, static_cast<uint8_t>(49 * 13 + 400)));
    ASSERT_EQ(file->readSample(2, 1, s), IsoResult::Ok);  // a track it did not list
    EXPECT_EQ(s.data, Bytes(200, static_cast<uint8_t>(200)));
    EXPECT_GT(counter->reads, afterPrefetch);
    file->dropPrefetch();
    ASSERT_EQ(file->readSample(1, 2, s), IsoResult::Ok);
    EXPECT_EQ(s.data, Bytes(400, static_cast<uint8_t>(13 + 400)));
    EXPECT_EQ(file->prefetch({{3, 1, 0}}), IsoResult::BadParam);
}

// A video sample the prefetch holds is handed out where it lies, in Annex-B form made in place:
// the same bytes as the copy gives, also when read twice or through the copy afterwards. Sync
// samples (their parameter sets go first) and samples outside the prefetch are left to the
// copy. The shared bytes stay as they are while held, through a drop and the next prefetch.
TEST(Prefetch, VideoSamplesAreSharedInAnnexBFormAndStayValidWhileHeld) {
    const Bytes bytes = testsupport::readFile(testsupport::fixture("faststart.mp4"));
    ASSERT_FALSE(bytes.empty());
    std::unique_ptr<IsoFile> reference;
    std::unique_ptr<IsoFile> file;
    ASSERT_EQ(IsoFile::open(DataSource::fromMemory(bytes.data(), bytes.size()), reference),
              IsoResult::Ok);
    ASSERT_EQ(IsoFile::open(DataSource::fromMemory(bytes.data(), bytes.size()), file),
              IsoResult::Ok);
    uint32_t video = 0;
    for (uint32_t t = 1; t <= file->trackCount(); ++t) {
        if (file->track(t)->sampleEntryType == isomedia::fourCC("avc1")) {
            video = t;
        }
    }
    ASSERT_NE(video, 0u);
    ASSERT_EQ(reference->setAnnexBOutput(video, true), IsoResult::Ok);
    ASSERT_EQ(file->setAnnexBOutput(video, true), IsoResult::Ok);
    const uint32_t count = file->track(video)->samples.sampleCount();
    const uint32_t timescale = file->track(video)->mediaTimeScale;

    IsoSample s;
    SharedSampleBytes shared;
    EXPECT_EQ(file->readSampleShared(video, 2, s, shared), IsoResult::NotSupported);  // none yet
    ASSERT_EQ(file->prefetch({{video, 1, 2 * timescale}}), IsoResult::Ok);  // the first 2 s
    std::vector<SharedSampleBytes> held;
    uint32_t sharedCount = 0;
    for (uint32_t n = 1; n <= count; ++n) {
        IsoSample want;
        ASSERT_EQ(reference->readSample(video, n, want), IsoResult::Ok);
        const IsoResult result = file->readSampleShared(video, n, s, shared);
        if (want.sync || want.decodingTime > 2 * timescale) {
            EXPECT_EQ(result, IsoResult::NotSupported) << n;
            continue;
        }
        ASSERT_EQ(result, IsoResult::Ok) << n;
        ++sharedCount;
        EXPECT_EQ(Bytes(shared.data, shared.data + shared.size), want.data) << n;
        EXPECT_EQ(s.decodingTime, want.decodingTime);
        held.push_back(shared);
        // Again, and through the copy: the same bytes, not converted twice.
        ASSERT_EQ(file->readSampleShared(video, n, s, shared), IsoResult::Ok);
        EXPECT_EQ(Bytes(shared.data, shared.data + shared.size), want.data) << n;
        IsoSample copy;
        ASSERT_EQ(file->readSample(video, n, copy), IsoResult::Ok);
        EXPECT_EQ(copy.data, want.data) << n;
    }
    EXPECT_GT(sharedCount, 10u);
    // Dropped and followed by a prefetch of the rest: the held bytes are unchanged (the block
    // they lie in is not refilled while they hold it).
    file->dropPrefetch();
    ASSERT_EQ(file->prefetch({{video, 1, 100 * timescale}}), IsoResult::Ok);
    for (uint32_t n = 1; n <= count; ++n) {
        SharedSampleBytes again;
        (void)file->readSampleShared(video, n, s, again);
    }
    for (size_t i = 0, n = 1; i < held.size(); ++n) {
        IsoSample want;
        ASSERT_EQ(reference->readSample(video, static_cast<uint32_t>(n), want), IsoResult::Ok);
        if (want.sync) {
            continue;
        }
        EXPECT_EQ(Bytes(held[i].data, held[i].data + held[i].size), want.data) << n;
        ++i;
    }
}

}  // namespace
