#include "core/demux/ZOVTrackTiming.h"

#include <algorithm>

namespace {
// Offsets are kept within ±2^61 µs, so that no sum below overflows.
constexpr ZOV_SI64 kLimit = ZOV_SI64{1} << 61;
}  // namespace

std::vector<ZOV_SI64> ZOVTrackTiming::shiftsFor(const std::vector<ZOV_SI64>& editOffsets) {
    ZOV_SI64 lead = 0;
    for (ZOV_SI64 offset : editOffsets) {
        lead = std::max(lead, -std::clamp(offset, -kLimit, kLimit));
    }
    std::vector<ZOV_SI64> shifts;
    shifts.reserve(editOffsets.size());
    for (ZOV_SI64 offset : editOffsets) {
        shifts.push_back(std::clamp(offset, -kLimit, kLimit) + lead);
    }
    return shifts;
}

std::vector<ZOV_SI64> ZOVTrackTiming::alignTracks(ZOVIDemuxer& demuxer,
                                                  const std::vector<int>& tracks) {
    std::vector<ZOV_SI64> offsets;
    offsets.reserve(tracks.size());
    for (int track : tracks) {
        offsets.push_back(demuxer.getEditOffset(track));
    }
    const std::vector<ZOV_SI64> shifts = shiftsFor(offsets);
    for (size_t i = 0; i < tracks.size(); ++i) {
        // A track that takes no shift (the demuxer applies none) keeps its raw times.
        (void)demuxer.setTimeShift(tracks[i], shifts[i]);
    }
    return shifts;
}
