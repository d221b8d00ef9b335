#pragma once
// ZOVSegmentCuts: where a channel cuts its file into segments, on the channel's timeline
// (microseconds, as the demuxer hands out sample times). With video, every segment starts on a
// key frame: segment 0 at 0, the n-th cut at the first video sync sample at or after n times
// the target length; a cut equal to the one before it (a key-frame interval longer than the
// target) or at or past the movie's end is dropped. Without video the cuts fall every target
// length before the end. Segment k holds the samples whose decoding time lies in
// [cut k, cut k+1); the last one holds all the rest.
// A value: built once when a channel opens its file, then read from any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

class ZOVIDemuxer;

class ZOVSegmentCuts {
public:
    // The length a segment aims at: short enough that a player shows a first picture soon
    // after a start or a seek, long enough that a film is not cut into countless requests.
    static constexpr int64_t kTargetMicroseconds = 6000000;

    ZOVSegmentCuts() = default;
    // syncTimes: the decoding times of the video track's sync samples in ascending order, or
    // null when no video is streamed. movieEnd: the movie's duration; none is cut when it is
    // not positive. Without video at most maxTimeCuts segments are made (the last carrying
    // the rest), so that a file claiming an endless movie makes no endless list. Linear in
    // the number of sync times, or of the segments made.
    static ZOVSegmentCuts compute(const std::vector<int64_t>* syncTimes, int64_t movieEnd,
                                  size_t maxTimeCuts = SIZE_MAX);
    // The cuts of an open file whose streamed tracks are selected and placed on their common
    // timeline: on the key frames of videoTrack (0: none, or when its sync samples cannot be
    // had), before the end of a movie of durationMs milliseconds. Without video, cut by time
    // into no more segments than audioTrack has samples (one when no track is streamed): a
    // segment holds at least one sample, or is one of a file's gaps. Reads no sample.
    static ZOVSegmentCuts ofMedia(ZOVIDemuxer& demuxer, int audioTrack, int videoTrack,
                                  unsigned long long durationMs);
    // Whether the cuts fall on key frames of the video (a file with video streamed).
    bool onKeyFrames() const { return mOnKeyFrames; }

    size_t count() const { return mCuts.size(); }
    // Where segment index starts; index < count().
    int64_t start(size_t index) const { return mCuts[index]; }
    // Where segment index ends: the next cut, or INT64_MAX for the last segment, which
    // carries every sample after its cut.
    int64_t end(size_t index) const;
    // The length the playlist announces: the next cut minus this one; for the last segment
    // the movie's end minus its cut.
    int64_t duration(size_t index) const;
    int64_t movieEnd() const { return mMovieEnd; }
    const std::vector<int64_t>& cuts() const { return mCuts; }

private:
    std::vector<int64_t> mCuts;
    int64_t mMovieEnd = 0;
    bool mOnKeyFrames = false;
};
