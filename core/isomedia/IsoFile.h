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

#include "core/foundation/datasource.h"
#include "core/isomedia/AvcConfig.h"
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
    // The file's size now, which is less than fileSize() when it was cut short since it was
    // opened; any thread.
    uint64_t currentFileSize() const { return mSource->currentSize(); }
    // Reads size bytes of the file at offset; false when they are not all there. Keeps no
    // position and touches no reading state: any number of threads may read at once, beside
    // one thread using the rest.
    [[nodiscard]] bool readAt(uint64_t offset, void* out, size_t size) const {
        return mSource->readAt(offset, out, size);
    }
    // Bytes of the file mapped in memory: see DataSource::map (read them only within
    // readMapped). Any thread.
    [[nodiscard]] DataSource::Mapped map(uint64_t offset, uint64_t size) const {
        return mSource->map(offset, size);
    }
    void unmap(const DataSource::Mapped& range) const { mSource->unmap(range); }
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
    // The 1-based number of the first sample whose decoding time is at or after mediaTime;
    // EndOfStream when there is none.
    [[nodiscard]] IsoResult findSampleAtOrAfter(uint32_t trackNumber, uint64_t mediaTime,
                                                uint32_t& sampleNumber) const;
    IsoResult lastError() const { return mLastError; }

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
    explicit IsoFile(std::unique_ptr<DataSource> source);
    // Where and when the sample is, its track's cursor moved there; false for no such track
    // or sample.
    bool locate(uint32_t trackNumber, uint32_t sampleNumber, SampleInfo& info);
    // Points bytes at the sample's file bytes in its track's window, which is read when it
    // does not hold them.
    bool fetch(TrackState& state, const SampleInfo& info, const uint8_t*& bytes);

    std::unique_ptr<DataSource> mSource;
    uint32_t mMovieTimeScale = 0;
    uint64_t mMovieDuration = 0;
    std::vector<std::unique_ptr<TrackState>> mTracks;
    IsoResult mLastError = IsoResult::Ok;
    uint32_t mFragmentCount = 0;
    uint32_t mDamagedFragmentCount = 0;
};

}  // namespace isomedia
