#pragma once
// ZOVTrackTiming: puts the tracks that are streamed together on one timeline that starts at
// zero. Each track's edit offset (ZOVIDemuxer::getEditOffset) says where its media times sit
// on the movie timeline; a track whose edit list starts presentation inside its media has a
// negative offset and would carry times below zero. So every track is shifted by its offset
// plus C, the largest such lead over the tracks (0 when none has one): no time goes below
// zero and the tracks keep exactly the relative placement the file asks for.
// Stateless; any thread (the demuxer given must be used by one thread at a time).

#include <vector>

#include "core/demux/ZOVIDemuxer.h"
#include "core/foundation/results.h"

class ZOVTrackTiming {
public:
    // The shift of each track, in the order of the offsets (microseconds).
    static std::vector<ZOV_SI64> shiftsFor(const std::vector<ZOV_SI64>& editOffsets);
    // Reads the edit offsets of the tracks (selected ones) from the demuxer, sets each
    // track's shift on it and returns the shifts in the order of tracks.
    static std::vector<ZOV_SI64> alignTracks(ZOVIDemuxer& demuxer, const std::vector<int>& tracks);
};
