#pragma once
// The init segment of a fragmented-MP4 HLS rendition (the resource #EXT-X-MAP names): ftyp
// then moov, whose tracks hold no samples and whose mvex announces that movie fragments
// follow. Plain values and a plain function; any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "core/fmp4/Fmp4Result.h"

namespace fmp4 {

enum class TrackKind { Video, Audio };

struct TrackConfig {
    uint32_t trackId = 0;  // at least 1, unique in the segment; fragments name the track by it
    TrackKind kind = TrackKind::Video;
    uint32_t timescale = 0;  // media time units a second, at least 1
    std::string language;    // ISO 639-2/T code of three letters ("eng"); empty for "und"
    // Video: the size the picture is presented at before it is turned, 1 to 65535 each
    // (sound tracks take 0 whatever is set).
    uint32_t width = 0;
    uint32_t height = 0;
    // Video: how far the picture is turned clockwise for display, 0, 90, 180 or 270 degrees
    // (a phone held upright records 90). ffmpeg counts the same turn counterclockwise: its
    // side data says rotation -90 for 90 here, and its -display_rotation -90 writes the
    // matrix that 90 writes here.
    uint32_t rotation = 0;
    // The track's one sample entry, a whole box (write*SampleEntry in SampleEntry.h).
    std::vector<uint8_t> sampleEntry;
};

// Appends ftyp and moov for the tracks, in the order given, to out; out is left as it was on
// failure (InvalidArgument for a field out of its range, a repeated track id, no track).
[[nodiscard]] Fmp4Result writeInitSegment(const std::vector<TrackConfig>& tracks,
                                          std::vector<uint8_t>& out);

}  // namespace fmp4
