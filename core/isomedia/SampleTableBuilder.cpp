#include "core/isomedia/SampleTableBuilder.h"

#include <algorithm>

#include "core/isomedia/ByteReader.h"

namespace isomedia {
namespace {

// Reads version/flags and an entry count whose entries of entrySize bytes must all fit.
bool readEntryHeader(const BoxPayload& box, ByteReader& reader, uint8_t& version, uint32_t& count,
                     size_t entrySize) {
    reader = ByteReader(box.data, box.size);
    uint32_t flags = 0;
    if (!reader.readU8(version) || !reader.readU24(flags) || !reader.readU32(count)) {
        return false;
    }
    return uint64_t{count} * entrySize <= reader.remaining();
}

constexpr uint32_t kCheckpointMask = SampleTable::kCheckpointInterval - 1;

}  // namespace

IsoResult SampleTableBuilder::parseTimes(const BoxPayload& stts, SampleTable& out,
                                         uint64_t& total) {
    ByteReader reader;
    uint8_t version = 0;
    uint32_t count = 0;
    if (!stts.present || !readEntryHeader(stts, reader, version, count, 8)) {
        return IsoResult::InvalidFile;
    }
    out.mTimeRuns.reserve(count);
    uint64_t time = 0;
    total = 0;
    for (uint32_t i = 0; i < count && total < UINT32_MAX; ++i) {
        uint32_t samples = 0;
        uint32_t delta = 0;
        if (!reader.readU32(samples) || !reader.readU32(delta)) {
            return IsoResult::InvalidFile;
        }
        samples = static_cast<uint32_t>(std::min<uint64_t>(samples, UINT32_MAX - total));
        if (samples == 0) {
            continue;
        }
        out.mTimeRuns.push_back({static_cast<uint32_t>(total), samples, delta, time});
        time += uint64_t{samples} * delta;
        total += samples;
    }
    return IsoResult::Ok;
}

IsoResult SampleTableBuilder::parseOffsets(const BoxPayload& ctts, SampleTable& out) {
    if (!ctts.present) {
        return IsoResult::Ok;
    }
    ByteReader reader;
    uint8_t version = 0;
    uint32_t count = 0;
    if (!readEntryHeader(ctts, reader, version, count, 8)) {
        return IsoResult::InvalidFile;
    }
    out.mOffsetRuns.reserve(count);
    uint64_t first = 0;
    for (uint32_t i = 0; i < count && first < UINT32_MAX; ++i) {
        uint32_t samples = 0;
        uint32_t offset = 0;
        if (!reader.readU32(samples) || !reader.readU32(offset)) {
            return IsoResult::InvalidFile;
        }
        samples = static_cast<uint32_t>(std::min<uint64_t>(samples, UINT32_MAX - first));
        if (samples == 0) {
            continue;
        }
        // Version 0 declares the offset unsigned; it is read as signed 32 bits either way,
        // as writers put negative offsets into version 0 boxes too.
        out.mOffsetRuns.push_back(
            {static_cast<uint32_t>(first), samples, static_cast<int32_t>(offset)});
        first += samples;
    }
    return IsoResult::Ok;
}

IsoResult SampleTableBuilder::parseSync(const BoxPayload& stss, SampleTable& out) {
    out.mAllSync = !stss.present;
    if (!stss.present) {
        return IsoResult::Ok;
    }
    ByteReader reader;
    uint8_t version = 0;
    uint32_t count = 0;
    if (!readEntryHeader(stss, reader, version, count, 4)) {
        return IsoResult::InvalidFile;
    }
    out.mSyncSamples.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t number = 0;
        if (!reader.readU32(number)) {
            return IsoResult::InvalidFile;
        }
        if (number > 0) {
            out.mSyncSamples.push_back(number - 1);
        }
    }
    // The cursor steps through this list in order, so it must be strictly ascending.
    if (!std::is_sorted(out.mSyncSamples.begin(), out.mSyncSamples.end())) {
        std::sort(out.mSyncSamples.begin(), out.mSyncSamples.end());
    }
    out.mSyncSamples.erase(std::unique(out.mSyncSamples.begin(), out.mSyncSamples.end()),
                           out.mSyncSamples.end());
    return IsoResult::Ok;
}

IsoResult SampleTableBuilder::parseSizes(const SampleTableBoxes& boxes, SampleTable& out,
                                         uint64_t& count) {
    ByteReader reader;
    uint8_t version = 0;
    uint32_t flags = 0;
    uint32_t entries = 0;
    if (boxes.stsz.present) {
        uint32_t constant = 0;
        reader = ByteReader(boxes.stsz.data, boxes.stsz.size);
        if (!reader.readU8(version) || !reader.readU24(flags) || !reader.readU32(constant) ||
            !reader.readU32(entries)) {
            return IsoResult::InvalidFile;
        }
        count = entries;
        out.mConstantSize = constant;
        if (constant != 0) {
            return IsoResult::Ok;
        }
        if (uint64_t{entries} * 4 > reader.remaining()) {
            return IsoResult::InvalidFile;
        }
        out.mSizes.resize(entries);
        for (uint32_t& size : out.mSizes) {
            (void)reader.readU32(size);  // cannot fail: the entries were counted above
        }
        return IsoResult::Ok;
    }
    if (!boxes.stz2.present) {
        return IsoResult::InvalidFile;
    }
    reader = ByteReader(boxes.stz2.data, boxes.stz2.size);
    uint32_t fieldSize = 0;
    if (!reader.readU8(version) || !reader.readU24(flags) || !reader.readU32(fieldSize) ||
        !reader.readU32(entries)) {
        return IsoResult::InvalidFile;
    }
    fieldSize &= 0xFF;
    if ((fieldSize != 4 && fieldSize != 8 && fieldSize != 16) ||
        (uint64_t{entries} * fieldSize + 7) / 8 > reader.remaining()) {
        return IsoResult::InvalidFile;
    }
    count = entries;
    out.mSizes.resize(entries);
    const uint8_t* bytes = reader.current();
    for (uint32_t i = 0; i < entries; ++i) {
        if (fieldSize == 4) {
            const uint8_t byte = bytes[i / 2];
            out.mSizes[i] = (i % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
        } else if (fieldSize == 8) {
            out.mSizes[i] = bytes[i];
        } else {
            out.mSizes[i] = (uint32_t{bytes[2 * i]} << 8) | bytes[2 * i + 1];
        }
    }
    return IsoResult::Ok;
}

IsoResult SampleTableBuilder::parseChunks(const SampleTableBoxes& boxes, SampleTable& out,
                                          uint64_t& covered) {
    ByteReader reader;
    uint8_t version = 0;
    uint32_t chunks = 0;
    const bool wide = !boxes.stco.present && boxes.co64.present;
    const BoxPayload& offsets = wide ? boxes.co64 : boxes.stco;
    if (!offsets.present || !readEntryHeader(offsets, reader, version, chunks, wide ? 8 : 4)) {
        return IsoResult::InvalidFile;
    }
    out.mChunkOffsets.resize(chunks);
    for (uint64_t& offset : out.mChunkOffsets) {
        // Cannot fail: the entries were counted above.
        uint32_t narrow = 0;
        if (wide) {
            (void)reader.readU64(offset);
        } else {
            (void)reader.readU32(narrow);
            offset = narrow;
        }
    }
    uint32_t entries = 0;
    if (!boxes.stsc.present || !readEntryHeader(boxes.stsc, reader, version, entries, 12)) {
        return IsoResult::InvalidFile;
    }
    std::vector<SampleTable::ChunkRun> runs;
    runs.reserve(entries);
    for (uint32_t i = 0; i < entries; ++i) {
        uint32_t firstChunk = 0;
        uint32_t perChunk = 0;
        uint32_t description = 0;
        if (!reader.readU32(firstChunk) || !reader.readU32(perChunk) ||
            !reader.readU32(description)) {
            return IsoResult::InvalidFile;
        }
        if (firstChunk == 0 || firstChunk > chunks ||
            (!runs.empty() && firstChunk - 1 <= runs.back().firstChunk)) {
            break;  // the runs that make sense so far describe the samples
        }
        runs.push_back({firstChunk - 1, 0, perChunk});
    }
    covered = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        const uint32_t end = i + 1 < runs.size() ? runs[i + 1].firstChunk : chunks;
        runs[i].firstSample = static_cast<uint32_t>(covered);
        covered = std::min<uint64_t>(
            UINT32_MAX, covered + uint64_t{end - runs[i].firstChunk} * runs[i].samplesPerChunk);
        if (runs[i].samplesPerChunk != 0) {
            out.mChunkRuns.push_back(runs[i]);
        }
    }
    return IsoResult::Ok;
}

void SampleTableBuilder::trimTo(SampleTable& table, uint32_t count) {
    table.mSampleCount = count;
    auto& times = table.mTimeRuns;
    while (!times.empty() && times.back().firstSample >= count) {
        times.pop_back();
    }
    if (!times.empty()) {
        times.back().count = std::min(times.back().count, count - times.back().firstSample);
    }
    auto& offsets = table.mOffsetRuns;
    while (!offsets.empty() && offsets.back().firstSample >= count) {
        offsets.pop_back();
    }
    if (!offsets.empty()) {
        offsets.back().count = std::min(offsets.back().count, count - offsets.back().firstSample);
    }
    auto& chunks = table.mChunkRuns;
    while (!chunks.empty() && chunks.back().firstSample >= count) {
        chunks.pop_back();
    }
    auto& sync = table.mSyncSamples;
    sync.erase(std::lower_bound(sync.begin(), sync.end(), count), sync.end());
    if (!table.mSizes.empty()) {
        table.mSizes.resize(count);
        table.mSizes.shrink_to_fit();
    }
}

IsoResult SampleTableBuilder::build(const SampleTableBoxes& boxes, SampleTable& out) {
    SampleTable table;
    uint64_t timed = 0;
    uint64_t sized = 0;
    uint64_t chunked = 0;
    IsoResult result = parseTimes(boxes.stts, table, timed);
    if (result == IsoResult::Ok) {
        result = parseOffsets(boxes.ctts, table);
    }
    if (result == IsoResult::Ok) {
        result = parseSync(boxes.stss, table);
    }
    if (result == IsoResult::Ok) {
        result = parseSizes(boxes, table, sized);
    }
    if (result == IsoResult::Ok) {
        result = parseChunks(boxes, table, chunked);
    }
    if (result != IsoResult::Ok) {
        return result;
    }
    trimTo(table, static_cast<uint32_t>(std::min({timed, sized, chunked})));
    densifyOffsets(table);
    if (!table.mSizes.empty()) {
        table.mSizeCheckpoints.reserve((table.mSizes.size() >> SampleTable::kCheckpointShift) + 1);
        uint64_t total = 0;
        for (size_t i = 0; i < table.mSizes.size(); ++i) {
            if ((i & kCheckpointMask) == 0) {
                table.mSizeCheckpoints.push_back(total);
            }
            total += table.mSizes[i];
        }
    }
    out = std::move(table);
    return IsoResult::Ok;
}

// Runs take 12 bytes, a dense entry 4: once the runs average fewer than three samples the
// dense form is smaller. It never takes more than the runs did, so the file justifies it.
void SampleTableBuilder::densifyOffsets(SampleTable& table) {
    if (!table.mOffsets.empty() || table.mOffsetRuns.size() * 3 <= table.mSampleCount) {
        return;
    }
    table.mOffsets.assign(table.mSampleCount, 0);
    for (const auto& run : table.mOffsetRuns) {
        for (uint32_t i = 0; i < run.count && run.firstSample + i < table.mSampleCount; ++i) {
            table.mOffsets[run.firstSample + i] = run.offset;
        }
    }
    table.mOffsetRuns.clear();
    table.mOffsetRuns.shrink_to_fit();
}

bool SampleTableBuilder::materializeSizes(SampleTable& table, uint64_t maxExpanded) {
    if (table.mSampleCount > maxExpanded) {
        return false;
    }
    table.mSizes.assign(table.mSampleCount, table.mConstantSize);
    table.mSizeCheckpoints.clear();
    for (uint32_t i = 0; i < table.mSampleCount; i += SampleTable::kCheckpointInterval) {
        table.mSizeCheckpoints.push_back(uint64_t{i} * table.mConstantSize);
    }
    return true;
}

bool SampleTableBuilder::materializeSync(SampleTable& table, uint64_t maxExpanded) {
    if (table.mSampleCount > maxExpanded) {
        return false;
    }
    table.mSyncSamples.resize(table.mSampleCount);
    for (uint32_t i = 0; i < table.mSampleCount; ++i) {
        table.mSyncSamples[i] = i;
    }
    table.mAllSync = false;
    return true;
}

void SampleTableBuilder::pushSize(SampleTable& table, uint32_t size) {
    const size_t index = table.mSizes.size();
    if ((index & kCheckpointMask) == 0) {
        uint64_t total = table.mSizeCheckpoints.empty() ? 0 : table.mSizeCheckpoints.back();
        const size_t interval = SampleTable::kCheckpointInterval;
        for (size_t i = index >= interval ? index - interval : index; i < index; ++i) {
            total += table.mSizes[i];
        }
        table.mSizeCheckpoints.push_back(total);
    }
    table.mSizes.push_back(size);
}

bool SampleTableBuilder::appendRun(SampleTable& table, uint64_t dataOffset, uint64_t firstTime,
                                   const FragmentSample* samples, uint32_t count,
                                   const AppendLimits& limits) {
    const uint64_t first = table.mSampleCount;
    const uint32_t n = count;
    if (n == 0 || first + n > limits.maxSamples || first + n > UINT32_MAX) {
        return n == 0;
    }
    const FragmentSample* end = samples + n;
    const uint32_t firstSize = samples[0].size;
    const bool oneSize =
        std::all_of(samples, end, [&](const auto& s) { return s.size == firstSize; });
    bool storeSizes = !table.mSizes.empty();
    if (!storeSizes) {
        if (first == 0 && oneSize) {
            table.mConstantSize = firstSize;
        } else if (first == 0) {
            storeSizes = true;
        } else if (!oneSize || firstSize != table.mConstantSize) {
            if (!materializeSizes(table, limits.maxExpanded)) {
                return false;
            }
            storeSizes = true;
        }
    }
    const bool allSync = std::all_of(samples, end, [](const auto& s) { return s.sync; });
    if (table.mAllSync && !allSync && !materializeSync(table, limits.maxExpanded)) {
        return false;
    }
    // Chunk layout: the run is one chunk.
    auto& chunks = table.mChunkRuns;
    const uint32_t chunk = static_cast<uint32_t>(table.mChunkOffsets.size());
    const bool extend =
        !chunks.empty() && chunks.back().samplesPerChunk == n &&
        uint64_t{chunks.back().firstSample} + uint64_t{chunk - chunks.back().firstChunk} * n ==
            first;
    if (!extend) {
        chunks.push_back({chunk, static_cast<uint32_t>(first), n});
    }
    table.mChunkOffsets.push_back(dataOffset);
    uint64_t time = firstTime;
    for (uint32_t i = 0; i < n; ++i) {
        const FragmentSample& s = samples[i];
        const uint32_t index = static_cast<uint32_t>(first + i);
        auto& times = table.mTimeRuns;
        if (!times.empty() && times.back().delta == s.duration &&
            times.back().firstSample + times.back().count == index &&
            times.back().firstTime + uint64_t{times.back().count} * s.duration == time) {
            ++times.back().count;
        } else {
            times.push_back({index, 1, s.duration, time});
        }
        time += s.duration;
        auto& offsets = table.mOffsetRuns;
        if (!table.mOffsets.empty()) {
            table.mOffsets.push_back(s.compositionOffset);
        } else if (!offsets.empty() && offsets.back().offset == s.compositionOffset &&
                   offsets.back().firstSample + offsets.back().count == index) {
            ++offsets.back().count;
        } else if (s.compositionOffset != 0) {
            offsets.push_back({index, 1, s.compositionOffset});
        }
        if (!table.mAllSync && s.sync) {
            table.mSyncSamples.push_back(index);
        }
        if (storeSizes) {
            pushSize(table, s.size);
        }
    }
    table.mSampleCount = static_cast<uint32_t>(first + n);
    densifyOffsets(table);
    return true;
}

}  // namespace isomedia
