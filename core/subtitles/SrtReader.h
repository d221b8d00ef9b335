#pragma once
// The SubRip (.srt) reader, tolerant of what people's files hold: missing or wrong cue
// numbers, extra blank lines (also inside a cue's text), '.' or ',' before the milliseconds,
// hours beyond 99, cues that overlap or run backwards. Free functions; any thread.
//
// A cue starts at each timing line ("00:01:02,500 --> 00:01:04,000", anything after the end
// time ignored) and its text runs to the next timing line, less the number line just before
// that one (the last line that is not blank, when it holds only digits). Text before the
// first timing line is ignored, and so is a cue whose line holds "-->" but no valid times.
// Cues come out as orderCues() leaves them (by start, cues of one start in file order, an end
// at or before the start replaced), with empty cues dropped.

#include <string>
#include <string_view>
#include <vector>

#include "core/subtitles/Cue.h"

namespace subtitles {

// Reads decoded text (decodeText()) into cues. Memory in proportion to the text.
[[nodiscard]] std::vector<Cue> readSrt(std::string_view text);

// The WebVTT payload of one SubRip cue's text (its lines joined with '\n'), appended to out:
// <i>, <b>, <u> and their end tags, in any case and with anything after the name, become
// WebVTT's; <br> breaks the line, as does ASS's \N; every other tag (<font color=...>) and
// ASS override ({\i1}, {\an8}) is dropped; '&', '<' and '>' are escaped; empty lines go. False
// (out unchanged) when nothing visible is left.
[[nodiscard]] bool srtPayload(std::string_view text, std::string& out);

}  // namespace subtitles
