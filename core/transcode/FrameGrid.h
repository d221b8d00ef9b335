#pragma once
// FrameGrid: the exact arithmetic between a track's times (timeScale units), its source sample
// positions (counted from its first packet's time, at the source rate) and the AAC frames of
// its continuous encoding (1024 output samples each, frame k starting at output sample
// (k - 1) * 1024). Products are taken in 128 bits and results saturate, so any time a file
// gives is safe. Plain value; any thread.

#include <cstdint>

namespace transcode {

constexpr int64_t kAacFrameSamples = 1024;

class FrameGrid {
public:
    // firstTime: the track's first packet time. frameSamples: the samples of the codec's
    // packets when they are all alike (packet positions snap to multiples of it), else 1.
    // Rates and timeScale are at least 1.
    FrameGrid(int64_t firstTime, uint32_t timeScale, uint32_t sourceRate, uint32_t outputRate,
              uint32_t frameSamples);

    // The source sample position of a packet time: nearest sample, then nearest frame.
    int64_t sourcePosition(int64_t time) const;
    // The earliest time whose source position (before snapping) is position or later.
    int64_t timeOfSourcePosition(int64_t position) const;

    // Frame k's time: output samples on the channel's timeline.
    int64_t frameTime(int64_t k) const;
    // The first frame whose time is at or after time (timeScale units); 0 at the least.
    int64_t firstFrameAtOrAfter(int64_t time) const;

    // Where to start reading the source so that the output is exact from output sample
    // outputPosition on: a source position at least margin samples before it (0 at the least)
    // on which an output sample falls exactly, and that output sample.
    struct Start {
        int64_t sourcePosition = 0;
        int64_t outputPosition = 0;
    };
    Start startFor(int64_t outputPosition, int64_t margin) const;

    bool resamples() const { return mSourceRate != mOutputRate; }
    int64_t firstTime() const { return mFirstTime; }

private:
    int64_t mFirstTime;
    int64_t mTimeScale;
    int64_t mSourceRate;
    int64_t mOutputRate;
    int64_t mFrameSamples;
    int64_t mOrigin;      // the first time in output samples
    int64_t mSourceStep;  // source samples between output samples that fall on one exactly
    int64_t mOutputStep;
};

// a * b / c rounded down, up or to nearest (ties up), saturated to int64; c > 0.
int64_t mulDivFloor(int64_t a, int64_t b, int64_t c);
int64_t mulDivCeil(int64_t a, int64_t b, int64_t c);
int64_t mulDivRound(int64_t a, int64_t b, int64_t c);

}  // namespace transcode
