#include "core/isomedia/EditList.h"

#include <utility>

namespace isomedia {

bool parseEditList(ByteReader elst, std::vector<Edit>& out) {
    uint8_t version = 0;
    uint32_t flags = 0;
    uint32_t count = 0;
    if (!elst.readU8(version) || !elst.readU24(flags) || !elst.readU32(count) || version > 1) {
        return false;
    }
    // Version 0: 32-bit duration and media time; version 1: 64-bit; then the 16.16 rate.
    const uint64_t entrySize = version == 1 ? 20 : 12;
    if (uint64_t{count} * entrySize > elst.remaining()) {
        return false;
    }
    std::vector<Edit> edits(count);
    for (Edit& edit : edits) {
        uint16_t rateInteger = 0;
        uint16_t rateFraction = 0;
        bool read = false;
        if (version == 1) {
            uint64_t mediaTime = 0;
            read = elst.readU64(edit.segmentDuration) && elst.readU64(mediaTime);
            edit.mediaTime = static_cast<int64_t>(mediaTime);
        } else {
            uint32_t duration = 0;
            uint32_t mediaTime = 0;
            read = elst.readU32(duration) && elst.readU32(mediaTime);
            edit.segmentDuration = duration;
            edit.mediaTime = static_cast<int32_t>(mediaTime);
        }
        if (!read || !elst.readU16(rateInteger) || !elst.readU16(rateFraction) ||
            edit.mediaTime < -1) {
            return false;
        }
        edit.rateInteger = static_cast<int16_t>(rateInteger);
        edit.rateFraction = static_cast<int16_t>(rateFraction);
    }
    out = std::move(edits);
    return true;
}

bool placementOf(const std::vector<Edit>& edits, EditPlacement& out) {
    size_t next = 0;
    EditPlacement placement;
    if (edits.size() == 2 && edits[0].mediaTime == -1) {
        placement.emptyDuration = edits[0].segmentDuration;
        next = 1;
    }
    if (edits.size() != next + 1) {
        return false;
    }
    const Edit& media = edits[next];
    if (media.mediaTime < 0 || media.rateInteger != 1 || media.rateFraction != 0) {
        return false;
    }
    placement.mediaTime = static_cast<uint64_t>(media.mediaTime);
    out = placement;
    return true;
}

}  // namespace isomedia
