#pragma once
// Cue: one subtitle shown over a time span of the film. Plain value; any thread.

#include <cstdint>
#include <string>
#include <vector>

namespace subtitles {

// Times in microseconds on the film's timeline; text is a WebVTT cue payload: UTF-8 lines
// joined with '\n', none of them empty, none holding "-->", with '&', '<' and '>' escaped
// except in the markup it keeps (<i>, <b>, <u> from every reader; all of WebVTT's own tags
// from a WebVTT file).
struct Cue {
    int64_t startUs = 0;
    int64_t endUs = 0;
    std::string text;
};

// How long a cue is shown whose file gives it an end at or before its start, at most: until
// the next cue starts, and no longer than this.
constexpr int64_t kOpenCueUs = 3000000;

// Puts cues in the order a WebVTT file needs (by start time; cues that start together keep
// their order in the file; overlapping cues stay, to be shown together) and gives each cue
// whose end is not after its start an end: the next later start, at most kOpenCueUs on.
// Afterwards every cue has start < end.
void orderCues(std::vector<Cue>& cues);

}  // namespace subtitles
