#pragma once
// BoxWriter: appends big-endian fields and ISO base media boxes (ISO/IEC 14496-12 4.2) to a
// byte vector that its caller owns. A box is opened with begin(), which writes a placeholder
// size, and closed with end(), which writes the size it came to. One owner, one thread.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace fmp4 {

class BoxWriter {
public:
    explicit BoxWriter(std::vector<uint8_t>& out) : mOut(out) {}

    void u8(uint32_t value) { mOut.push_back(static_cast<uint8_t>(value)); }
    void u16(uint32_t value) { big(value, 2); }
    void u24(uint32_t value) { big(value, 3); }
    void u32(uint32_t value) { big(value, 4); }
    void u64(uint64_t value) { big(value, 8); }
    void i16(int32_t value) { big(static_cast<uint16_t>(value), 2); }
    void i32(int32_t value) { big(static_cast<uint32_t>(value), 4); }
    void bytes(const uint8_t* data, size_t size) {
        if (size > 0) {
            mOut.insert(mOut.end(), data, data + size);
        }
    }
    void zeros(size_t count) { mOut.insert(mOut.end(), count, 0); }

    // Opens a box (size, type); returns where it starts, for end().
    size_t begin(uint32_t type) {
        const size_t start = mOut.size();
        u32(0);
        u32(type);
        return start;
    }
    // Opens a full box: a box with an 8-bit version and 24-bit flags after its type.
    size_t beginFull(uint32_t type, uint8_t version, uint32_t flags) {
        const size_t start = begin(type);
        u8(version);
        u24(flags);
        return start;
    }
    // Closes the box opened at start. A box past 4 GiB cannot take a 32-bit size: the writer
    // remembers it (overflowed()) and the caller fails.
    void end(size_t start) {
        const size_t size = mOut.size() - start;
        if (size > std::numeric_limits<uint32_t>::max()) {
            mOverflowed = true;
            return;
        }
        for (size_t i = 0; i < 4; ++i) {
            mOut[start + i] = static_cast<uint8_t>(size >> (8 * (3 - i)));
        }
    }
    bool overflowed() const { return mOverflowed; }
    size_t position() const { return mOut.size(); }

private:
    template <typename T>
    void big(T value, unsigned count) {
        for (unsigned i = count; i > 0; --i) {
            mOut.push_back(static_cast<uint8_t>(value >> (8 * (i - 1))));
        }
    }

    std::vector<uint8_t>& mOut;
    bool mOverflowed = false;
};

}  // namespace fmp4
