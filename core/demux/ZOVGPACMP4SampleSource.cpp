#include "core/demux/ZOVGPACMP4SampleSource.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "core/demux/ZOVTimeConversion.h"
#include "core/foundation/mappedread.h"

namespace {

constexpr uint64_t kMicroseconds = 1000000;

// Read windows are taken and given back by the readers of one thread's replies: each thread
// keeps the memory of a few, already faulted in, for the next replies (filling memory in use
// costs a fraction of faulting in fresh pages).
std::atomic<size_t> gPooledWindowBytes{0};
struct WindowPool {
    static constexpr size_t kKept = 4;
    std::vector<std::vector<uint8_t>> free;
    ~WindowPool() {
        for (const std::vector<uint8_t>& window : free) {
            gPooledWindowBytes -= window.capacity();
        }
    }
};
thread_local WindowPool gWindows;

// A reader hands out the bytes where they lie in the file, mapped into memory a window at a
// time with their pages faulted in ahead, so that packing them is their only copy; the window
// is unmapped when the next is mapped, so that a reply holds no more of the file than that.
// Where the bytes cannot be mapped it reads them into a window of its own.
class Reader : public ZOVSampleReader {
public:
    explicit Reader(std::shared_ptr<const ZOVGPACMP4SampleSource> source)
        : mSource(std::move(source)) {
        if (!gWindows.free.empty()) {
            mBuffer = std::move(gWindows.free.back());
            gWindows.free.pop_back();
            gPooledWindowBytes -= mBuffer.capacity();
        }
    }
    ~Reader() override {
        unmapWindow();
        if (gWindows.free.size() < WindowPool::kKept && mBuffer.capacity() != 0) {
            gPooledWindowBytes += mBuffer.capacity();
            gWindows.free.push_back(std::move(mBuffer));
        }
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    ZOV_Result load(const std::vector<ZOVSampleRef>& samples, size_t index,
                    const uint8_t*& bytes) override {
        if (index >= samples.size()) {
            mError = "no such sample";
            return ZOV_FAILURE;
        }
        if (&samples != mPlan || index < mFirst || index >= mEnd) {
            mPlan = &samples;
            if (!refill(samples, index)) {
                mPlan = nullptr;
                mFirst = mEnd = 0;
                return ZOV_FAILURE;
            }
        }
        const ZOVSampleRef& ref = samples[index];
        bytes = bytesOf(ref);
        if (bytes == nullptr) {
            mError = "sample " + std::to_string(ref.number) + " of track " +
                     std::to_string(ref.track) + " was not read";
            return ZOV_FAILURE;
        }
        return ZOV_SUCCESS;
    }
    bool readGuarded(void (*work)(void* context), void* context) override {
        if (mMaps.empty()) {
            work(context);
            return true;
        }
        if (!readMapped(work, context)) {
            mError = "the file was cut short while its bytes were read";
            return false;
        }
        return true;
    }
    std::string error() const override { return mError; }
    uint64_t bytesRead() const override { return mBytesRead; }
    uint64_t readCount() const override { return mReads; }

private:
    struct Run {
        uint64_t offset;
        uint64_t size;
        size_t at;                        // in mBuffer, when not mapped
        const uint8_t* mapped = nullptr;  // where its first byte lies mapped, or null
    };

    void unmapWindow() {
        for (const DataSource::Mapped& range : mMaps) {
            mSource->file().unmap(range);
        }
        mMaps.clear();
    }

    // Reads the bytes of samples[index] and of the samples planned after it that fit the
    // budget, in file order, one read per run of places at most kReadGap apart.
    bool refill(const std::vector<ZOVSampleRef>& samples, size_t index) {
        unmapWindow();  // nothing handed out of it is in use any more
        mSpans.clear();
        uint64_t wanted = 0;
        size_t end = index;
        for (; end < samples.size(); ++end) {
            const ZOVSampleRef& ref = samples[end];
            if (end > index && wanted + ref.size > ZOVGPACMP4SampleSource::kReadBudget) {
                break;
            }
            wanted += ref.size;
            if (ref.size != 0) {
                mSpans.push_back({ref.offset, ref.offset + ref.size});
            }
        }
        std::sort(mSpans.begin(), mSpans.end(),
                  [](const Span& a, const Span& b) { return a.offset < b.offset; });
        // Joining places a little apart saves reads; should the gaps double what is read, each
        // place is read on its own instead.
        uint64_t gap = ZOVGPACMP4SampleSource::kReadGap;
        for (int attempt = 0; attempt < 2; ++attempt, gap = 0) {
            mRuns.clear();
            uint64_t total = 0;
            for (const Span& span : mSpans) {
                if (!mRuns.empty() &&
                    span.offset <= mRuns.back().offset + mRuns.back().size + gap) {
                    Run& run = mRuns.back();
                    const uint64_t runEnd = std::max(run.offset + run.size, span.end);
                    total += runEnd - (run.offset + run.size);
                    run.size = runEnd - run.offset;
                } else {
                    mRuns.push_back(
                        {span.offset, span.end - span.offset, static_cast<size_t>(total)});
                    total += span.end - span.offset;
                }
            }
            if (total <= 2 * std::max(wanted, ZOVGPACMP4SampleSource::kReadBudget) || gap == 0) {
                break;
            }
        }
        // Mapped where the whole window can be; else read.
        bool mapped = true;
        for (Run& run : mRuns) {
            const DataSource::Mapped range = mSource->file().map(run.offset, run.size);
            if (range.data == nullptr) {
                mapped = false;
                break;
            }
            mMaps.push_back(range);
            run.mapped = range.data;
        }
        if (mapped) {
            for (const Run& run : mRuns) {
                mBytesRead += run.size;
                ++mReads;
            }
            mFirst = index;
            mEnd = end;
            return true;
        }
        unmapWindow();
        uint64_t total = 0;
        for (Run& run : mRuns) {
            run.mapped = nullptr;
            total = std::max<uint64_t>(total, run.at + run.size);
        }
        if (mBuffer.size() < total) {
            mBuffer.resize(static_cast<size_t>(total));
        }
        for (const Run& run : mRuns) {
            if (!mSource->file().readAt(run.offset, mBuffer.data() + run.at,
                                        static_cast<size_t>(run.size))) {
                mError = "the file's bytes " + std::to_string(run.offset) + " to " +
                         std::to_string(run.offset + run.size) +
                         " cannot be read (was it cut short or changed?)";
                return false;
            }
            mBytesRead += run.size;
            ++mReads;
        }
        mFirst = index;
        mEnd = end;
        return true;
    }

    const uint8_t* bytesOf(const ZOVSampleRef& ref) const {
        if (ref.size == 0) {
            static const uint8_t kNothing = 0;
            return &kNothing;  // anywhere: nothing is read from it
        }
        auto after =
            std::upper_bound(mRuns.begin(), mRuns.end(), ref.offset,
                             [](uint64_t value, const Run& run) { return value < run.offset; });
        if (after == mRuns.begin()) {
            return nullptr;
        }
        const Run& run = *(after - 1);
        const uint64_t into = ref.offset - run.offset;
        if (into > run.size || ref.size > run.size - into) {
            return nullptr;
        }
        return run.mapped != nullptr ? run.mapped + into : mBuffer.data() + run.at + into;
    }

    struct Span {
        uint64_t offset;
        uint64_t end;
    };

    std::shared_ptr<const ZOVGPACMP4SampleSource> mSource;
    std::vector<DataSource::Mapped> mMaps;   // the window, where it is mapped
    const std::vector<ZOVSampleRef>* mPlan = nullptr;  // the plan mFirst and mEnd index
    size_t mFirst = 0;
    size_t mEnd = 0;
    std::vector<uint8_t> mBuffer;
    std::vector<Run> mRuns;    // in file order
    std::vector<Span> mSpans;  // kept for its capacity
    std::string mError;
    uint64_t mBytesRead = 0;
    uint64_t mReads = 0;
};

}  // namespace

ZOVGPACMP4SampleSource::ZOVGPACMP4SampleSource(std::shared_ptr<const isomedia::IsoFile> file,
                                               std::vector<ZOVTrackFormat> tracks)
    : mFile(std::move(file)), mTracks(std::move(tracks)) {}

const ZOVTrackFormat* ZOVGPACMP4SampleSource::format(int trackNumber) const {
    for (const ZOVTrackFormat& track : mTracks) {
        if (trackNumber > 0 && track.number == static_cast<uint32_t>(trackNumber)) {
            return &track;
        }
    }
    return nullptr;
}

int64_t ZOVGPACMP4SampleSource::microseconds(uint64_t mediaTime, uint32_t timeScale,
                                             int64_t shift) {
    // Saturating instead of wrapping.
    const uint64_t time = ZOVTime::convertTime(mediaTime, timeScale, kMicroseconds);
    const uint64_t limit = static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(shift);
    return static_cast<int64_t>(time > limit ? INT64_MAX : time + static_cast<uint64_t>(shift));
}

uint32_t ZOVGPACMP4SampleSource::firstSampleAtOrAfter(const isomedia::SampleTable& table,
                                                      uint32_t timeScale, int64_t shift,
                                                      int64_t time) {
    // Sample times carry the shift; the table's times do not.
    const uint64_t unshifted =
        time > shift ? static_cast<uint64_t>(time) - static_cast<uint64_t>(shift) : 0;
    const uint64_t mediaTime = ZOVTime::convertTime(unshifted, kMicroseconds, timeScale);
    uint32_t index = 0;
    if (!table.findAtOrAfter(mediaTime, index)) {
        index = table.sampleCount();
    }
    // Sample times are rounded to microseconds, so the search in media time can land a sample
    // off either way: step to the first sample whose time as handed out is at or after time.
    isomedia::SampleCursor cursor;
    isomedia::SampleInfo info;
    const auto before = [&](uint32_t at) {
        return table.sampleAt(at, cursor, info) &&
               microseconds(info.decodingTime, timeScale, shift) < time;
    };
    while (index > 0 && !before(index - 1)) {
        --index;
    }
    while (index < table.sampleCount() && before(index)) {
        ++index;
    }
    return index;
}

ZOV_Result ZOVGPACMP4SampleSource::collect(int trackNumber, int64_t start, int64_t end,
                                           std::vector<ZOVSampleRef>& out, size_t& leftOut) const {
    const ZOVTrackFormat* found = format(trackNumber);
    const isomedia::IsoTrack* iso = found != nullptr ? mFile->track(found->number) : nullptr;
    if (iso == nullptr) {
        return ZOV_FAILURE;
    }
    const isomedia::SampleTable& table = iso->samples;
    const uint64_t fileSize = mFile->currentFileSize();
    isomedia::SampleCursor cursor;
    isomedia::SampleInfo info;
    // The next sample's decoding time gives each one its duration; the last one of the track
    // lasts until the end of the track's media (or as long as the one before it).
    isomedia::SampleCursor nextCursor;
    isomedia::SampleInfo next;
    uint32_t lastDuration = 0;
    for (uint32_t index = firstSampleAtOrAfter(table, found->timeScale, found->shift, start);
         table.sampleAt(index, cursor, info); ++index) {
        ZOVSampleRef ref;
        ref.dts = microseconds(info.decodingTime, found->timeScale, found->shift);
        if (ref.dts >= end) {
            break;
        }
        // A negative composition offset larger than the decoding time would wrap around to a
        // time near 2^64; such a sample is presented at 0 instead.
        const int64_t offset = info.compositionOffset;
        const uint64_t pts = (offset < 0 && static_cast<uint64_t>(-offset) > info.decodingTime)
                                 ? 0
                                 : info.decodingTime + static_cast<uint64_t>(offset);
        ref.pts = microseconds(pts, found->timeScale, found->shift);
        ref.type = found->type;
        ref.track = found->number;
        ref.number = index + 1;
        ref.sync = info.sync;
        ref.offset = info.fileOffset;
        ref.size = info.size;
        ref.mediaDts = info.decodingTime;
        ref.compositionOffset = info.compositionOffset;
        uint64_t until = 0;
        if (table.sampleAt(index + 1, nextCursor, next)) {
            until = next.decodingTime;
        } else if (iso->mediaDuration > info.decodingTime) {
            until = iso->mediaDuration;
        }
        const uint64_t duration = until > info.decodingTime ? until - info.decodingTime
                                                            : uint64_t{lastDuration};
        ref.duration = static_cast<uint32_t>(std::min<uint64_t>(duration, UINT32_MAX));
        lastDuration = ref.duration;
        if (info.fileOffset <= fileSize && info.size <= fileSize - info.fileOffset) {
            out.push_back(ref);
        } else {
            ++leftOut;
        }
    }
    return ZOV_SUCCESS;
}

size_t ZOVGPACMP4SampleSource::pooledBytes() {
    return gPooledWindowBytes;
}

std::unique_ptr<ZOVSampleReader> ZOVGPACMP4SampleSource::newReader() const {
    return std::make_unique<Reader>(shared_from_this());
}
