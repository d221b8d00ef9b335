#pragma once
// ClusterWalker: walks a segment's clusters from one cluster on with libwebm's parser and
// hands the blocks of the tracks asked for, with where each of their frames lies, to a
// BlockSink, which says when to stop. Only block headers are read: frames, the blocks of
// other tracks and every element that is not a cluster are skipped without reading them.
// One walk on one thread; the sink belongs to the caller.

#include <webm/callback.h>

#include <cstdint>
#include <vector>

#include "core/foundation/datasource.h"
#include "core/matroska/MatroskaResult.h"

namespace matroska {

// Where one frame's bytes lie.
struct FramePlace {
    uint64_t offset = 0;
    uint32_t size = 0;
};

// One block of a wanted track, as read.
struct BlockRecord {
    uint32_t track = 0;  // 0-based index into the walker's track list
    int64_t time = 0;    // ns: (cluster Timestamp + the block's own) × TimestampScale
    bool key = false;    // SimpleBlock's key flag, or a BlockGroup without ReferenceBlock
    bool hasDuration = false;
    int64_t duration = 0;            // ns, BlockDuration × TimestampScale when hasDuration
    std::vector<FramePlace> frames;  // one per laced frame
};

class BlockSink {
public:
    virtual ~BlockSink() = default;
    // A cluster with this Timestamp (ns) begins at position; false stops before its blocks.
    virtual bool onCluster(uint64_t position, int64_t time) = 0;
    // A block of a wanted track; false stops the walk after it.
    virtual bool onBlock(const BlockRecord& block) = 0;
};

struct WalkLimits {
    size_t chunk = 4096;                // bytes per buffered read
    uint64_t maxBytes = UINT64_MAX;     // bytes read; past it the walk ends TooLarge
    uint32_t maxClusters = UINT32_MAX;  // clusters begun; past it likewise
};

// How a walk ended.
struct WalkEnd {
    Result result = Result::Ok;  // Ok, IoError, InvalidFile (a broken element), TooLarge
    bool truncated = false;      // an element or frame ran past the end of the file
    uint64_t bytesRead = 0;
    uint32_t clusters = 0;
};

class ClusterWalker : public webm::Callback {
public:
    // trackNumbers: the Matroska TrackNumber of each track; wanted: which of them to hand
    // out (same length). segmentEnd: where the segment's body ends.
    ClusterWalker(const std::vector<uint64_t>& trackNumbers, const std::vector<bool>& wanted,
                  uint64_t timestampScale, uint64_t segmentEnd, BlockSink& sink);

    // Walks from position (where a Cluster element starts) until the segment ends, the file
    // ends, the sink stops it, a limit is reached or an element does not parse.
    WalkEnd walk(const DataSource& source, uint64_t position, const WalkLimits& limits);

    webm::Status OnElementBegin(const webm::ElementMetadata& metadata,
                                webm::Action* action) override;
    webm::Status OnClusterBegin(const webm::ElementMetadata& metadata, const webm::Cluster& cluster,
                                webm::Action* action) override;
    webm::Status OnSimpleBlockBegin(const webm::ElementMetadata& metadata,
                                    const webm::SimpleBlock& block, webm::Action* action) override;
    webm::Status OnSimpleBlockEnd(const webm::ElementMetadata& metadata,
                                  const webm::SimpleBlock& block) override;
    webm::Status OnBlockGroupBegin(const webm::ElementMetadata& metadata,
                                   webm::Action* action) override;
    webm::Status OnBlockBegin(const webm::ElementMetadata& metadata, const webm::Block& block,
                              webm::Action* action) override;
    webm::Status OnBlockGroupEnd(const webm::ElementMetadata& metadata,
                                 const webm::BlockGroup& group) override;
    webm::Status OnFrame(const webm::FrameMetadata& metadata, webm::Reader* reader,
                         std::uint64_t* remaining) override;

private:
    // Starts the pending block of a wanted track; false for a track not wanted.
    bool begin(uint64_t trackNumber, int16_t timecode, bool key, webm::Status& status);

    std::vector<std::pair<uint64_t, uint32_t>> mTracks;  // (TrackNumber, index), sorted
    std::vector<bool> mWanted;
    uint64_t mScale;
    uint64_t mSegmentEnd;
    BlockSink& mSink;
    const WalkLimits* mLimits = nullptr;
    const class SourceReader* mReader = nullptr;
    uint64_t mFileSize = 0;
    uint32_t mClusters = 0;
    bool mTruncated = false;
    bool mHaveClusterTime = false;
    int64_t mClusterTime = 0;
    bool mPending = false;      // a wanted block is being read
    bool mInGroup = false;      // ... inside a BlockGroup, finished at the group's end
    bool mFixedLacing = false;  // ... its frames are of one size
    int mLaceCount = 0;
    BlockRecord mBlock;
};

}  // namespace matroska
