#pragma once
// The frames of one track in a window of decoding time, read from the clusters that can hold
// them (File::frames). Stateless functions over an opened file's parts; any thread, several
// at once.

#include <cstdint>
#include <vector>

#include "core/foundation/datasource.h"
#include "core/matroska/MatroskaFile.h"
#include "core/matroska/SegmentIndex.h"

namespace matroska {

struct FileParts {
    const DataSource& source;
    const SegmentIndex& index;
    const std::vector<Track>& tracks;
};

// The farthest a block's time may lie from its cluster's Timestamp: a block stores its time
// as a signed 16-bit offset, in TimestampScale units.
int64_t blockReach(uint64_t timestampScale);

// Video: from the key frame whose decoding time is the last at or before start (by the
// index), up to the first key frame that decodes at or after end; decoding times rebuilt
// per group of pictures. Tracks without reordering, audio, subtitles: from the last cluster
// that can hold the window's first frame, up to the first frame at or after end; dts = pts.
Result readFrames(const FileParts& file, uint32_t trackIndex, int64_t start, int64_t end,
                  std::vector<Frame>& out);

}  // namespace matroska
