#pragma once
// Conversion of times between time scales (ticks per second), for the demuxer and the server
// alike; it knows nothing of either.

#include <cstdint>

namespace ZOVTime {

// time × (toScale / fromScale) in double precision (ratio first), + 0.5, truncated; 0 when
// fromScale is 0; UINT64_MAX when the result passes the 64-bit range.
uint64_t convertTime(uint64_t time, uint64_t fromScale, uint64_t toScale);

}  // namespace ZOVTime
