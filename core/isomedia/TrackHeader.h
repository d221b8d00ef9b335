#pragma once
// What a track says of itself beside its samples: the track header (tkhd, ISO/IEC 14496-12
// 8.3.2) with its enabled flag and display matrix, the media header's language (mdhd, with
// QuickTime's Macintosh codes), and the track's name (udta, the handler's name). Used by
// the movie parser.

#include <cstdint>
#include <string>

#include "core/isomedia/ByteReader.h"

namespace isomedia {

struct IsoTrack;

// Reads tkhd into track: false when it is cut short before the track id; the fields after
// it (alternate group, matrix, size) are read where they are there.
[[nodiscard]] bool parseTrackHeader(ByteReader tkhd, IsoTrack& track);

// The clockwise rotation, in degrees, that a display matrix {a, b, u, c, d, v, x, y, w}
// (a to d in 16.16 fixed point, u, v and w in 2.30) gives the picture: 0, 90, 180 or 270;
// false when it is none of them (mirrored, another angle, stretched, a perspective). A
// uniform scale, which the track size already says, is no obstacle.
[[nodiscard]] bool rotationOfMatrix(const int32_t matrix[9], uint16_t& degrees);

// The mdhd language field: three 5-bit letters (ISO 639-2/T), or a Macintosh language code
// when it is below 0x400. Sets language and languageTag.
void setLanguage(uint16_t packed, IsoTrack& track);

// The name in a udta box: 'name' (UTF-8 text), else QuickTime's '©nam' (length, language,
// text). Empty when neither holds valid UTF-8 text.
std::string userDataName(ByteReader udta);

// The name after hdlr's handler type and reserved fields (a C string, or QuickTime's
// Pascal string), or empty when it is a writer's generic label (see IsoTrack::name).
std::string handlerName(ByteReader name);

}  // namespace isomedia
