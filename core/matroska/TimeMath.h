#pragma once
// Overflow-safe time arithmetic of the reader: every time is nanoseconds within
// [-kMaxTime, kMaxTime], which leaves room to add a few such values without overflow.

#include <cstdint>
#include <limits>

namespace matroska {

constexpr int64_t kMaxTime = int64_t{1} << 62;  // about 146 years
// The longest duration a frame or lace may claim (about 18 minutes); longer ones are unknown.
constexpr int64_t kMaxDuration = int64_t{1} << 40;

// raw × scale in out; false when it lies outside ±kMaxTime.
inline bool scaleTime(int64_t raw, uint64_t scale, int64_t& out) {
    int64_t product = 0;
    if (scale > static_cast<uint64_t>(kMaxTime) ||
        __builtin_mul_overflow(raw, static_cast<int64_t>(scale), &product) || product > kMaxTime ||
        product < -kMaxTime) {
        return false;
    }
    out = product;
    return true;
}

// a + b, held within the int64 range.
inline int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return sum;
}

}  // namespace matroska
