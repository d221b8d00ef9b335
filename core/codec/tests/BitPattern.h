#pragma once
// Bytes written as a bit pattern ("00010 0110 ..."; spaces are for the reader), the way the
// formats' tables lay out their fields; the last byte is padded with zero bits.

#include <cstdint>
#include <string>
#include <vector>

namespace codectest {

inline std::vector<uint8_t> bits(const std::string& pattern, size_t minimumBytes = 0) {
    std::vector<uint8_t> out;
    unsigned used = 0;
    for (char c : pattern) {
        if (c != '0' && c != '1') {
            continue;
        }
        if (used % 8 == 0) {
            out.push_back(0);
        }
        if (c == '1') {
            out.back() |= static_cast<uint8_t>(0x80U >> (used % 8));
        }
        ++used;
    }
    if (out.size() < minimumBytes) {
        out.resize(minimumBytes, 0);
    }
    return out;
}

}  // namespace codectest
