#pragma once
// WebVTT segments of an HLS subtitle rendition (RFC 8216 §3.5): each segment holds every cue
// shown at some moment of its window, with the cue's own full times, so that a cue that
// spans a join between two segments is in both (players keep one of the two copies). Free
// function; any thread.
//
// Cue times are the channel timeline's (edit-list shift included, as the video segments'
// windows are), written as they are: "LOCAL:00:00:00.000" is the timeline's zero. The
// X-TIMESTAMP-MAP header ties that zero to the 90 kHz MPEG-2 timestamp (PES PTS) that the
// video segments carry at the timeline's zero, and a player shows a cue at local time t where
// the video's PTS is MPEGTS + t × 90000, unwrapping the 33-bit PTS as it does the video's.
// Players align text to the video's timestamps, not to where a segment sits in the playlist,
// so only this map puts cues right after a seek; without it they assume PTS 0 at local 0.
// So the caller passes the PTS its video segments give timeline time 0, modulo 2^33. Today
// the segments carry PTS = timeline µs × 90000 / 10^6 with no offset: MPEGTS is 0. A muxer
// that adds an offset changes this value, and nothing else.

#include <cstdint>
#include <string>
#include <vector>

#include "core/subtitles/Cue.h"

namespace subtitles {

// Writes into out (replacing what it held):
//   WEBVTT
//   X-TIMESTAMP-MAP=MPEGTS:<mpegTs>,LOCAL:00:00:00.000
//   (blank line, then per cue) hh:mm:ss.ttt --> hh:mm:ss.ttt, its payload, a blank line
// with every cue of cues (ordered by start, as the readers and orderCues() leave them; their
// text as the readers give it) visible during [windowStartUs, windowEndUs): start < window
// end and end > window start (none when the window is empty). Hours take as many digits as
// they need; mpegTs is taken modulo 2^33. Time in proportion to the cues that start before
// the window ends.
void writeWebVttSegment(const std::vector<Cue>& cues, int64_t windowStartUs, int64_t windowEndUs,
                        uint64_t mpegTs, std::string& out);

}  // namespace subtitles
