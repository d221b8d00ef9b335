#include "core/segment/ZOVSegmentCuts.h"

#include <cstdint>

#include "core/demux/ZOVIDemuxer.h"

ZOVSegmentCuts ZOVSegmentCuts::compute(const std::vector<int64_t>* syncTimes, int64_t movieEnd,
                                       size_t maxTimeCuts) {
    ZOVSegmentCuts cuts;
    cuts.mMovieEnd = movieEnd;
    if (movieEnd <= 0) {
        return cuts;
    }
    cuts.mCuts.push_back(0);
    cuts.mOnKeyFrames = syncTimes != nullptr;
    if (syncTimes == nullptr) {
        for (int64_t n = 1;
             n <= (movieEnd - 1) / kTargetMicroseconds && cuts.mCuts.size() < maxTimeCuts; ++n) {
            cuts.mCuts.push_back(n * kTargetMicroseconds);
        }
        return cuts;
    }
    // The next target to reach: n times the target length. A sync time at or past it is the
    // n-th cut; the targets it also passes would only repeat it.
    int64_t next = kTargetMicroseconds;
    for (int64_t time : *syncTimes) {
        if (time >= movieEnd) {
            break;
        }
        if (time < next) {
            continue;
        }
        if (time > cuts.mCuts.back()) {
            cuts.mCuts.push_back(time);
        }
        const int64_t passed = time / kTargetMicroseconds;
        next = passed >= INT64_MAX / kTargetMicroseconds - 1 ? INT64_MAX
                                                              : (passed + 1) * kTargetMicroseconds;
    }
    return cuts;
}

ZOVSegmentCuts ZOVSegmentCuts::ofMedia(ZOVIDemuxer& demuxer, int audioTrack, int videoTrack,
                                       unsigned long long durationMs) {
    std::vector<ZOV_SI64> syncTimes;
    const bool onKeyFrames =
        videoTrack != 0 && demuxer.getSyncSampleTimes(videoTrack, syncTimes) == ZOV_SUCCESS;
    const int64_t movieEnd = durationMs > static_cast<unsigned long long>(INT64_MAX / 1000)
                                 ? INT64_MAX
                                 : static_cast<int64_t>(durationMs) * 1000;
    if (onKeyFrames) {
        return compute(&syncTimes, movieEnd);
    }
    // An AAC track marks every sample as sync (it has no sync table): these are its samples.
    std::vector<ZOV_SI64> audioTimes;
    const size_t samples =
        audioTrack != 0 && demuxer.getSyncSampleTimes(audioTrack, audioTimes) == ZOV_SUCCESS
            ? audioTimes.size()
            : 0;
    return compute(nullptr, movieEnd, samples > 0 ? samples : 1);
}

int64_t ZOVSegmentCuts::end(size_t index) const {
    return index + 1 < mCuts.size() ? mCuts[index + 1] : INT64_MAX;
}

int64_t ZOVSegmentCuts::duration(size_t index) const {
    return (index + 1 < mCuts.size() ? mCuts[index + 1] : mMovieEnd) - mCuts[index];
}
