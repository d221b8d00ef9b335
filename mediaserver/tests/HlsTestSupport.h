#pragma once
// Helpers of the HLS tests: fixture paths, the selected samples of a source file as ffprobe
// reports them (the independent oracle), the expected content of a segment window, and a
// check of a muxed segment against it.

#include <string>
#include <utility>
#include <vector>

#include "core/ZOVIDemuxer.h"
#include "core/mpegts/tests/TsChecker.h"
#include "core/tests/RunCommand.h"

namespace hlstest {

// A file of the media fixture folder (filled by the fixture script through CTest).
std::string fixture(const std::string& name);

// The fixtures a channel can play (at least one AAC or H.264 track), short and long.
extern const std::vector<const char*> kPlayableFixtures;
// The fixtures with an audio and a video track that a channel streams, with the tracks whose
// edit lists the server does not apply (they keep their raw times).
struct TwoTrackFixture {
    const char* name;
    bool audioRaw;
    bool videoRaw;
};
extern const std::vector<TwoTrackFixture> kTwoTrackFixtures;
// A fixture's name without its extension, for test names.
std::string fixtureLabel(const char* name);

using zovtest::CommandResult;
using zovtest::runCommand;

// One sample of a track the channel streams (the first AAC and the first H.264 track).
struct SourceSample {
    bool audio = false;
    int64_t dtsUs = 0;
    int64_t ptsUs = 0;
    uint64_t size = 0;
    bool key = false;
};

// Samples of the streamed tracks, and which of the two tracks the file has.
struct SourceSamples : std::vector<SourceSample> {
    bool hasAudio = false;
    bool hasVideo = false;
};

// Where a file's edit lists place its streamed tracks (µs), read by a box walker of the
// tests' own: the common shape (at most one empty edit, then one edit at rate 1) gives
// offset = empty duration - media time; any other list, a malformed one, or none gives 0
// and applied = false.
struct TrackPlacement {
    int64_t offsetUs = 0;
    bool applied = false;
};
// Per ffprobe stream index, in file order (ffprobe numbers the tracks in that order).
std::vector<TrackPlacement> readPlacements(const std::string& path);

// Every sample of the streamed tracks: ffprobe's raw sample-table times (-ignore_editlist 1),
// each track shifted as the file's edit lists ask (offset + the largest lead of the two
// tracks, so that no time is negative).
SourceSamples probeSource(const std::string& path);
// The ffprobe stream indices of the streamed audio and video tracks (-1 when absent).
std::pair<int, int> streamedStreams(const std::string& path);
// Presentation times of every packet of one stream on the 90 kHz clock, as ffprobe gives
// them with its edit-list handling on or off; in file order.
std::vector<int64_t> probePts90k(const std::string& path, int stream, bool editLists);

// The samples whose decoding time lies in [start, end) µs, in the order a segment must carry
// them: decoding time, audio before video on equal times.
SourceSamples window(const SourceSamples& all, int64_t start, int64_t end);

// Empty when the segment carries exactly the expected samples with the right timestamps and
// payload sizes, declares exactly the streams the file has (the PCR on video when there is
// video, else on audio), and is a well-formed whole segment; otherwise what differs.
std::string compareSegment(const std::string& segment, const SourceSamples& expected);

// Wraps a real demuxer and counts the seeks the channel asks for, and when given counters
// the files it opens and the sample reads and prefetches.
class CountingDemuxer : public ZOVIDemuxer {
public:
    explicit CountingDemuxer(int* seeks, int* reads = nullptr, int* opens = nullptr);
    ~CountingDemuxer() override;
    void setUri(std::string uri) override;
    ZOV_Result open() override;
    GPACMediaInfo getMediaInfo() override;
    ZOV_Result selectTrack(int trackNumber) override;
    ZOV_Result seek(ZOV_UI64 time) override;
    ZOV_Result seek(int trackNumber, ZOV_UI64 time) override;
    ZOV_Bool reachEndOfFile() override;
    ZOV_Bool reachEndOfTrack(int trackNumber) override;
    Sample* readSample(int trackNumber) override;
    ZOV_SI64 getEditOffset(int trackNumber) override;
    ZOV_Result setTimeShift(int trackNumber, ZOV_SI64 shift) override;
    ZOV_Result prefetch(ZOV_SI64 time) override;
    void endPrefetch() override;

private:
    ZOVIDemuxer* mInner;
    int* mSeeks;
    int* mReads;
    int* mOpens;
};

}  // namespace hlstest
