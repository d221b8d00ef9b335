#pragma once
// HeadParser: reads the top-level elements that describe a Matroska segment with libwebm's
// parser: the EBML header, the Segment, SeekHead entries, Info, Tracks (with the elements
// libwebm does not know: LanguageBCP47, ContentCompression) and Cues. Either from the start
// of the file up to the first Cluster, or one element where a SeekHead says it lies. Values
// are checked against the file's size before libwebm reads them. One parse on one thread.

#include <webm/callback.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/foundation/datasource.h"
#include "core/matroska/MatroskaResult.h"

namespace matroska {

// A TrackEntry as read, with what libwebm leaves to its caller.
struct TrackEntryRecord {
    webm::TrackEntry entry;
    std::string languageBcp47;
    struct Compression {
        uint32_t encoding = 0;   // which ContentEncoding of the track holds it
        uint64_t algorithm = 0;  // ContentCompAlgo: 0 zlib, 1 bzlib, 2 LZO, 3 header stripping
        std::vector<uint8_t> settings;
    };
    std::vector<Compression> compressions;
};

// One CueTrackPositions of a CuePoint.
struct CueRecord {
    uint64_t time = 0;  // CueTime, timestamp units
    uint64_t track = 0;
    uint64_t clusterPosition = 0;  // from the segment's body
};

struct SegmentHead {
    bool haveEbml = false;
    std::string docType;
    bool haveSegment = false;
    uint64_t dataStart = 0;
    uint64_t dataEnd = 0;
    bool haveInfo = false;
    uint64_t timestampScale = 1000000;
    bool haveDuration = false;
    double duration = 0;  // timestamp units
    bool haveTracks = false;
    std::vector<TrackEntryRecord> tracks;
    bool haveCues = false;
    bool cuesOverflow = false;  // more cue points than kept: the file is scanned instead
    std::vector<CueRecord> cues;
    bool haveCluster = false;
    uint64_t firstCluster = 0;
    // SeekHead entries: where Info, Tracks, Cues and further SeekHeads lie (from dataStart).
    std::vector<uint64_t> infoAt, tracksAt, cuesAt, seekHeadsAt;
};

class HeadParser : public webm::Callback {
public:
    explicit HeadParser(SegmentHead& head) : mHead(head) {}

    // From the start of the file to the first Cluster (or the end of the segment).
    // InvalidFile (with why) when it is not an EBML document of a Matroska or WebM segment.
    Result parseFromStart(const DataSource& source, std::string& why);
    // The element with this ID that starts at position (a SeekHead's word); nothing when
    // another element lies there. Ok, or IoError; a broken element is dropped.
    Result parseAt(const DataSource& source, uint64_t position, webm::Id id);

    webm::Status OnElementBegin(const webm::ElementMetadata& metadata,
                                webm::Action* action) override;
    webm::Status OnUnknownElement(const webm::ElementMetadata& metadata, webm::Reader* reader,
                                  std::uint64_t* remaining) override;
    webm::Status OnEbml(const webm::ElementMetadata& metadata, const webm::Ebml& ebml) override;
    webm::Status OnSegmentBegin(const webm::ElementMetadata& metadata,
                                webm::Action* action) override;
    webm::Status OnSeek(const webm::ElementMetadata& metadata, const webm::Seek& seek) override;
    webm::Status OnInfo(const webm::ElementMetadata& metadata, const webm::Info& info) override;
    webm::Status OnTrackEntry(const webm::ElementMetadata& metadata,
                              const webm::TrackEntry& entry) override;
    webm::Status OnCuePoint(const webm::ElementMetadata& metadata,
                            const webm::CuePoint& point) override;

private:
    Result run(const DataSource& source, uint64_t position, bool fromStart);

    SegmentHead& mHead;
    uint64_t mFileSize = 0;
    bool mFromStart = true;
    webm::Id mExpected = webm::Id::kVoid;
    bool mFirstSeen = false;
    uint64_t mElementEnd = 0;  // parseAt: where the one element ends
    std::string mWhy;
    // The TrackEntry being read and its ContentEncoding count so far.
    uint64_t mEntryStart = 0;
    uint64_t mEntryEnd = 0;
    uint32_t mEncodings = 0;
    TrackEntryRecord mPending;
};

}  // namespace matroska
