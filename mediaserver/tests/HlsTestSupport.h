#pragma once
// Helpers of the HLS tests: fixture paths, the selected samples of a source file as ffprobe
// reports them (the independent oracle), the expected content of a segment window, and a
// check of a muxed segment against it.

#include <string>
#include <vector>

#include "core/ZOVIDemuxer.h"
#include "core/mpegts/tests/TsChecker.h"
#include "core/tests/RunCommand.h"

namespace hlstest {

// A file of the media fixture folder (filled by the fixture script through CTest).
std::string fixture(const std::string& name);

// The fixtures a channel can play (at least one AAC or H.264 track), short and long.
extern const std::vector<const char*> kPlayableFixtures;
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

// Every sample of the streamed tracks, read with ffprobe from the file's raw sample tables.
std::vector<SourceSample> probeSource(const std::string& path);

// The samples whose decoding time lies in [start, end) µs, in the order a segment must carry
// them: decoding time, audio before video on equal times.
std::vector<SourceSample> window(const std::vector<SourceSample>& all, int64_t start, int64_t end);

// Empty when the segment carries exactly the expected samples with the right timestamps and
// payload sizes and is a well-formed whole segment; otherwise what differs.
std::string compareSegment(const std::string& segment, const std::vector<SourceSample>& expected);

// Wraps a real demuxer and counts the seeks the channel asks for.
class CountingDemuxer : public ZOVIDemuxer {
public:
    explicit CountingDemuxer(int* seeks);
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

private:
    ZOVIDemuxer* mInner;
    int* mSeeks;
};

}  // namespace hlstest
