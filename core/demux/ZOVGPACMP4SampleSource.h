#pragma once
// ZOVGPACMP4SampleSource: the ZOVSampleSource of the MP4 demuxer. It keeps the demuxer's open
// file (whose sample tables do not change once parsed, and whose reads keep no position) and
// the format of each selected track (its time scale, its shift onto the channel's timeline,
// its decoder configuration). Made by ZOVGPACMP4::getSampleSource(); immutable, any thread;
// each reader it makes is one user's.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/demux/ZOVSampleSource.h"
#include "core/isomedia/IsoFile.h"

class ZOVGPACMP4SampleSource : public ZOVSampleSource,
                               public std::enable_shared_from_this<ZOVGPACMP4SampleSource> {
public:
    // A reader reads the samples ahead of the one asked for into this much memory at most (or
    // the one sample, when it alone is larger), joining places in the file at most kReadGap
    // apart into one read.
    static constexpr uint64_t kReadBudget = 1024 * 1024;
    static constexpr uint64_t kReadGap = 32 * 1024;

    ZOVGPACMP4SampleSource(std::shared_ptr<const isomedia::IsoFile> file,
                           std::vector<ZOVTrackFormat> tracks);

    ZOV_Result collect(int trackNumber, int64_t start, int64_t end, std::vector<ZOVSampleRef>& out,
                       size_t& leftOut) const override;
    std::unique_ptr<ZOVSampleReader> newReader() const override;
    const ZOVTrackFormat* format(int trackNumber) const override;
    bool readAt(uint64_t offset, void* out, size_t size) const override {
        return mFile->readAt(offset, out, size);
    }

    // The bytes of the read windows that the threads keep for their next readers: memory held
    // for reuse, not in use (the soak test tells it from a leak).
    static size_t pooledBytes();

    // The index (0-based) of the first sample of table whose decoding time, in microseconds
    // on the track's timeline (time scale and shift as given), is at or after time; the
    // sample count when there is none.
    static uint32_t firstSampleAtOrAfter(const isomedia::SampleTable& table, uint32_t timeScale,
                                         int64_t shift, int64_t time);
    // A decoding or presentation time in the track's time scale on its timeline in
    // microseconds, rounded as the demuxer rounds it.
    static int64_t microseconds(uint64_t mediaTime, uint32_t timeScale, int64_t shift);

    const isomedia::IsoFile& file() const { return *mFile; }

private:
    std::shared_ptr<const isomedia::IsoFile> mFile;
    std::vector<ZOVTrackFormat> mTracks;
};
