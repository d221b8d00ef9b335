#pragma once
// Box headers (ISO/IEC 14496-12 4.2): 32-bit size and type, a 64-bit size when the size is 1,
// "to the end of the container" when it is 0, and 16 extra bytes for 'uuid'.

#include <cstdint>
#include <vector>

#include "core/foundation/datasource.h"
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

// The version and flags at the start of a full box.
[[nodiscard]] inline bool readVersion(ByteReader& reader, uint8_t& version, uint32_t& flags) {
    return reader.readU8(version) && reader.readU24(flags);
}

// A field of 64 bits in a full box of version 1, else of 32 bits.
[[nodiscard]] inline bool readSized(ByteReader& reader, uint8_t version, uint64_t& value) {
    if (version == 1) {
        return reader.readU64(value);
    }
    uint32_t narrow = 0;
    if (!reader.readU32(narrow)) {
        return false;
    }
    value = narrow;
    return true;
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

// The top-level boxes of a file, read through a window of kBytes so that a run of small
// boxes costs one read per window instead of one per box. One user; the source must
// outlive it.
class BoxWindow {
public:
    static constexpr size_t kBytes = 4096;
    explicit BoxWindow(const DataSource& source) : mSource(source), mFileSize(source.size()) {}

    // The header of the box at offset, which may reach at most to the end of the file.
    // False when it does not parse or its bytes cannot be read.
    [[nodiscard]] bool headerAt(uint64_t offset, BoxHeader& out) {
        const uint64_t available = mFileSize - offset;
        const size_t need = static_cast<size_t>(available < 32 ? available : 32);
        return window(offset, need) &&
               parseBoxHeader(mBytes.data() + (offset - mStart), available, out);
    }
    // The size bytes at offset when they lie in the window already (no read), else null.
    const uint8_t* bytesAt(uint64_t offset, uint64_t size) const {
        return offset >= mStart && offset - mStart <= mSize && size <= mSize - (offset - mStart)
                   ? mBytes.data() + (offset - mStart)
                   : nullptr;
    }

private:
    bool window(uint64_t offset, size_t need) {
        if (bytesAt(offset, need) != nullptr) {
            return true;
        }
        const uint64_t rest = mFileSize - offset;
        const size_t size = static_cast<size_t>(rest < kBytes ? rest : kBytes);
        mBytes.resize(kBytes);
        mSize = 0;
        // A file cut short since it was opened may still hold the bytes needed.
        size_t got = size;
        if (!mSource.readAt(offset, mBytes.data(), got)) {
            got = need;
            if (!mSource.readAt(offset, mBytes.data(), got)) {
                return false;
            }
        }
        mStart = offset;
        mSize = got;
        return true;
    }

    const DataSource& mSource;
    uint64_t mFileSize;
    std::vector<uint8_t> mBytes;
    uint64_t mStart = 0;
    uint64_t mSize = 0;
};

}  // namespace isomedia
