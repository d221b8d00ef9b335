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

#include "core/codec/Codec.h"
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
    // Three letters, "und" when the file gives none; a QuickTime Macintosh language code
    // (mdhd values below 0x400) as its ISO 639-2/T code.
    std::string language;
    // The language as an RFC 5646 tag ("en", "fr", "zh-Hant"), empty for none or "und".
    std::string languageTag;
    bool hasDecoderConfig = false;
    DecoderConfig decoderConfig;  // from esds
    bool hasAvcConfig = false;
    AvcConfig avcConfig;  // from avcC
    EditListState editListState = EditListState::Absent;
    std::vector<Edit> edits;  // from the first elst of edts, when Present
    SampleTable samples;

    // The track header (tkhd) and user data.
    bool enabled = true;          // tkhd flag track_enabled
    uint16_t alternateGroup = 0;  // tracks of one group are alternatives to each other
    uint32_t displayWidth = 0;    // tkhd width and height, in whole pixels (before rotation)
    uint32_t displayHeight = 0;
    // How far the picture is turned clockwise for display by tkhd's matrix: 0, 90, 180 or
    // 270. When the matrix is anything else (mirrored, another angle, stretched, perspective)
    // irregularMatrix is set and rotation is 0.
    uint16_t rotation = 0;
    bool irregularMatrix = false;
    // A name the file gives the track: udta's 'name' (or '©nam'), else the handler's name
    // unless it is a writer's generic label (one that says "Handler", as "SoundHandler" and
    // "Apple Sound Media Handler" do, or starts "Core Media" or "ISO Media"). Valid UTF-8 of
    // at most kMaxNameBytes; empty when there is none.
    static constexpr size_t kMaxNameBytes = 256;
    std::string name;

    // Sample description 1, as a writer needs it to build an equivalent entry.
    codec::Codec codec = codec::Codec::Unknown;  // the entry type's (mp4a, mp4v by esds)
    std::vector<uint8_t> sampleEntryBox;         // the whole entry box, header included
    // The decoder configuration box among the entry's children (or in a QuickTime 'wave'
    // box): 'avcC', 'hvcC', 'av1C', 'vpcC', 'esds', 'dac3', 'dec3', 'dOps', 'dfLa', 'alac',
    // 'pcmC', 'ddts', 'dmlp', 'vttC'; 0 when there is none.
    uint32_t configurationType = 0;
    // The version and flags of a full box (vpcC, esds, dfLa, alac, pcmC), kept apart from
    // its payload; 0 for the others.
    uint32_t configurationVersionFlags = 0;
    // The payload after the box header (and after the version and flags of a full box); for
    // esds the DecoderSpecificInfo (AAC's AudioSpecificConfig), empty when it has none.
    std::vector<uint8_t> configuration;
    uint8_t objectTypeIndication = 0;  // esds: 0x40 MPEG-4 audio, 0x67 MPEG-2 AAC LC, 0x6B MP3
    // The entry's children a writer carries over unchanged: colr, pasp, btrt, clli and mdcv,
    // whole, in file order.
    std::vector<std::vector<uint8_t>> passthroughBoxes;
    bool hasColour = false;  // an nclx colr box gave the colour description
    codec::ColourDescription colour;
    // Video: the coded size as the entry gives it.
    uint16_t width = 0;
    uint16_t height = 0;
    // Audio: as the configuration says where it does (AAC's AudioSpecificConfig, dac3, dec3,
    // dOps, dfLa, the ALAC configuration, pcmC), else as the entry says (QuickTime sound
    // descriptions of version 1 and 2 included).
    uint16_t channelCount = 0;
    uint16_t sampleSize = 0;  // bits per sample of one channel
    uint32_t sampleRate = 0;  // Hz
    codec::PcmFormat pcm;     // PCM entries: sample bits, byte order, float
};

// The RFC 6381 codecs string of a track (codec::codecString with its configuration and
// colour); false when its codec has none or its configuration does not parse.
[[nodiscard]] bool codecString(const IsoTrack& track, std::string& out);

// One sample as read.
struct IsoSample {
    uint64_t decodingTime = 0;
    int32_t compositionOffset = 0;
    bool sync = false;
    std::vector<uint8_t> data;
};

// What opening a file cost, and why it was refused.
struct IsoOpenReport {
    IsoResult result = IsoResult::Ok;
    // Why the file was refused, with the values that made it fail ("the movie box claims
    // 3221225472 bytes, more than 268435456"); empty when it opened. For the caller to log
    // once.
    std::string reason;
    uint64_t boxesVisited = 0;      // top-level boxes walked
    uint64_t fragmentsVisited = 0;  // movie fragment boxes among them
    // Bytes of the movie and movie fragment boxes read: what describes the samples. The
    // sample tables stay within a small multiple of it.
    uint64_t boxBytesRead = 0;
    size_t tableHeapBytes = 0;  // of the sample tables built, when the open ended
};

class IsoFile {
public:
    static constexpr uint64_t kReadWindow = 256 * 1024;

    // What a file may claim; a file that claims more is refused, before the claim costs
    // memory or time.
    // The movie box (and any movie fragment box) is read whole, so it is bounded. A 24-hour
    // film at 60 frames a second with every frame a key frame has 5,184,000 samples: its
    // sizes (stsz, 4 bytes each), a sync table listing every one (stss, 4), a chunk a frame
    // (co64, 8) and a duration each (stts at a variable frame rate, 8) take 124 MB; four
    // AAC tracks at 48 kHz beside it (4,050,000 frames each, 4 bytes of stsz) 65 MB more.
    // No film's movie box reaches 256 MiB.
    static constexpr uint64_t kMaxMovieBoxBytes = uint64_t{256} << 20;
    // Top-level boxes are walked one after another. The finest fragmentation any writer
    // makes, a fragment a frame with a moof, an mdat and a styp or sidx each, gives that
    // film 15.6 million boxes: 2^24 lets it pass and stops a file of nothing but boxes.
    static constexpr uint64_t kMaxTopLevelBoxes = uint64_t{1} << 24;
    // The smallest movie fragment that can carry a sample: moof (8), mfhd (16), traf (8),
    // tfhd (16) and trun (16). A file holds at most its size over this many fragments, and
    // at most its size in samples (a sample takes at least a byte).
    static constexpr uint64_t kMinFragmentBytes = 64;

    // Opens and parses a file. IoError when it cannot be read, InvalidFile when it holds no
    // usable movie box, BoxTooLarge, TooManyBoxes, TooManyFragments or TooManySamples when
    // it claims more than the bounds above or its size allow (report says which).
    [[nodiscard]] static IsoResult open(const std::string& path, std::unique_ptr<IsoFile>& out);
    [[nodiscard]] static IsoResult open(std::unique_ptr<DataSource> source,
                                        std::unique_ptr<IsoFile>& out);
    [[nodiscard]] static IsoResult open(const std::string& path, std::unique_ptr<IsoFile>& out,
                                        IsoOpenReport& report);
    [[nodiscard]] static IsoResult open(std::unique_ptr<DataSource> source,
                                        std::unique_ptr<IsoFile>& out, IsoOpenReport& report);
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
