#pragma once
// SampleTable: the compact sample table of one track. Times, composition offsets and chunk
// layout stay run-length coded as in the file; sizes take 4 bytes per sample (none when all
// samples have one size) plus a 64-bit running total every kCheckpointInterval samples; sync
// samples take 4 bytes each. A SampleCursor walks the table: the next sample costs O(1), any
// other sample O(log n). Built once by the parser; then read-only, so any number of readers
// may share it as long as each has its own cursor.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace isomedia {

// Where and when one sample is.
struct SampleInfo {
    uint64_t decodingTime = 0;      // media time scale
    int32_t compositionOffset = 0;  // signed, media time scale
    bool sync = false;
    uint64_t fileOffset = 0;
    uint32_t size = 0;
};

// Position of a walk through a table; plain data, owned by whoever walks.
struct SampleCursor {
    uint32_t index = 0;  // 0-based sample index
    bool valid = false;
    size_t timeRun = 0;
    size_t offsetRun = 0;
    size_t chunkRun = 0;
    uint32_t chunk = 0;  // 0-based chunk index
    uint32_t chunkFirstSample = 0;
    uint64_t fileOffset = 0;
    size_t syncIndex = 0;
};

class SampleTable {
public:
    // A running total of the sizes is kept for every sample whose index is a multiple of
    // this (a power of two), so that a size sum costs at most this many additions.
    static constexpr uint32_t kCheckpointShift = 6;
    static constexpr uint32_t kCheckpointInterval = uint32_t{1} << kCheckpointShift;

    // Runs of equal decoding-time deltas (stts, or trun durations).
    struct TimeRun {
        uint32_t firstSample;
        uint32_t count;
        uint32_t delta;
        uint64_t firstTime;
    };
    // Runs of equal composition offsets (ctts, or trun offsets).
    struct OffsetRun {
        uint32_t firstSample;
        uint32_t count;
        int32_t offset;
    };
    // Runs of chunks with equal sample counts (stsc, or one chunk per trun). A run lasts
    // until the next run's first chunk, the last one until the last chunk.
    struct ChunkRun {
        uint32_t firstChunk;
        uint32_t firstSample;
        uint32_t samplesPerChunk;
    };

    uint32_t sampleCount() const { return mSampleCount; }
    // Sum of all sample durations: the decoding time just after the last sample.
    uint64_t endTime() const;

    // Fills info for the sample at index (0-based) and moves cursor there. Steps when the
    // cursor is on the previous sample, searches otherwise. False past the end.
    [[nodiscard]] bool sampleAt(uint32_t index, SampleCursor& cursor, SampleInfo& info) const;
    // Bytes of the cursor's sample and of the samples after it in the same chunk, which lie
    // next to each other in the file, as many whole samples as fit limit (always at least
    // the cursor's own), and no more than kMaxChunkWindowSamples samples. The cursor must be
    // on a sample (after sampleAt).
    static constexpr uint32_t kMaxChunkWindowSamples = 4096;
    uint64_t chunkBytesFrom(const SampleCursor& cursor, uint64_t limit) const;
    // Index of the first sample whose decoding time is at or after time; false when none.
    [[nodiscard]] bool findAtOrAfter(uint64_t time, uint32_t& index) const;
    // The decoding times of the sync samples (every sample when the table has no sync list),
    // in sample order, appended to times. Linear in the sync samples and the time runs.
    void syncSampleTimes(std::vector<uint64_t>& times) const;

    // Heap bytes held by the table (for the memory benchmark and the tool).
    size_t heapBytes() const;

private:
    friend class SampleTableBuilder;

    void locate(uint32_t index, SampleCursor& cursor) const;
    void advance(SampleCursor& cursor) const;
    uint64_t sizeBefore(uint32_t index) const;  // sum of the sizes of samples [0, index)
    uint32_t sizeOf(uint32_t index) const { return mSizes.empty() ? mConstantSize : mSizes[index]; }

    uint32_t mSampleCount = 0;
    std::vector<TimeRun> mTimeRuns;
    std::vector<OffsetRun> mOffsetRuns;
    // Composition offsets per sample, used instead of mOffsetRuns when the runs are so short
    // (B-frames alternate offsets) that four bytes a sample take less memory.
    std::vector<int32_t> mOffsets;
    std::vector<ChunkRun> mChunkRuns;
    std::vector<uint64_t> mChunkOffsets;
    uint32_t mConstantSize = 0;
    std::vector<uint32_t> mSizes;            // empty: every sample is mConstantSize bytes
    std::vector<uint64_t> mSizeCheckpoints;  // sizeBefore(64 * k)
    bool mAllSync = true;
    std::vector<uint32_t> mSyncSamples;  // 0-based indices, ascending, when !mAllSync
};

}  // namespace isomedia
