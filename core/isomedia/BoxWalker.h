#pragma once
// Box headers (ISO/IEC 14496-12 4.2): 32-bit size and type, a 64-bit size when the size is 1,
// "to the end of the container" when it is 0, and 16 extra bytes for 'uuid'.

#include <cstdint>

#include "core/isomedia/ByteReader.h"

namespace isomedia {

struct BoxHeader {
    uint32_t type = 0;
    uint64_t headerSize = 0;
    uint64_t size = 0;  // header included
};

// Parses the header of a box that may use at most available bytes (the header included).
[[nodiscard]] inline bool parseBoxHeader(const uint8_t* data, uint64_t available, BoxHeader& out) {
    ByteReader reader(data, available < 32 ? static_cast<size_t>(available) : 32);
    uint32_t size32 = 0;
    if (!reader.readU32(size32) || !reader.readU32(out.type)) {
        return false;
    }
    out.headerSize = 8;
    out.size = size32;
    if (size32 == 1) {
        if (!reader.readU64(out.size)) {
            return false;
        }
        out.headerSize = 16;
    } else if (size32 == 0) {
        out.size = available;
    }
    if (out.type == fourCC("uuid")) {
        out.headerSize += 16;
    }
    return out.size >= out.headerSize && out.size <= available;
}

// Calls visit(type, payload) for each child box inside payload, in order. False when a
// child does not fit (the children before it have been visited) or visit returns false.
template <typename Visit>
[[nodiscard]] bool forEachBox(ByteReader payload, Visit&& visit) {
    while (payload.remaining() >= 8) {
        BoxHeader header;
        if (!parseBoxHeader(payload.current(), payload.remaining(), header)) {
            return false;
        }
        ByteReader box;
        (void)payload.sub(header.size, box);  // cannot fail: size <= remaining
        (void)box.skip(header.headerSize);
        if (!visit(header.type, box)) {
            return false;
        }
    }
    return true;
}

}  // namespace isomedia
