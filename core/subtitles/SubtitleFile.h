#pragma once
// A subtitle file's bytes read into cues, in one call: decoding (TextDecoding.h), then the
// SubRip or WebVTT reader. The caller reads the file and logs a failure once, with the file's
// name and the reason given here. Free function; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/codec/Codec.h"
#include "core/subtitles/Cue.h"
#include "core/subtitles/TextDecoding.h"

namespace subtitles {

// Reads a file of format (codec::Codec::SubRip or WebVTT, as its name says) into cues
// (replacing what they held), ordered as orderCues() leaves them; text that starts with the
// WebVTT header is read as WebVTT either way (.srt files saved from a WebVTT source). False, with
// reason set to a phrase for the log
// ("it has 9000000 bytes, more than ...", "no cue could be read from its 512 bytes (read as
// Windows-1252)"), when the file is too large, of another format, or holds no cue.
[[nodiscard]] bool readSubtitleFile(const uint8_t* data, size_t size, codec::Codec format,
                                    std::vector<Cue>& cues, std::string& reason);

}  // namespace subtitles
