#include "core/subtitles/SubtitleFile.h"

#include "core/subtitles/SrtReader.h"
#include "core/subtitles/WebVttReader.h"

namespace subtitles {

bool readSubtitleFile(const uint8_t* data, size_t size, codec::Codec format, std::vector<Cue>& cues,
                      std::string& reason) {
    cues.clear();
    if (format != codec::Codec::SubRip && format != codec::Codec::WebVTT) {
        reason = std::string("it is ") + codec::codecName(format) + ", not SubRip or WebVTT";
        return false;
    }
    DecodedText decoded;
    if (!decodeText(data, size, decoded, reason)) {
        return false;
    }
    // A file that starts as WebVTT does is read as WebVTT whatever its name says.
    const bool webVtt = format == codec::Codec::WebVTT || hasWebVttHeader(decoded.text);
    cues = webVtt ? readWebVtt(decoded.text) : readSrt(decoded.text);
    if (cues.empty()) {
        reason = "no cue could be read from its " + std::to_string(size) + " bytes (read as " +
                 encodingName(decoded.encoding) + ")";
        return false;
    }
    return true;
}

}  // namespace subtitles
