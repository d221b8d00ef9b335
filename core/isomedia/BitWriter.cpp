#include "core/isomedia/BitWriter.h"

namespace isomedia {

void BitWriter::writeBits(uint64_t value, unsigned bitCount) {
    if (bitCount > 64) {
        bitCount = 64;
    }
    for (unsigned i = bitCount; i > 0; --i) {
        const unsigned bit = static_cast<unsigned>((value >> (i - 1)) & 1U);
        const unsigned shift = 7U - static_cast<unsigned>(mBitCount % 8);
        if (shift == 7U) {
            mBytes.push_back(0);
        }
        mBytes.back() = static_cast<uint8_t>(mBytes.back() | (bit << shift));
        ++mBitCount;
    }
}

void BitWriter::writeBytes(const uint8_t* data, size_t size) {
    if (mBitCount % 8 == 0) {
        mBytes.insert(mBytes.end(), data, data + size);
        mBitCount += static_cast<uint64_t>(size) * 8;
        return;
    }
    for (size_t i = 0; i < size; ++i) {
        writeBits(data[i], 8);
    }
}

}  // namespace isomedia
