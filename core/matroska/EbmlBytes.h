#pragma once
// EbmlBytes: the child elements of an EBML element's body held in memory, for the few
// elements libwebm leaves to its caller (ContentCompression). Bounds-checked: a child that
// claims more bytes than remain ends the walk and marks it malformed.

#include <cstddef>
#include <cstdint>

namespace matroska {

class EbmlBytes {
public:
    EbmlBytes(const uint8_t* data, size_t size) : mData(data), mSize(size) {}

    // The next child: its ID as written (marker bits kept) and its value's bytes. False at
    // the end, or when the rest does not parse (ok() is then false).
    bool next(uint32_t& id, const uint8_t*& value, size_t& size) {
        uint64_t rawId = 0;
        uint64_t length = 0;
        if (mPos == mSize) {
            return false;
        }
        if (!readVint(4, true, rawId) || !readVint(8, false, length) || length > mSize - mPos) {
            mBroken = true;
            return false;
        }
        id = static_cast<uint32_t>(rawId);
        value = mData + mPos;
        size = static_cast<size_t>(length);
        mPos += size;
        return true;
    }
    bool ok() const { return !mBroken; }

private:
    // An EBML variable-length integer of at most maxLength bytes: the leading zero bits of its
    // first byte say how many bytes follow. IDs keep the marker bit; sizes drop it, and the
    // all-ones size (unknown) is refused here.
    bool readVint(int maxLength, bool keepMarker, uint64_t& out) {
        if (mPos >= mSize || mData[mPos] == 0) {
            return false;
        }
        const uint8_t first = mData[mPos];
        int length = 1;
        while (!(first & (0x80 >> (length - 1)))) {
            ++length;
        }
        if (length > maxLength || static_cast<size_t>(length) > mSize - mPos) {
            return false;
        }
        uint64_t value = keepMarker ? first : (first & (0xFF >> length));
        bool allOnes = value == (0xFFu >> length);
        for (int i = 1; i < length; ++i) {
            value = (value << 8) | mData[mPos + static_cast<size_t>(i)];
            allOnes = allOnes && mData[mPos + static_cast<size_t>(i)] == 0xFF;
        }
        if (!keepMarker && allOnes) {
            return false;
        }
        mPos += static_cast<size_t>(length);
        out = value;
        return true;
    }

    const uint8_t* mData;
    size_t mSize;
    size_t mPos = 0;
    bool mBroken = false;
};

// A big-endian unsigned integer of at most 8 bytes (0 bytes is 0).
inline bool readUnsigned(const uint8_t* value, size_t size, uint64_t& out) {
    if (size > 8) {
        return false;
    }
    out = 0;
    for (size_t i = 0; i < size; ++i) {
        out = (out << 8) | value[i];
    }
    return true;
}

}  // namespace matroska
