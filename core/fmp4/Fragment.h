#pragma once
// Media segments of a fragmented-MP4 HLS rendition: one movie fragment each, a moof then an
// mdat whose payload is every sample of the first track, then every sample of the next. The
// writer makes the moof and the mdat header from the sample table alone, so a segment's exact
// length is known before any sample byte is read; the caller then sends the sample bytes
// itself, in the order of the tracks and samples given. No styp is written: HLS does not ask
// for one, every player reads a segment from its moof, and the init segment's ftyp already
// names the brands. Plain values and plain functions; any thread.

#include <cstdint>
#include <vector>

#include "core/fmp4/Fmp4Result.h"

namespace fmp4 {

struct FragmentSample {
    uint32_t duration = 0;          // in the track's timescale
    uint32_t size = 0;              // bytes
    bool sync = false;              // decodes on its own (a key frame; every audio frame)
    int32_t compositionOffset = 0;  // presentation time minus decoding time, may be negative
};

// One track's samples in one fragment.
struct TrackRun {
    uint32_t trackId = 0;                 // the id of the init segment's track, at least 1
    uint64_t baseMediaDecodeTime = 0;     // decoding time of the first sample, track timescale
    std::vector<FragmentSample> samples;  // decoding order; a track without samples is left out
};

struct FragmentLayout {
    uint64_t headerSize = 0;  // the moof and the mdat header: what writeFragmentHeader appends
    uint64_t dataSize = 0;    // the sample bytes that follow, the mdat's payload
    uint64_t totalSize() const { return headerSize + dataSize; }
};

// The sizes of the fragment of these runs. InvalidArgument when no run has a sample, a track
// id is 0 or repeated; TooLarge when the moof would pass 4 GiB or a later track's samples
// start more than 2 GiB after the moof (the trun's signed 32-bit data_offset).
[[nodiscard]] Fmp4Result measureFragment(const std::vector<TrackRun>& runs, FragmentLayout& layout);

// Appends the moof (sequence number first: 1 for the first fragment, increasing) and the mdat
// header of the runs to out: exactly layout.headerSize bytes of measureFragment. Leaves out
// as it was on failure, with the results of measureFragment.
[[nodiscard]] Fmp4Result writeFragmentHeader(uint32_t sequenceNumber,
                                             const std::vector<TrackRun>& runs,
                                             std::vector<uint8_t>& out);

}  // namespace fmp4
