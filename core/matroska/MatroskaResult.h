#pragma once
// Result codes of the Matroska/WebM reader. Plain values; any thread.

#include <cstdint>

namespace matroska {

enum class Result : int32_t {
    Ok = 0,
    BadParam = -1,      // no such track, a track of the wrong kind, or an empty window
    IoError = -2,       // the file could not be read
    InvalidFile = -3,   // the bytes are not a usable Matroska or WebM file
    NotSupported = -4,  // a well-formed file of a version or shape this reader does not read
    TooLarge = -5,      // a file without Cues that would take more than the reader allows to index
};

// Static text for a result ("Invalid Matroska File", ...).
const char* resultText(Result result);

}  // namespace matroska
