#pragma once
// Cue times as subtitle files write them, read and written. Free functions; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace subtitles {

// Reads a timestamp at the start of text: [hours:]minutes:seconds[(.|,)fraction], where hours
// has 1 to 8 digits (beyond 99 allowed), minutes and seconds 1 or 2 digits below 60, and the
// fraction 1 to 9 digits (a decimal fraction of a second, kept to the microsecond). Both SRT
// (00:01:02,500) and WebVTT (01:02.500, 00:01:02.500) forms pass. Returns the characters
// taken, 0 when text does not start with a timestamp.
[[nodiscard]] size_t parseTimestamp(std::string_view text, int64_t& us);

// Reads a cue timing line: spaces, a timestamp, spaces, "-->", spaces, a timestamp, then the
// end of the line or a space or tab (what follows, WebVTT cue settings or SRT coordinates, is
// ignored). False when the line is not one.
[[nodiscard]] bool parseTimingLine(std::string_view line, int64_t& startUs, int64_t& endUs);

// Appends hh:mm:ss.ttt (hours in two digits or more, milliseconds truncated; a negative time
// as 00:00:00.000).
void appendTimestamp(int64_t us, std::string& out);

}  // namespace subtitles
