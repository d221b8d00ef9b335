#pragma once
// The fragmented-MP4 segment format (ISO/IEC 14496-12, as HLS carries it: RFC 8216 3.3), for
// what a transport stream does not carry to HLS players (HEVC, AV1, VP9 video; E-AC-3, Opus,
// FLAC sound): an init segment (ftyp, moov with the tracks' sample entries, their decoder
// configurations as the file has them, and mvex), then per media segment one moof (a traf per
// track: tfhd, tfdt, trun) and its mdat. Samples go out exactly as the file stores them (no
// start codes, no headers), each track on its own clock (its time scale), moved onto the
// channel's timeline by the track's shift. Segments are cut where the transport streams are.
//
// ZOVFmp4Program: the tracks a rendition's segments carry and their init segment, made once
// when the channel opens its file; immutable, any thread. Its plan of a segment comes from
// the sample tables alone. ZOVFmp4Segment: one segment written from a plan, one user on one
// thread; it shares with others only the immutable source and program.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/demux/ZOVSampleSource.h"
#include "core/fmp4/Fragment.h"
#include "core/segment/ZOVSegmentMuxer.h"

class ZOVFmp4Program {
public:
    struct Track {
        int number = 0;       // the source's track number
        int32_t type = 0;     // AudioStream or VideoStream
        uint32_t trackId = 0;  // in the init segment, 1 onward
        uint32_t timeScale = 0;
        uint64_t shift = 0;  // the channel's shift in the track's time scale
    };
    struct Plan {
        std::vector<fmp4::TrackRun> runs;                // one per track that has samples
        std::vector<std::vector<ZOVSampleRef>> samples;  // of each run, in decoding order
        std::vector<ZOVSampleRef> order;                 // every sample in mdat order
        uint64_t headerSize = 0;                         // moof and mdat header
        uint64_t length = 0;                             // the whole fragment
        size_t leftOut = 0;  // samples between the cuts that the segment cannot carry
        uint32_t sequenceNumber = 0;
    };

    // The program of the tracks of source (one video, one audio, or both); null with the
    // reason in whyNot when one of them cannot go in a fragmented-MP4 init segment (a codec
    // it does not hold, a configuration that is missing or malformed).
    static std::shared_ptr<const ZOVFmp4Program> make(const ZOVSampleSource& source,
                                                      const std::vector<int>& tracks,
                                                      std::string& whyNot);
    // Whether the format of a track can go in one (the same test make() applies).
    static bool carries(const ZOVTrackFormat& format, std::string& whyNot);

    // The plan of segment index, [start, end) on the channel's timeline (microseconds).
    Plan plan(const ZOVSampleSource& source, uint32_t index, int64_t start, int64_t end) const;

    const std::vector<uint8_t>& initSegment() const { return mInit; }
    const std::vector<Track>& tracks() const { return mTracks; }

private:
    ZOVFmp4Program() = default;
    std::vector<Track> mTracks;
    std::vector<uint8_t> mInit;
};

class ZOVFmp4Segment : public ZOVSegmentMuxer {
public:
    ZOVFmp4Segment(std::shared_ptr<const ZOVSampleSource> source,
                   std::shared_ptr<const ZOVFmp4Program> program, ZOVFmp4Program::Plan plan);
    ~ZOVFmp4Segment() override;
    ZOVFmp4Segment(const ZOVFmp4Segment&) = delete;
    ZOVFmp4Segment& operator=(const ZOVFmp4Segment&) = delete;

    uint64_t length() const override { return mPlan.length; }
    bool write(uint8_t* out, size_t room, size_t& written) override;
    bool done() const override { return mWritten == mPlan.length || !mError.empty(); }
    std::string error() const override { return mError; }
    uint64_t bytesRead() const override { return mReader->bytesRead(); }
    uint64_t readCount() const override { return mReader->readCount(); }

private:
    bool fail(const std::string& why);

    std::shared_ptr<const ZOVSampleSource> mSource;
    std::shared_ptr<const ZOVFmp4Program> mProgram;
    ZOVFmp4Program::Plan mPlan;
    std::unique_ptr<ZOVSampleReader> mReader;
    std::vector<uint8_t> mHeader;
    uint64_t mWritten = 0;
    size_t mNext = 0;          // the next sample of mPlan.order to copy
    uint32_t mSampleAt = 0;    // bytes of it copied already
    const uint8_t* mBytes = nullptr;  // its bytes, loaded
    std::string mError;
};
