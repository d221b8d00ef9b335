#pragma once
// BitReader: a bounds-checked most-significant-bit-first reader over bytes that the caller
// keeps alive, for the bit-packed headers of codecs (AudioSpecificConfig, AC-3 sync frames,
// av1C). Every read fails (returns false, leaves the output unchanged) instead of passing the
// end. Plain value; one user.

#include <cstddef>
#include <cstdint>

namespace codec {

class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : mData(data), mBits(uint64_t{size} * 8) {}

    uint64_t position() const { return mPos; }
    uint64_t remaining() const { return mBits - mPos; }

    // Reads count bits (at most 32) into value.
    [[nodiscard]] bool read(unsigned count, uint32_t& value) {
        if (count > 32 || count > remaining()) {
            return false;
        }
        uint32_t result = 0;
        for (unsigned i = 0; i < count; ++i, ++mPos) {
            result = (result << 1) | ((mData[mPos / 8] >> (7 - mPos % 8)) & 1U);
        }
        value = result;
        return true;
    }
    // A one-bit flag.
    [[nodiscard]] bool flag(bool& value) {
        uint32_t bit = 0;
        if (!read(1, bit)) {
            return false;
        }
        value = bit != 0;
        return true;
    }
    [[nodiscard]] bool skip(uint64_t count) {
        if (count > remaining()) {
            return false;
        }
        mPos += count;
        return true;
    }
    // Skips to the next multiple of 8 bits from the start.
    [[nodiscard]] bool alignToByte() { return skip((8 - mPos % 8) % 8); }

private:
    const uint8_t* mData;
    uint64_t mBits;
    uint64_t mPos = 0;
};

}  // namespace codec
