#pragma once
// The times of frames: laced blocks split into timed frames, and decoding times rebuilt for
// groups of pictures (the rule is written out at matroska::Frame). Pure functions of their
// arguments; any thread.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/matroska/ClusterWalker.h"
#include "core/matroska/MatroskaFile.h"

namespace matroska {

constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();
// The most a track's decoding times may run ahead of its presentation times.
constexpr int64_t kMaxReorderDelay = int64_t{10} * 1000 * 1000 * 1000;

// Appends the frames of a block, dts = pts. The block's time less codecDelay is its first
// frame's pts; a laced block's n frames share its span evenly (frame k at span × k / n):
// n × defaultDuration when the track gives one, else BlockDuration, else the time to
// nextBlockTime (the track's next block; kNoTime when unknown), else 0. A frame alone in its
// block lasts BlockDuration, else defaultDuration, else until nextBlockTime, else 0.
void appendBlockFrames(const BlockRecord& block, int64_t codecDelay, int64_t defaultDuration,
                       int64_t nextBlockTime, std::vector<Frame>& out);

// Sets the dts of one group of pictures, frames[0..count) in decoding order: frames[0] is its
// key frame unless headless (frames before a track's first key frame). nextKeyPts is the pts
// of the key frame after the group (kNoTime at the end of the track). Frames without a
// duration get the time to the next pts of the group (or the next key frame).
void decodeGroup(Frame* frames, size_t count, bool headless, int64_t nextKeyPts, int64_t delay);

// The reorder delay that the frames of a track's start (decoding order) need: the largest,
// over their groups of pictures, of (key pts - smallest pts) + max_i (s_i - pts_i), with s_i
// the i-th smallest pts. Only groups followed by a key frame count, unless there is none.
int64_t measureReorderDelay(const std::vector<Frame>& frames);

}  // namespace matroska
