#pragma once
// IsoFile: an open ISO base media (MP4) file for reading: movie and track descriptions,
// compact sample tables, sample access by 1-based number, forward search by media time,
// Annex-B output with in-band parameter sets for AVC tracks. Fragmented files have their
// fragments' samples appended to the tracks in file order.
// Owned by one user; all calls from one thread at a time (reads move per-track cursors).
// Pointers returned by track() stay valid for the life of the IsoFile.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/isomedia/AvcConfig.h"
#include "core/isomedia/DataSource.h"
#include "core/isomedia/DecoderConfig.h"
#include "core/isomedia/EditList.h"
#include "core/isomedia/IsoResult.h"
#include "core/isomedia/SampleTable.h"

namespace isomedia {

// One track as the file describes it.
struct IsoTrack {
    uint32_t trackId = 0;
    uint32_t handlerType = 0;      // 'vide', 'soun', 'text', 'sbtl', ...
    uint32_t sampleEntryType = 0;  // of sample description 1: 'avc1', 'mp4a', 'hvc1', ...
    uint32_t mpeg4Subtype = 0;     // 'mp4a', 'mp4v', 'mp4s' for MPEG-4 entries, else 0
    uint32_t mediaTimeScale = 0;
    uint64_t mediaDuration = 0;
    std::string language;  // three letters, "und" when the file gives none
    bool hasDecoderConfig = false;
    DecoderConfig decoderConfig;  // from esds
    bool hasAvcConfig = false;
    AvcConfig avcConfig;  // from avcC
    EditListState editListState = EditListState::Absent;
    std::vector<Edit> edits;  // from the first elst of edts, when Present
    SampleTable samples;
};

// Bytes of a sample shared with the block a prefetch read them into: valid, and unchanged, as
// long as keep is held (on any thread).
struct SharedSampleBytes {
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::shared_ptr<const void> keep;
};

// One sample as read.
struct IsoSample {
    uint64_t decodingTime = 0;
    int32_t compositionOffset = 0;
    bool sync = false;
    std::vector<uint8_t> data;
};

class IsoFile {
public:
    static constexpr uint64_t kReadWindow = 256 * 1024;

    // Opens and parses a file. IoError when it cannot be read, InvalidFile when it holds no
    // usable movie box.
    [[nodiscard]] static IsoResult open(const std::string& path, std::unique_ptr<IsoFile>& out);
    [[nodiscard]] static IsoResult open(std::unique_ptr<DataSource> source,
                                        std::unique_ptr<IsoFile>& out);
    ~IsoFile();

    uint32_t movieTimeScale() const { return mMovieTimeScale; }
    uint64_t movieDuration() const { return mMovieDuration; }
    uint64_t fileSize() const { return mSource->size(); }
    uint32_t trackCount() const { return static_cast<uint32_t>(mTracks.size()); }
    // The track with this 1-based number, or null.
    const IsoTrack* track(uint32_t trackNumber) const;

    // With annexB, samples of 'avc1' tracks are returned as Annex-B byte streams with the
    // configuration's SPS and PPS before every sync sample. BadParam for no such track.
    [[nodiscard]] IsoResult setAnnexBOutput(uint32_t trackNumber, bool annexB);
    // Reads sample sampleNumber (1-based). BadParam past the end, IoError or InvalidFile
    // when its bytes are not in the file or do not parse. Also recorded as lastError().
    // Samples are read from the file a chunk (up to kReadWindow bytes) at a time, so that
    // reading a track in order costs one read per window instead of one per sample.
    [[nodiscard]] IsoResult readSample(uint32_t trackNumber, uint32_t sampleNumber, IsoSample& out);
    // Where the bytes of a sample go: given their count (never 0), returns room for that
    // many, or null when there is none (the read then fails with IoError).
    using SampleSink = std::function<uint8_t*(size_t size)>;
    // readSample with the bytes written straight to the sink's room; out.data is left
    // alone, and the sink is not called for a sample of no bytes.
    [[nodiscard]] IsoResult readSampleInto(uint32_t trackNumber, uint32_t sampleNumber,
                                           IsoSample& out, const SampleSink& sink);
    // readSampleInto without the copy, for a sample the current prefetch holds whose output is
    // its own bytes or can be made of them in place: a sample of a track without Annex-B
    // output, or one of an Annex-B track with 4-byte lengths that is not a sync sample (whose
    // parameter sets would go first). The bytes stay in the prefetch's block, which the
    // returned keep holds. NotSupported, with nothing done, for any other sample (read it with
    // readSampleInto then); the other results as readSampleInto.
    [[nodiscard]] IsoResult readSampleShared(uint32_t trackNumber, uint32_t sampleNumber,
                                             IsoSample& out, SharedSampleBytes& bytes);
    // The 1-based number of the first sample whose decoding time is at or after mediaTime;
    // EndOfStream when there is none.
    [[nodiscard]] IsoResult findSampleAtOrAfter(uint32_t trackNumber, uint64_t mediaTime,
                                                uint32_t& sampleNumber) const;
    IsoResult lastError() const { return mLastError; }

    // One track's part of a prefetch: its samples from firstSample (1-based) on, up to and
    // including the first whose decoding time is at or after untilTime (media time scale),
    // the one a reader that stops at untilTime reads last.
    struct PrefetchRange {
        uint32_t trackNumber = 0;
        uint32_t firstSample = 0;
        uint64_t untilTime = 0;
    };
    // Samples are looked for in the prefetched bytes this far apart in the file at most, and a
    // prefetch holds at most this many bytes (samples beyond are read as usual).
    static constexpr uint64_t kPrefetchGap = 32 * 1024;
    static constexpr uint64_t kMaxPrefetchBytes = 64 * 1024 * 1024;
    // Reads the bytes of the ranges' samples in as few reads as the file's layout allows: the
    // samples' bytes of all listed tracks in file order, joined where they lie at most
    // kPrefetchGap apart, one read per joined run. Reading those samples afterwards takes their
    // bytes from memory. Replaces the previous prefetch. BadParam for a track that does not
    // exist; IoError when a read fails (nothing stays prefetched then).
    [[nodiscard]] IsoResult prefetch(const std::vector<PrefetchRange>& ranges);
    // Forgets the prefetched bytes and gives the memory that held them back for the next
    // prefetch of any file.
    void dropPrefetch();
    // The memory kept for the next prefetch of any file, and its release to the system (for
    // a server nobody plays from).
    static size_t cachedPrefetchBytes();
    static void releaseCachedPrefetchMemory();

    // Movie fragments (moof boxes) in the file, and how many of them could not be read
    // whole: a box or track fragment cut short or inconsistent. A damaged fragment's samples
    // up to the fault are kept; the rest are missing from the tracks.
    uint32_t fragmentCount() const { return mFragmentCount; }
    uint32_t damagedFragmentCount() const { return mDamagedFragmentCount; }

    // Heap bytes of all sample tables.
    size_t tableHeapBytes() const;

private:
    friend class MovieParser;
    struct TrackState {
        IsoTrack track;
        SampleCursor cursor;
        bool annexB = false;
        // File bytes [windowOffset, windowOffset + windowSize) of the current chunk.
        std::vector<uint8_t> window;
        uint64_t windowOffset = 0;
        size_t windowSize = 0;
    };
    // A run of prefetched file bytes, at `at` in mPrefetched.
    struct PrefetchedRun {
        uint64_t fileOffset;
        uint64_t size;
        size_t at;
    };
    explicit IsoFile(std::unique_ptr<DataSource> source);
    // Where and when the sample is, its track's cursor moved there; false for no such track
    // or sample.
    bool locate(uint32_t trackNumber, uint32_t sampleNumber, SampleInfo& info);
    // Points bytes at the sample's file bytes: prefetched ones (unless usePrefetch is false),
    // or its track's window, which is read when it does not hold them.
    bool fetch(TrackState& state, const SampleInfo& info, bool usePrefetch, const uint8_t*& bytes);
    // The key of a sample in mConverted.
    static uint64_t sampleKey(uint32_t trackNumber, uint32_t sampleNumber) {
        return (uint64_t{trackNumber} << 32) | sampleNumber;
    }
    // The prefetched bytes of [offset, offset + size), or null.
    const uint8_t* prefetched(uint64_t offset, uint64_t size) const;

    std::unique_ptr<DataSource> mSource;
    uint32_t mMovieTimeScale = 0;
    uint64_t mMovieDuration = 0;
    std::vector<std::unique_ptr<TrackState>> mTracks;
    IsoResult mLastError = IsoResult::Ok;
    uint32_t mFragmentCount = 0;
    uint32_t mDamagedFragmentCount = 0;
    std::vector<PrefetchedRun> mRuns;  // in file order, apart from each other
    // From a process-wide BlockCache (refilling memory in use is many times cheaper than
    // faulting in fresh pages); it goes back there once neither the file nor any sample
    // shared by readSampleShared holds it.
    std::shared_ptr<uint8_t> mPrefetched;
    size_t mPrefetchedSize = 0;  // usable bytes of mPrefetched
    // Samples of the prefetch whose bytes readSampleShared turned into Annex-B form in the
    // block, by sampleKey, ascending: they are not the file's bytes any more, so
    // readSampleInto reads them anew. Kept with its capacity from one prefetch to the next.
    std::vector<uint64_t> mConverted;
};

}  // namespace isomedia
