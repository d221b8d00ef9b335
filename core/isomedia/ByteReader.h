#pragma once
// ByteReader: a bounds-checked big-endian cursor over bytes that the caller keeps alive.
// Every read fails (returns false, leaves the output unchanged) instead of passing the end.

#include <cstddef>
#include <cstdint>

namespace isomedia {

class ByteReader {
public:
    ByteReader() = default;
    ByteReader(const uint8_t* data, size_t size) : mData(data), mSize(size) {}

    size_t remaining() const { return mSize - mPos; }
    size_t position() const { return mPos; }
    const uint8_t* current() const { return mData + mPos; }

    [[nodiscard]] bool skip(uint64_t count) {
        if (count > remaining()) {
            return false;
        }
        mPos += static_cast<size_t>(count);
        return true;
    }
    [[nodiscard]] bool readU8(uint8_t& value) { return readBig(value, 1); }
    [[nodiscard]] bool readU16(uint16_t& value) { return readBig(value, 2); }
    [[nodiscard]] bool readU24(uint32_t& value) { return readBig(value, 3); }
    [[nodiscard]] bool readU32(uint32_t& value) { return readBig(value, 4); }
    [[nodiscard]] bool readU64(uint64_t& value) { return readBig(value, 8); }
    // A sub-reader over the next count bytes, which this reader then skips.
    [[nodiscard]] bool sub(uint64_t count, ByteReader& out) {
        if (count > remaining()) {
            return false;
        }
        out = ByteReader(current(), static_cast<size_t>(count));
        mPos += static_cast<size_t>(count);
        return true;
    }

private:
    template <typename T>
    bool readBig(T& value, size_t bytes) {
        if (bytes > remaining()) {
            return false;
        }
        T result = 0;
        for (size_t i = 0; i < bytes; ++i) {
            result = static_cast<T>((result << 8) | mData[mPos + i]);
        }
        mPos += bytes;
        value = result;
        return true;
    }

    const uint8_t* mData = nullptr;
    size_t mSize = 0;
    size_t mPos = 0;
};

// A four-character code as the 32-bit big-endian value that boxes carry.
constexpr uint32_t fourCC(const char (&code)[5]) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(code[3]));
}

}  // namespace isomedia
