#include "core/isomedia/SampleTable.h"

#include <algorithm>

namespace isomedia {
namespace {

template <typename Run>
size_t runFor(const std::vector<Run>& runs, uint32_t index) {
    auto it = std::upper_bound(runs.begin(), runs.end(), index, [](uint32_t value, const Run& run) {
        return value < run.firstSample;
    });
    return it == runs.begin() ? 0 : static_cast<size_t>(it - runs.begin() - 1);
}

}  // namespace

uint64_t SampleTable::endTime() const {
    if (mTimeRuns.empty()) {
        return 0;
    }
    const TimeRun& last = mTimeRuns.back();
    return last.firstTime + uint64_t{last.count} * last.delta;
}

uint64_t SampleTable::sizeBefore(uint32_t index) const {
    if (mSizes.empty()) {
        return uint64_t{index} * mConstantSize;
    }
    const uint32_t base = (index >> kCheckpointShift) << kCheckpointShift;
    uint64_t total = mSizeCheckpoints[index >> kCheckpointShift];
    for (uint32_t i = base; i < index; ++i) {
        total += mSizes[i];
    }
    return total;
}

void SampleTable::locate(uint32_t index, SampleCursor& cursor) const {
    cursor.index = index;
    cursor.timeRun = runFor(mTimeRuns, index);
    cursor.offsetRun = runFor(mOffsetRuns, index);
    cursor.chunkRun = runFor(mChunkRuns, index);
    const ChunkRun& run = mChunkRuns[cursor.chunkRun];
    const uint32_t within = (index - run.firstSample) / run.samplesPerChunk;
    cursor.chunk = run.firstChunk + within;
    cursor.chunkFirstSample = run.firstSample + within * run.samplesPerChunk;
    cursor.fileOffset =
        mChunkOffsets[cursor.chunk] + (sizeBefore(index) - sizeBefore(cursor.chunkFirstSample));
    cursor.syncIndex = static_cast<size_t>(
        std::lower_bound(mSyncSamples.begin(), mSyncSamples.end(), index) - mSyncSamples.begin());
    cursor.valid = true;
}

void SampleTable::advance(SampleCursor& cursor) const {
    const uint32_t previous = cursor.index;
    const uint32_t index = previous + 1;
    cursor.index = index;
    const TimeRun& time = mTimeRuns[cursor.timeRun];
    if (index - time.firstSample >= time.count && cursor.timeRun + 1 < mTimeRuns.size()) {
        ++cursor.timeRun;
    }
    if (cursor.offsetRun + 1 < mOffsetRuns.size() &&
        index >= mOffsetRuns[cursor.offsetRun + 1].firstSample) {
        ++cursor.offsetRun;
    }
    if (cursor.syncIndex < mSyncSamples.size() && mSyncSamples[cursor.syncIndex] < index) {
        ++cursor.syncIndex;
    }
    // A new run first: the run before it may claim chunks past the samples it holds.
    if (cursor.chunkRun + 1 < mChunkRuns.size() &&
        index >= mChunkRuns[cursor.chunkRun + 1].firstSample) {
        ++cursor.chunkRun;
        cursor.chunk = mChunkRuns[cursor.chunkRun].firstChunk;
        cursor.chunkFirstSample = mChunkRuns[cursor.chunkRun].firstSample;
        cursor.fileOffset = mChunkOffsets[cursor.chunk];
        return;
    }
    if (index - cursor.chunkFirstSample < mChunkRuns[cursor.chunkRun].samplesPerChunk) {
        cursor.fileOffset += sizeOf(previous);
        return;
    }
    ++cursor.chunk;
    cursor.chunkFirstSample = index;
    cursor.fileOffset = mChunkOffsets[cursor.chunk];
}

bool SampleTable::sampleAt(uint32_t index, SampleCursor& cursor, SampleInfo& info) const {
    if (index >= mSampleCount) {
        return false;
    }
    if (cursor.valid && cursor.index + 1 == index) {
        advance(cursor);
    } else if (!cursor.valid || cursor.index != index) {
        locate(index, cursor);
    }
    const TimeRun& time = mTimeRuns[cursor.timeRun];
    info.decodingTime = time.firstTime + uint64_t{index - time.firstSample} * time.delta;
    info.compositionOffset = 0;
    if (!mOffsets.empty()) {
        info.compositionOffset = mOffsets[index];
    } else if (!mOffsetRuns.empty()) {
        const OffsetRun& run = mOffsetRuns[cursor.offsetRun];
        if (index >= run.firstSample && index - run.firstSample < run.count) {
            info.compositionOffset = run.offset;
        }
    }
    info.sync = mAllSync ||
                (cursor.syncIndex < mSyncSamples.size() && mSyncSamples[cursor.syncIndex] == index);
    info.fileOffset = cursor.fileOffset;
    info.size = sizeOf(index);
    return true;
}

uint64_t SampleTable::chunkBytesFrom(const SampleCursor& cursor, uint64_t limit) const {
    uint64_t end = uint64_t{cursor.chunkFirstSample} + mChunkRuns[cursor.chunkRun].samplesPerChunk;
    if (cursor.chunkRun + 1 < mChunkRuns.size()) {
        end = std::min<uint64_t>(end, mChunkRuns[cursor.chunkRun + 1].firstSample);
    }
    end = std::min<uint64_t>(end, mSampleCount);
    // Bounded in samples too, so that a chunk of countless empty samples costs little.
    end = std::min<uint64_t>(end, uint64_t{cursor.index} + kMaxChunkWindowSamples);
    uint64_t bytes = sizeOf(cursor.index);
    for (uint64_t index = uint64_t{cursor.index} + 1; index < end; ++index) {
        const uint32_t size = sizeOf(static_cast<uint32_t>(index));
        if (bytes + size > limit) {
            break;
        }
        bytes += size;
    }
    return bytes;
}

bool SampleTable::findAtOrAfter(uint64_t time, uint32_t& index) const {
    // Decoding times only grow, so the runs are ordered by their last time.
    auto it = std::partition_point(mTimeRuns.begin(), mTimeRuns.end(), [&](const TimeRun& run) {
        return run.firstTime + uint64_t{run.count - 1} * run.delta < time;
    });
    if (it == mTimeRuns.end()) {
        return false;
    }
    uint64_t step = 0;
    if (time > it->firstTime) {
        // delta is non-zero here: with delta 0 the run's last time would equal its first.
        step = (time - it->firstTime + it->delta - 1) / it->delta;
    }
    const uint64_t found = uint64_t{it->firstSample} + step;
    if (found >= mSampleCount) {
        return false;
    }
    index = static_cast<uint32_t>(found);
    return true;
}

void SampleTable::syncSampleTimes(std::vector<uint64_t>& times) const {
    if (mAllSync) {
        times.reserve(times.size() + mSampleCount);
        for (const TimeRun& run : mTimeRuns) {
            for (uint32_t i = 0; i < run.count && run.firstSample + i < mSampleCount; ++i) {
                times.push_back(run.firstTime + uint64_t{i} * run.delta);
            }
        }
        return;
    }
    times.reserve(times.size() + mSyncSamples.size());
    // Both lists are in sample order: one walk through the runs serves every sync sample.
    size_t run = 0;
    for (uint32_t index : mSyncSamples) {
        while (run + 1 < mTimeRuns.size() && index >= mTimeRuns[run + 1].firstSample) {
            ++run;
        }
        if (run >= mTimeRuns.size() || index >= mSampleCount) {
            break;
        }
        const TimeRun& found = mTimeRuns[run];
        times.push_back(found.firstTime + uint64_t{index - found.firstSample} * found.delta);
    }
}

size_t SampleTable::heapBytes() const {
    return mTimeRuns.capacity() * sizeof(TimeRun) + mOffsetRuns.capacity() * sizeof(OffsetRun) +
           mOffsets.capacity() * sizeof(int32_t) + mChunkRuns.capacity() * sizeof(ChunkRun) +
           mChunkOffsets.capacity() * sizeof(uint64_t) + mSizes.capacity() * sizeof(uint32_t) +
           mSizeCheckpoints.capacity() * sizeof(uint64_t) +
           mSyncSamples.capacity() * sizeof(uint32_t);
}

}  // namespace isomedia
