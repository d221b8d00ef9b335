#include "core/transcode/FrameGrid.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace transcode {

namespace {

using Wide = __int128;

int64_t saturate(Wide value) {
    constexpr Wide kMax = std::numeric_limits<int64_t>::max();
    constexpr Wide kMin = std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(std::min(kMax, std::max(kMin, value)));
}

// Quotients of a 128-bit numerator by a positive divisor. The numerators here come from
// products of two 64-bit values plus a little, so they never overflow 128 bits.
Wide floorDiv(Wide n, Wide d) {
    Wide q = n / d;
    if (n % d != 0 && n < 0) {
        --q;
    }
    return q;
}
Wide ceilDiv(Wide n, Wide d) {
    return -floorDiv(-n, d);
}
Wide roundDiv(Wide n, Wide d) {
    return floorDiv(2 * n + d, 2 * d);
}

}  // namespace

int64_t mulDivFloor(int64_t a, int64_t b, int64_t c) {
    return saturate(floorDiv(Wide(a) * b, c));
}
int64_t mulDivCeil(int64_t a, int64_t b, int64_t c) {
    return saturate(ceilDiv(Wide(a) * b, c));
}
int64_t mulDivRound(int64_t a, int64_t b, int64_t c) {
    return saturate(roundDiv(Wide(a) * b, c));
}

FrameGrid::FrameGrid(int64_t firstTime, uint32_t timeScale, uint32_t sourceRate,
                     uint32_t outputRate, uint32_t frameSamples)
    : mFirstTime(firstTime),
      mTimeScale(std::max<int64_t>(1, timeScale)),
      mSourceRate(std::max<int64_t>(1, sourceRate)),
      mOutputRate(std::max<int64_t>(1, outputRate)),
      mFrameSamples(std::max<int64_t>(1, frameSamples)),
      mOrigin(mulDivRound(firstTime, mOutputRate, mTimeScale)) {
    const int64_t common = std::gcd(mSourceRate, mOutputRate);
    mSourceStep = mSourceRate / common;
    mOutputStep = mOutputRate / common;
}

int64_t FrameGrid::sourcePosition(int64_t time) const {
    const Wide samples = roundDiv((Wide(time) - mFirstTime) * mSourceRate, mTimeScale);
    return saturate(roundDiv(samples, mFrameSamples) * mFrameSamples);
}

int64_t FrameGrid::timeOfSourcePosition(int64_t position) const {
    return saturate(mFirstTime + floorDiv(Wide(position) * mTimeScale, mSourceRate));
}

int64_t FrameGrid::frameTime(int64_t k) const {
    return saturate(mOrigin + (Wide(k) - 1) * kAacFrameSamples);
}

int64_t FrameGrid::firstFrameAtOrAfter(int64_t time) const {
    const Wide output = ceilDiv(Wide(time) * mOutputRate, mTimeScale);
    return saturate(std::max<Wide>(0, 1 + ceilDiv(output - mOrigin, kAacFrameSamples)));
}

FrameGrid::Start FrameGrid::startFor(int64_t outputPosition, int64_t margin) const {
    const Wide wanted = floorDiv(Wide(outputPosition) * mSourceRate, mOutputRate) - margin;
    const Wide steps = std::max<Wide>(0, floorDiv(wanted, mSourceStep));
    return Start{saturate(steps * mSourceStep), saturate(steps * mOutputStep)};
}

}  // namespace transcode
