#pragma once
// SegmentIndex: where a Matroska segment's clusters and its video tracks' key frames lie, as
// open() learns them from the Cues or from a scan of the clusters. Plain data, built once by
// the opener and read-only afterwards; any thread may read it.

#include <cstdint>
#include <vector>

namespace matroska {

// A cluster the index knows: where its element starts, and a time no later than its first
// frame's as far as the index can tell (its Timestamp when scanned; the earliest cue time
// pointing at it otherwise), made non-decreasing over the list so that it can be searched.
struct ClusterRef {
    uint64_t position = 0;
    int64_t time = 0;  // ns
};

// A key frame the index knows: its presentation time and the cluster holding it.
struct KeyRef {
    int64_t pts = 0;  // ns
    uint64_t clusterPosition = 0;
};

struct SegmentIndex {
    uint64_t dataStart = 0;  // the first byte of the Segment's body: SeekPosition 0
    uint64_t dataEnd = 0;    // its end, or the file's when the size is unknown or too large
    uint64_t firstCluster = 0;
    bool hasClusters = false;
    uint64_t timestampScale = 1000000;  // ns per timestamp unit
    bool byScan = false;
    std::vector<ClusterRef> clusters;       // by position
    std::vector<std::vector<KeyRef>> keys;  // per track (0-based), by pts; video tracks only
};

}  // namespace matroska
