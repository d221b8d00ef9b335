#include "core/demux/ZOVTimeConversion.h"

namespace ZOVTime {

uint64_t convertTime(uint64_t time, uint64_t fromScale, uint64_t toScale) {
    if (fromScale == 0) {
        return 0;
    }
    const double ratio = static_cast<double>(toScale) / static_cast<double>(fromScale);
    const double value = static_cast<double>(time) * ratio + 0.5;
    // A value beyond the 64-bit range (only a nonsensical file gets there) saturates
    // instead of being an undefined conversion.
    if (value >= 18446744073709551616.0) {
        return UINT64_MAX;
    }
    return static_cast<uint64_t>(value);
}

}  // namespace ZOVTime
