#include "core/demux/ZOVGPACMP4SampleSource.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "core/demux/ZOVTimeConversion.h"
#include "core/foundation/mappedread.h"
#include "core/foundation/mediatype.h"
#include "core/isomedia/AvcConfig.h"

namespace {

constexpr uint64_t kMicroseconds = 1000000;
constexpr uint32_t kMaxAdtsFrameLength = 0x1FFF;  // aac_frame_length is 13 bits
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// The ADTS header of a frame of frameSize bytes: the track's header with aac_frame_length (13
// bits from bit 30, the header included, ISO/IEC 14496-3 1.A.2.2) set.
void patchFrameLength(uint8_t* header, uint32_t frameSize) {
    const uint32_t length = frameSize + ZOVGPACMP4SampleSource::kAdtsHeaderSize;
    header[3] = static_cast<uint8_t>((header[3] & 0xFC) | ((length >> 11) & 0x03));
    header[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
    header[5] = static_cast<uint8_t>((header[5] & 0x1F) | ((length & 0x07) << 5));
}

// An AAC frame as a segment carries it: its ADTS header, then its bytes.
class AudioPayload : public AP4_Mpeg2TsPayload {
public:
    void set(const uint8_t* header, const uint8_t* frame, uint32_t size) {
        std::memcpy(mHeader, header, sizeof(mHeader));
        patchFrameLength(mHeader, size);
        mFrame = frame;
        mSize = size;
        mStage = 0;
    }
    AP4_UI64 GetSize() const override { return sizeof(mHeader) + AP4_UI64{mSize}; }
    bool NextSpan(AP4_Mpeg2TsSpan& span) override {
        switch (mStage++) {
            case 0:
                span = {mHeader, sizeof(mHeader)};
                return true;
            case 1:
                span = {mFrame, mSize};
                return true;
            default:
                return false;
        }
    }

private:
    uint8_t mHeader[ZOVGPACMP4SampleSource::kAdtsHeaderSize] = {};
    const uint8_t* mFrame = nullptr;
    uint32_t mSize = 0;
    int mStage = 0;
};

// An H.264 sample as a segment carries it (Annex B, ISO/IEC 14496-10 B.1): the parameter sets
// before a sync sample, then each NAL unit behind a start code where the file has its length.
// The bytes read are never changed: the start codes come from here, the NAL units from where
// they lie, so that samples sharing bytes in the file each come out right. A length that runs
// past the end of the sample leaves the rest as it is, so that the payload keeps the size its
// segment announced.
class VideoPayload : public AP4_Mpeg2TsPayload {
public:
    void set(const std::vector<uint8_t>* parameterSets, unsigned lengthSize, const uint8_t* sample,
             uint32_t size, uint64_t payloadSize) {
        mParameterSets = parameterSets;
        mLengthSize = lengthSize;
        mSample = sample;
        mSize = size;
        mPayloadSize = payloadSize;
        mAt = 0;
        mUnit = 0;
        mStage = Stage::ParameterSets;
    }
    AP4_UI64 GetSize() const override { return mPayloadSize; }
    bool NextSpan(AP4_Mpeg2TsSpan& span) override {
        if (mStage == Stage::ParameterSets) {
            mStage = Stage::Length;
            if (mParameterSets != nullptr && !mParameterSets->empty()) {
                span = {mParameterSets->data(), mParameterSets->size()};
                return true;
            }
        }
        if (mStage == Stage::Unit) {
            span = {mSample + mAt, mUnit};
            mAt += mUnit;
            mStage = Stage::Length;
            return true;
        }
        if (mAt >= mSize) {
            return false;
        }
        uint64_t length = 0;
        const bool whole = mSize - mAt >= mLengthSize;
        for (unsigned i = 0; whole && i < mLengthSize; ++i) {
            length = (length << 8) | mSample[mAt + i];
        }
        if (!whole || length > mSize - mAt - mLengthSize) {
            span = {mSample + mAt, mSize - mAt};
            mAt = mSize;
            return true;
        }
        span = {kStartCode, sizeof(kStartCode)};
        mAt += mLengthSize;
        mUnit = static_cast<uint32_t>(length);
        mStage = Stage::Unit;
        return true;
    }

private:
    enum class Stage { ParameterSets, Length, Unit };
    const std::vector<uint8_t>* mParameterSets = nullptr;
    unsigned mLengthSize = 4;
    const uint8_t* mSample = nullptr;
    uint32_t mSize = 0;
    uint64_t mPayloadSize = 0;
    uint32_t mAt = 0;    // the next byte of the sample not handed out
    uint32_t mUnit = 0;  // the length of the NAL unit whose start code went out last
    Stage mStage = Stage::ParameterSets;
};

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
                    AP4_Mpeg2TsPayload*& payload) override {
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
        const ZOVGPACMP4SampleSource::Track* track = mSource->track(ref.track);
        const uint8_t* bytes = bytesOf(ref);
        if (track == nullptr || bytes == nullptr) {
            mError = "sample " + std::to_string(ref.number) + " of track " +
                     std::to_string(ref.track) + " was not read";
            return ZOV_FAILURE;
        }
        if (ref.type == AudioStream) {
            mAudio.set(track->adtsHeader, bytes, ref.size);
            payload = &mAudio;
        } else {
            mVideo.set(ref.sync ? &track->parameterSets : nullptr, track->nalLengthSize, bytes,
                       ref.size, ref.payloadSize);
            payload = &mVideo;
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
            return kStartCode;  // anywhere: nothing is read from it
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
    AudioPayload mAudio;
    VideoPayload mVideo;
    std::string mError;
    uint64_t mBytesRead = 0;
    uint64_t mReads = 0;
};

}  // namespace

ZOVGPACMP4SampleSource::ZOVGPACMP4SampleSource(std::shared_ptr<const isomedia::IsoFile> file,
                                               std::vector<Track> tracks)
    : mFile(std::move(file)), mTracks(std::move(tracks)) {}

const ZOVGPACMP4SampleSource::Track* ZOVGPACMP4SampleSource::track(uint32_t number) const {
    for (const Track& track : mTracks) {
        if (track.number == number) {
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
    const Track* found = trackNumber > 0 ? track(static_cast<uint32_t>(trackNumber)) : nullptr;
    const isomedia::IsoTrack* iso = found != nullptr ? mFile->track(found->number) : nullptr;
    if (iso == nullptr) {
        return ZOV_FAILURE;
    }
    const isomedia::SampleTable& table = iso->samples;
    const uint64_t fileSize = mFile->currentFileSize();
    std::vector<uint8_t> scratch;  // the bytes of a sample whose payload size needs them
    isomedia::SampleCursor cursor;
    isomedia::SampleInfo info;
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
        bool carried = info.fileOffset <= fileSize && info.size <= fileSize - info.fileOffset;
        if (carried && found->type == AudioStream) {
            carried = found->adts && info.size <= kMaxAdtsFrameLength - kAdtsHeaderSize;
            ref.payloadSize = kAdtsHeaderSize + uint64_t{info.size};
        } else if (carried) {
            const uint64_t parameterSets = info.sync ? found->parameterSets.size() : 0;
            carried = found->nalLengthSize != 0;
            ref.payloadSize = parameterSets + info.size;
            if (carried && found->nalLengthSize != sizeof(kStartCode)) {
                // Shorter lengths make each NAL unit longer by the difference: their count is
                // in the bytes alone.
                size_t annexB = 0;
                scratch.resize(info.size);
                carried = mFile->readAt(info.fileOffset, scratch.data(), info.size) &&
                          isomedia::annexBSize(iso->avcConfig, scratch.data(), info.size, false,
                                               annexB) == isomedia::IsoResult::Ok;
                ref.payloadSize = parameterSets + annexB;
            }
        }
        if (carried) {
            out.push_back(ref);
        } else {
            ++leftOut;
        }
    }
    return ZOV_SUCCESS;
}

std::string ZOVGPACMP4SampleSource::whyNotCarried(int trackNumber) const {
    const Track* found = trackNumber > 0 ? track(static_cast<uint32_t>(trackNumber)) : nullptr;
    if (found == nullptr) {
        return "track " + std::to_string(trackNumber) + " is not selected";
    }
    if (found->type == AudioStream && !found->adts) {
        return "the AAC configuration of track " + std::to_string(trackNumber) +
               " gives no ADTS header";
    }
    if (found->type == VideoStream && found->nalLengthSize == 0) {
        return "track " + std::to_string(trackNumber) +
               " has no H.264 configuration (avcC) that can be read";
    }
    return std::string();
}

size_t ZOVGPACMP4SampleSource::pooledBytes() {
    return gPooledWindowBytes;
}

std::unique_ptr<ZOVSampleReader> ZOVGPACMP4SampleSource::newReader() const {
    return std::make_unique<Reader>(shared_from_this());
}
