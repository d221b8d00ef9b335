#pragma once
// BitWriter: a growable most-significant-bit-first bit packer (ADTS headers and the like).
// One owner, one thread; data() stays valid until the next write.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace isomedia {

class BitWriter {
public:
    // Appends the low bitCount bits of value (0 to 64), most significant first.
    void writeBits(uint64_t value, unsigned bitCount);
    // Appends bytes; when the bit position is not byte-aligned they are written bit by bit.
    void writeBytes(const uint8_t* data, size_t size);
    // Room for this many bytes in one allocation, for a writer that knows its size (an ADTS
    // header per audio frame would otherwise grow its storage four times).
    void reserve(size_t bytes) { mBytes.reserve(bytes); }

    // Bytes written so far; a partly written last byte counts, its unwritten bits are 0.
    const std::vector<uint8_t>& data() const { return mBytes; }
    uint64_t bitCount() const { return mBitCount; }

private:
    std::vector<uint8_t> mBytes;
    uint64_t mBitCount = 0;
};

}  // namespace isomedia
