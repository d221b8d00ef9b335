#include "core/isomedia/IsoFile.h"

#include <algorithm>
#include <cstring>

#include "core/isomedia/ByteReader.h"
#include "core/isomedia/MovieParser.h"
#include "util/BlockCache.h"

namespace isomedia {
namespace {

// Two blocks: the one a segment is read into while the one of another channel is in use.
// Never destroyed: files with static storage may give theirs back while the program exits.
BlockCache& prefetchBlocks() {
    static BlockCache& blocks = *new BlockCache(2, 2 * IsoFile::kMaxPrefetchBytes);
    return blocks;
}

}  // namespace

IsoFile::IsoFile(std::unique_ptr<DataSource> source) : mSource(std::move(source)) {}

IsoFile::~IsoFile() {
    dropPrefetch();
}

IsoResult IsoFile::open(const std::string& path, std::unique_ptr<IsoFile>& out) {
    std::unique_ptr<DataSource> source;
    const IsoResult result = DataSource::openFile(path, source);
    if (result != IsoResult::Ok) {
        return result;
    }
    return open(std::move(source), out);
}

IsoResult IsoFile::open(std::unique_ptr<DataSource> source, std::unique_ptr<IsoFile>& out) {
    if (!source) {
        return IsoResult::BadParam;
    }
    std::unique_ptr<IsoFile> file(new IsoFile(std::move(source)));
    MovieParser parser(*file);
    const IsoResult result = parser.parse();
    if (result != IsoResult::Ok) {
        return result;
    }
    out = std::move(file);
    return IsoResult::Ok;
}

const IsoTrack* IsoFile::track(uint32_t trackNumber) const {
    if (trackNumber == 0 || trackNumber > mTracks.size()) {
        return nullptr;
    }
    return &mTracks[trackNumber - 1]->track;
}

IsoResult IsoFile::setAnnexBOutput(uint32_t trackNumber, bool annexB) {
    if (trackNumber == 0 || trackNumber > mTracks.size()) {
        return IsoResult::BadParam;
    }
    mTracks[trackNumber - 1]->annexB = annexB;
    return IsoResult::Ok;
}

IsoResult IsoFile::readSample(uint32_t trackNumber, uint32_t sampleNumber, IsoSample& out) {
    out.data.clear();
    return readSampleInto(trackNumber, sampleNumber, out, [&out](size_t size) {
        out.data.resize(size);
        return out.data.data();
    });
}

bool IsoFile::locate(uint32_t trackNumber, uint32_t sampleNumber, SampleInfo& info) {
    return trackNumber != 0 && trackNumber <= mTracks.size() && sampleNumber != 0 &&
           mTracks[trackNumber - 1]->track.samples.sampleAt(sampleNumber - 1,
                                                            mTracks[trackNumber - 1]->cursor, info);
}

IsoResult IsoFile::readSampleInto(uint32_t trackNumber, uint32_t sampleNumber, IsoSample& out,
                                  const SampleSink& sink) {
    SampleInfo info;
    if (!locate(trackNumber, sampleNumber, info)) {
        return mLastError = IsoResult::BadParam;
    }
    TrackState& state = *mTracks[trackNumber - 1];
    const uint64_t fileSize = mSource->size();
    if (info.fileOffset > fileSize || info.size > fileSize - info.fileOffset) {
        return mLastError = IsoResult::IoError;  // the table points past the end of the file
    }
    const bool convert = state.annexB && state.track.sampleEntryType == fourCC("avc1");
    if (convert && !state.track.hasAvcConfig) {
        return mLastError = IsoResult::InvalidFile;  // no length size, no parameter sets
    }
    const uint8_t* raw = nullptr;
    const bool converted =
        !mConverted.empty() && std::binary_search(mConverted.begin(), mConverted.end(),
                                                  sampleKey(trackNumber, sampleNumber));
    if (!fetch(state, info, !converted, raw)) {
        return mLastError = IsoResult::IoError;
    }
    size_t size = info.size;
    if (convert &&
        annexBSize(state.track.avcConfig, raw, info.size, info.sync, size) != IsoResult::Ok) {
        return mLastError = IsoResult::InvalidFile;
    }
    if (size != 0) {
        uint8_t* room = sink(size);
        if (room == nullptr) {
            return mLastError = IsoResult::IoError;
        }
        if (convert) {
            writeAnnexB(state.track.avcConfig, raw, info.size, info.sync, room);
        } else {
            std::memcpy(room, raw, size);
        }
    }
    out.decodingTime = info.decodingTime;
    out.compositionOffset = info.compositionOffset;
    out.sync = info.sync;
    return mLastError = IsoResult::Ok;
}

IsoResult IsoFile::readSampleShared(uint32_t trackNumber, uint32_t sampleNumber, IsoSample& out,
                                    SharedSampleBytes& bytes) {
    if (mRuns.empty()) {
        return IsoResult::NotSupported;
    }
    SampleInfo info;
    if (!locate(trackNumber, sampleNumber, info)) {
        return mLastError = IsoResult::BadParam;
    }
    TrackState& state = *mTracks[trackNumber - 1];
    const bool convert = state.annexB && state.track.sampleEntryType == fourCC("avc1");
    if (info.size == 0 || (convert && (info.sync || !state.track.hasAvcConfig ||
                                       state.track.avcConfig.nalLengthSize != 4))) {
        return IsoResult::NotSupported;
    }
    auto* raw = const_cast<uint8_t*>(prefetched(info.fileOffset, info.size));
    if (raw == nullptr) {
        return IsoResult::NotSupported;
    }
    // Converted once: a second read of the sample finds its bytes in Annex-B form already.
    // Samples come in order, so the sorted list grows at its end.
    if (convert) {
        const uint64_t key = sampleKey(trackNumber, sampleNumber);
        const auto at = std::lower_bound(mConverted.begin(), mConverted.end(), key);
        if (at == mConverted.end() || *at != key) {
            const IsoResult result = convertToAnnexBInPlace(state.track.avcConfig, raw, info.size);
            if (result != IsoResult::Ok) {
                return mLastError = result;
            }
            mConverted.insert(at, key);
        }
    }
    bytes.data = raw;
    bytes.size = info.size;
    bytes.keep = mPrefetched;
    out.decodingTime = info.decodingTime;
    out.compositionOffset = info.compositionOffset;
    out.sync = info.sync;
    return mLastError = IsoResult::Ok;
}

IsoResult IsoFile::prefetch(const std::vector<PrefetchRange>& ranges) {
    mRuns.clear();
    mConverted.clear();
    // The byte ranges of the samples, joined where one ends where the next begins.
    struct Span {
        uint64_t offset;
        uint64_t end;
    };
    std::vector<Span> spans;
    const uint64_t fileSize = mSource->size();
    uint64_t budget = kMaxPrefetchBytes;
    for (const PrefetchRange& range : ranges) {
        if (range.trackNumber == 0 || range.trackNumber > mTracks.size()) {
            return IsoResult::BadParam;
        }
        const SampleTable& table = mTracks[range.trackNumber - 1]->track.samples;
        SampleCursor cursor;
        SampleInfo info;
        for (uint32_t index = range.firstSample == 0 ? 0 : range.firstSample - 1;
             table.sampleAt(index, cursor, info); ++index) {
            // A sample past the end of the file, or beyond the budget, is read as usual.
            if (info.fileOffset > fileSize || info.size > fileSize - info.fileOffset ||
                info.size > budget) {
                break;
            }
            budget -= info.size;
            if (info.size != 0) {
                if (!spans.empty() && spans.back().end == info.fileOffset) {
                    spans.back().end += info.size;
                } else {
                    spans.push_back({info.fileOffset, info.fileOffset + info.size});
                }
            }
            if (info.decodingTime >= range.untilTime) {
                break;
            }
        }
    }
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.offset < b.offset; });
    size_t total = 0;
    for (const Span& span : spans) {
        if (!mRuns.empty() &&
            span.offset <= mRuns.back().fileOffset + mRuns.back().size + kPrefetchGap) {
            PrefetchedRun& run = mRuns.back();
            const uint64_t end = std::max(run.fileOffset + run.size, span.end);
            total += static_cast<size_t>(end - (run.fileOffset + run.size));
            run.size = end - run.fileOffset;
        } else {
            mRuns.push_back({span.offset, span.end - span.offset, total});
            total += static_cast<size_t>(span.end - span.offset);
        }
    }
    // Joined gaps count against the budget as well: a run is never read past it.
    if (total > kMaxPrefetchBytes) {
        while (!mRuns.empty() && mRuns.back().at >= kMaxPrefetchBytes) {
            mRuns.pop_back();
        }
        if (!mRuns.empty() && mRuns.back().at + mRuns.back().size > kMaxPrefetchBytes) {
            mRuns.back().size = kMaxPrefetchBytes - mRuns.back().at;
        }
        total = mRuns.empty() ? 0 : static_cast<size_t>(mRuns.back().at + mRuns.back().size);
    }
    if (total == 0) {
        return IsoResult::Ok;
    }
    // The block is refilled only when no sample shares it any more.
    if (mPrefetched && mPrefetched.use_count() > 1) {
        mPrefetched.reset();
        mPrefetchedSize = 0;
    }
    if (mPrefetched && total > mPrefetchedSize &&
        BlockCache::grow(mPrefetched.get(), mPrefetchedSize, total)) {
        mPrefetchedSize = total;
    }
    if (!mPrefetched || total > mPrefetchedSize) {
        // Whole MiB: the windows of a file differ in size by a few percent, and the next one
        // should still fit the block.
        const size_t kMiB = 1024 * 1024;
        mPrefetched.reset();  // the old bytes are not needed: nothing to copy
        mPrefetchedSize = 0;
        const size_t size = (total + kMiB - 1) / kMiB * kMiB;
        uint8_t* block = prefetchBlocks().take(size);
        if (block == nullptr) {
            mRuns.clear();
            return IsoResult::IoError;
        }
        mPrefetched =
            std::shared_ptr<uint8_t>(block, [](uint8_t* bytes) { prefetchBlocks().give(bytes); });
        mPrefetchedSize = size;
    }
    for (const PrefetchedRun& run : mRuns) {
        if (!mSource->readAt(run.fileOffset, mPrefetched.get() + run.at,
                             static_cast<size_t>(run.size))) {
            mRuns.clear();
            return IsoResult::IoError;
        }
    }
    return IsoResult::Ok;
}

size_t IsoFile::cachedPrefetchBytes() {
    return prefetchBlocks().cachedBytes();
}

void IsoFile::releaseCachedPrefetchMemory() {
    prefetchBlocks().clear();
}

void IsoFile::dropPrefetch() {
    mRuns.clear();
    mConverted.clear();
    mPrefetched.reset();
    mPrefetchedSize = 0;
}

const uint8_t* IsoFile::prefetched(uint64_t offset, uint64_t size) const {
    // The last run that starts at or before offset is the only one that can hold it.
    auto after = std::upper_bound(
        mRuns.begin(), mRuns.end(), offset,
        [](uint64_t value, const PrefetchedRun& run) { return value < run.fileOffset; });
    if (after == mRuns.begin()) {
        return nullptr;
    }
    const PrefetchedRun& run = *(after - 1);
    const uint64_t into = offset - run.fileOffset;
    if (into > run.size || size > run.size - into) {
        return nullptr;
    }
    return mPrefetched.get() + run.at + into;
}

bool IsoFile::fetch(TrackState& state, const SampleInfo& info, bool usePrefetch,
                    const uint8_t*& bytes) {
    if (usePrefetch && !mRuns.empty()) {
        bytes = prefetched(info.fileOffset, info.size);
        if (bytes != nullptr) {
            return true;
        }
    }
    if (info.fileOffset >= state.windowOffset &&
        info.fileOffset - state.windowOffset <= state.windowSize &&
        info.size <= state.windowSize - (info.fileOffset - state.windowOffset)) {
        bytes = state.window.data() + (info.fileOffset - state.windowOffset);
        return true;
    }
    // The caller checked that the sample itself lies within the file.
    uint64_t span = state.track.samples.chunkBytesFrom(state.cursor, kReadWindow);
    span = std::min<uint64_t>(span, mSource->size() - info.fileOffset);
    if (state.window.size() < span) {
        state.window.resize(static_cast<size_t>(span));
    }
    state.windowSize = 0;
    if (!mSource->readAt(info.fileOffset, state.window.data(), static_cast<size_t>(span))) {
        // A file cut short while it is open may still hold this sample.
        if (span == info.size ||
            !mSource->readAt(info.fileOffset, state.window.data(), info.size)) {
            return false;
        }
        span = info.size;
    }
    state.windowOffset = info.fileOffset;
    state.windowSize = static_cast<size_t>(span);
    bytes = state.window.data();
    return true;
}

IsoResult IsoFile::findSampleAtOrAfter(uint32_t trackNumber, uint64_t mediaTime,
                                       uint32_t& sampleNumber) const {
    const IsoTrack* found = track(trackNumber);
    if (found == nullptr) {
        return IsoResult::BadParam;
    }
    uint32_t index = 0;
    if (!found->samples.findAtOrAfter(mediaTime, index)) {
        return IsoResult::EndOfStream;
    }
    sampleNumber = index + 1;
    return IsoResult::Ok;
}

size_t IsoFile::tableHeapBytes() const {
    size_t total = 0;
    for (const auto& state : mTracks) {
        total += state->track.samples.heapBytes();
    }
    return total;
}

}  // namespace isomedia
