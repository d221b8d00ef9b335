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
    // The file claims more than it can hold or than any real film needs; refused before
    // the claim costs memory or time (IsoFile::open says which claim, with its values).
    BoxTooLarge = -5,       // a movie or movie fragment box above IsoFile::kMaxMovieBoxBytes
    TooManyBoxes = -6,      // more top-level boxes than IsoFile::kMaxTopLevelBoxes
    TooManyFragments = -7,  // more movie fragments than the file's size can hold
    TooManySamples = -8,    // more samples than the file's size can hold
};

// Static text for a result ("Bad Parameter", "IO Error", ...).
const char* isoResultText(IsoResult result);

}  // namespace isomedia
