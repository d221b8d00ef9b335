#pragma once
// matroska::File: an open Matroska or WebM file for reading: its tracks, its duration, the key
// frames of its video tracks and, for any window of time, the frames of a track with their
// times and where their bytes lie. Opening reads the file's head (EBML header, SeekHead, Info,
// Tracks) and its Cues, never the clusters' contents (a file without Cues is indexed by one
// bounded scan of its clusters' block headers instead); frames() reads only the clusters that
// can hold the window asked for, and of them only the block headers.
//
// Times are nanoseconds on the file's timeline: a block's timestamp times TimestampScale,
// less the track's CodecDelay. Matroska stores presentation times only; decoding times are
// rebuilt per group of pictures (see Frame) so that every frame gets the same times whatever
// window asks for it, and each video key frame decodes at the time keyFrameTimes() gives.
//
// Built by open() and immutable afterwards: every const call may run on any thread, several
// at once (each read has its own buffer and its thread's parser; the DataSource keeps no
// position). The File owns its DataSource; references returned stay valid for the File's life.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/codec/Codec.h"
#include "core/foundation/datasource.h"
#include "core/matroska/MatroskaResult.h"
#include "core/matroska/SegmentIndex.h"

namespace matroska {

// One track as the file describes it (a TrackEntry).
struct Track {
    enum class Kind { Video, Audio, Subtitle, Other };

    uint32_t number = 0;       // 1-based, in the order of the file's TrackEntry elements
    uint64_t trackNumber = 0;  // the file's own TrackNumber, which blocks refer to
    Kind kind = Kind::Other;
    codec::Codec codec = codec::Codec::Unknown;
    std::string codecId;  // as given: "V_MPEG4/ISO/AVC", "A_AAC/MPEG4/LC", ...
    // The decoder configuration: avcC, hvcC or av1C for video; the AudioSpecificConfig of AAC
    // (built from the CodecID and the sampling rate for the old A_AAC/... IDs that carry
    // none); the Opus, Vorbis or FLAC headers; the ASS/SSA script header.
    std::vector<uint8_t> codecPrivate;
    std::string language;  // LanguageBCP47 when given, else Language ("eng" when absent)
    std::string name;
    bool isDefault = true;
    bool forced = false;
    bool enabled = true;
    uint64_t defaultDurationNs = 0;  // 0 when the file gives none
    uint64_t codecDelayNs = 0;
    uint64_t seekPreRollNs = 0;
    // Video
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t displayWidth = 0;  // the display size in pixels; the pixel size when not given
    uint32_t displayHeight = 0;
    // Audio
    double sampleRate = 0;  // the output rate (OutputSamplingFrequency) when given
    uint32_t channels = 0;
    uint32_t bitDepth = 0;
    // Header stripping (ContentCompression algorithm 3): bytes the muxer removed from the
    // front of every frame, which a reader puts back before the frame's own bytes.
    std::vector<uint8_t> strippedHeader;
    // The frames are compressed (zlib, bzlib, LZO) or encrypted: their bytes in the file are
    // not the codec's, so nothing can carry them as they are.
    bool contentEncoded = false;
    // How far decoding times run ahead of presentation times (ns): a key frame decodes at
    // its presentation time less this. 0 for tracks that are presented in decoding order.
    int64_t reorderDelayNs = 0;
};

// One frame of a track: a block's frame, laced blocks split into their frames.
struct Frame {
    // Nanoseconds on the file's timeline. pts is the block's timestamp (plus, for the k-th
    // frame of a laced block, k lace durations). dts equals pts for tracks without
    // reordering. For video, each group of pictures (a key frame and the frames after it in
    // decoding order up to the next key frame) is decoded from its key frame on:
    //   dts(key frame) = pts(key frame) - reorderDelayNs,
    //   dts(i) = min(dts(key) + (s_i - s_0), min pts of the frames from i on in the group,
    //                dts(next key frame) - 1)
    // where s_i is the i-th smallest pts of the group. So dts never exceeds pts, grows in
    // decoding order, and is the same in every window: it depends on the frame's group and
    // the next key frame only. (A group that presents frames more than reorderDelayNs before
    // its key frame, which the groups measured at open did not, keeps dts <= pts and its key
    // frame's time, and gives up growing there.)
    int64_t pts = 0;
    int64_t dts = 0;
    int64_t duration = 0;  // BlockDuration, DefaultDuration, or the lace's share; 0 if unknown
    uint64_t offset = 0;   // where the frame's bytes lie in the file
    uint32_t size = 0;
    bool key = false;  // SimpleBlock's key flag, or a BlockGroup without ReferenceBlock
};

class File {
public:
    // Bounds of the scan that indexes a file without Cues: past either the file is refused
    // (TooLarge), with the reason.
    static constexpr uint32_t kMaxScanClusters = 1u << 20;
    static constexpr uint64_t kMaxScanBytes = uint64_t{128} << 20;  // bytes read while scanning

    // Opens a file: Ok, or IoError, InvalidFile, NotSupported or TooLarge with why (when
    // given) saying what was wrong in a line of text.
    [[nodiscard]] static Result open(std::unique_ptr<DataSource> source, std::unique_ptr<File>& out,
                                     std::string* why = nullptr);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // The segment's duration (Info), or the end of its last frame when Info gives none.
    int64_t durationNs() const { return mDurationNs; }
    const std::string& docType() const { return mDocType; }  // "matroska" or "webm"
    const std::vector<Track>& tracks() const { return mTracks; }
    // The track with this 1-based number, or null.
    const Track* track(uint32_t number) const;
    const DataSource& source() const { return *mSource; }
    // True when the file had no usable Cues and open indexed it by scanning its clusters.
    bool indexedByScan() const { return mIndex.byScan; }

    // The decoding times (ns, as frames() gives them) of a video track's key frames, in
    // order: those the Cues name (ffmpeg and mkvmerge name every video key frame), else those
    // the scan made at open found. BadParam for no such track or one that is not video.
    [[nodiscard]] Result keyFrameTimes(uint32_t track, std::vector<int64_t>& out) const;
    // Replaces out with the frames of a track whose decoding time lies in [start, end) (ns),
    // in decoding order, laced blocks split (each frame with its own offset and size). Reads
    // only the clusters that can hold them. BadParam for no such track or end <= start;
    // IoError when a read fails; InvalidFile when a cluster on the way does not parse, with
    // the frames before it in out. Frames whose bytes lie past the end of the file (a file
    // cut short) are not returned: the track ends there.
    [[nodiscard]] Result frames(uint32_t track, int64_t start, int64_t end,
                                std::vector<Frame>& out) const;

private:
    friend class Opener;
    explicit File(std::unique_ptr<DataSource> source);

    std::unique_ptr<DataSource> mSource;
    std::string mDocType;
    int64_t mDurationNs = 0;
    std::vector<Track> mTracks;
    SegmentIndex mIndex;
};

}  // namespace matroska
