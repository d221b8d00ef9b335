#pragma once
// Result codes of the ISO base media file reader. Plain values; any thread.

#include <cstdint>

namespace isomedia {

enum class IsoResult : int32_t {
    Ok = 0,
    EndOfStream = 1,    // a search found no sample at or after the time asked for
    BadParam = -1,      // no such track or sample number
    IoError = -2,       // the file could not be opened or read
    InvalidFile = -3,   // the bytes are not a usable ISO base media file
    NotSupported = -4,  // a well-formed box this reader does not handle
};

// Static text for a result ("Bad Parameter", "IO Error", ...).
const char* isoResultText(IsoResult result);

}  // namespace isomedia
