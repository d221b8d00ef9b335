#pragma once
// The WebVTT (.vtt) reader: the header ("WEBVTT" and the lines up to the first blank one),
// then blocks separated by blank lines. NOTE, STYLE and REGION blocks are skipped; a cue block
// is an optional identifier line, a timing line ("00:01.000 --> 00:04.000" with hours
// optional and cue settings after it, which are dropped) and its payload lines, kept as
// they are (the file's own markup included). A payload ends at a blank line or at a line
// holding "-->", which starts the next cue. Blocks that are none of these are skipped, and a
// file without the header is read all the same. Cues come out as orderCues() leaves them,
// with empty cues dropped. Free functions; any thread.

#include <string_view>
#include <vector>

#include "core/subtitles/Cue.h"

namespace subtitles {

// Reads decoded text (decodeText()) into cues. Memory in proportion to the text.
[[nodiscard]] std::vector<Cue> readWebVtt(std::string_view text);

// True when decoded text starts with the WebVTT header ("WEBVTT" alone on its line, or followed
// by a space or tab and more).
[[nodiscard]] bool hasWebVttHeader(std::string_view text);

}  // namespace subtitles
