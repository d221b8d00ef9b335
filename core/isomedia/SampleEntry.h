#pragma once
// Sample description 1 of a track (the first entry of stsd, ISO/IEC 14496-12 8.5.2, and the
// QuickTime sound and video descriptions): its codec, the payload of its decoder
// configuration box, the boxes a writer copies beside it, and the picture or sound format,
// corrected by the configuration where the entry's own fields fall short. Used by the movie
// parser.

#include <cstdint>

#include "core/isomedia/ByteReader.h"

namespace isomedia {

struct IsoTrack;

// Parses the payload of an stsd box (version and flags first) into the sample description
// fields of track (IsoFile.h), from its first entry. The track's handler type says how to
// read an entry of a type this reader does not know. False when the box holds no entry that
// fits; an entry whose children do not parse keeps what was read before them.
[[nodiscard]] bool parseSampleDescription(ByteReader stsd, IsoTrack& track);

}  // namespace isomedia
