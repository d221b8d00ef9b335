#pragma once
// ZOVGPACMP4SampleSource: the ZOVSampleSource of the MP4 demuxer. It keeps the demuxer's open
// file (whose sample tables do not change once parsed, and whose reads keep no position) and,
// per selected track, what turns the file's bytes into what a segment carries: the track's
// time scale and shift, the ADTS header of its AAC frames, the NAL unit length size and the
// parameter sets of its H.264 samples. Made by ZOVGPACMP4::getSampleSource(); immutable, any
// thread; each reader it makes is one user's.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/demux/ZOVSampleSource.h"
#include "core/isomedia/IsoFile.h"

class ZOVGPACMP4SampleSource : public ZOVSampleSource,
                               public std::enable_shared_from_this<ZOVGPACMP4SampleSource> {
public:
    static constexpr uint32_t kAdtsHeaderSize = 7;
    // A reader reads the samples ahead of the one asked for into this much memory at most (or
    // the one sample, when it alone is larger), joining places in the file at most kReadGap
    // apart into one read.
    static constexpr uint64_t kReadBudget = 1024 * 1024;
    static constexpr uint64_t kReadGap = 32 * 1024;

    struct Track {
        uint32_t number = 0;
        int32_t type = 0;  // AudioStream or VideoStream
        uint32_t timeScale = 0;
        int64_t shift = 0;  // microseconds added to every time
        // AAC: the ADTS header with a frame length of 0 (patched per frame); false when the
        // track's configuration gives none.
        bool adts = false;
        uint8_t adtsHeader[kAdtsHeaderSize] = {};
        // H.264: the length size of the samples' NAL units (0 without a configuration, whose
        // samples cannot be carried), and the SPS and PPS in Annex-B form.
        uint8_t nalLengthSize = 0;
        std::vector<uint8_t> parameterSets;
    };

    ZOVGPACMP4SampleSource(std::shared_ptr<const isomedia::IsoFile> file,
                           std::vector<Track> tracks);

    ZOV_Result collect(int trackNumber, int64_t start, int64_t end, std::vector<ZOVSampleRef>& out,
                       size_t& leftOut) const override;
    std::unique_ptr<ZOVSampleReader> newReader() const override;
    std::string whyNotCarried(int trackNumber) const override;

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
    const Track* track(uint32_t number) const;

private:
    std::shared_ptr<const isomedia::IsoFile> mFile;
    std::vector<Track> mTracks;
};
