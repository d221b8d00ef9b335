#pragma once
// Edit lists (ISO/IEC 14496-12 8.6.6): where a track's media times sit on the movie
// timeline. The reader keeps a track's entries as the file gives them; what to make of them
// is the user's choice. Plain data and free functions; any thread.

#include <cstdint>
#include <vector>

#include "core/isomedia/ByteReader.h"

namespace isomedia {

// One entry of an edit list.
struct Edit {
    uint64_t segmentDuration = 0;  // movie time scale
    int64_t mediaTime = 0;         // media time scale; -1 for an empty edit
    int16_t rateInteger = 1;
    int16_t rateFraction = 0;
};

enum class EditListState {
    Absent,     // no edit list, or one without entries
    Present,    // the entries are in IsoTrack::edits
    Malformed,  // an edit list that does not parse; it is ignored
};

// Parses the payload of an elst box (version 0 or 1). False when it is malformed: another
// version, more entries than the box holds, or a media time below -1.
[[nodiscard]] bool parseEditList(ByteReader elst, std::vector<Edit>& out);

// Where the common shape of edit list puts a track: at most one leading empty edit,
// followed by one edit at normal rate. The media time mediaTime is presented at movie time
// emptyDuration.
struct EditPlacement {
    uint64_t emptyDuration = 0;  // movie time scale
    uint64_t mediaTime = 0;      // media time scale
};

// True, with out filled, when the edits have the common shape; false for any other (several
// media edits, a rate other than 1, a dwell, an empty edit alone).
[[nodiscard]] bool placementOf(const std::vector<Edit>& edits, EditPlacement& out);

}  // namespace isomedia
