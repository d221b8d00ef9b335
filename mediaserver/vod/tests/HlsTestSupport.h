#pragma once
// Helpers of the HLS tests: fixture paths, the selected samples of a source file as ffprobe
// reports them (the independent oracle), the expected content of a segment window, and a
// check of a muxed segment against it.

#include <string>
#include <utility>
#include <vector>

#include "core/demux/ZOVIDemuxer.h"
#include "core/foundation/tests/runcommand.h"
#include "core/mpegts/tests/TsChecker.h"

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

// How many segments a playlist lists (its #EXTINF lines).
size_t listedSegments(const std::string& playlist);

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

// The movie's duration as ffprobe reads it from the container, in whole milliseconds, as µs.
int64_t movieEndUs(const std::string& path);
// Where a channel must cut the file (µs): 0, then for every n the first video key frame at or
// after n x 6 s, without repeats and before the movie's end; without video every 6 s before
// the end. Nothing without a duration.
std::vector<int64_t> expectedCuts(const SourceSamples& all, int64_t movieEnd);
// What segment index must carry under those cuts: the samples in [cut, next cut), the last
// one every sample from its cut on; in segment order.
SourceSamples segmentSamples(const SourceSamples& all, const std::vector<int64_t>& cuts,
                             size_t index);
// What segment index of the file must carry: segmentSamples of its probeSource and cuts.
SourceSamples expectedSegment(const std::string& path, size_t index);
// The segment [start, end) of a file as a whole-segment muxer makes it, kept here as the
// reference of the streamed segments: the demuxer's samples of the streamed tracks (the first
// AAC and the first H.264 track, placed as a channel places them), read one by one in decoding
// order (audio first on equal times), written with a PCR each into one memory stream. Empty
// when the file does not open or the segment holds no sample. reads, when given, says how many
// samples it read and whether a read failed before a track reached the segment's end (the
// demuxer could not hand out a sample the segment would carry).
struct ReferenceReads {
    size_t samples = 0;
    bool failed = false;
};
std::string referenceSegment(const std::string& path, int64_t start, int64_t end,
                             ReferenceReads* reads = nullptr);
// Whether the first video access unit of a segment holds an IDR picture (a NAL unit of type
// 5 before any other slice): a player can start decoding there. True when it has no video.
bool startsWithIdr(const std::string& segment);

// Empty when the segment carries exactly the expected samples with the right timestamps and
// payload sizes, declares exactly the streams the file has (the PCR on video when there is
// video, else on audio), and is a well-formed whole segment; otherwise what differs.
std::string compareSegment(const std::string& segment, const SourceSamples& expected);

// Wraps a real demuxer and counts the seeks the channel asks for, and when given counters
// the files it opens and the samples whose bytes are read (by the demuxer or a segment).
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
    ZOV_Result getSyncSampleTimes(int trackNumber, std::vector<ZOV_SI64>& times) override;
    std::vector<ZOVTrackFormat> getTrackFormats() override;
    std::shared_ptr<const ZOVSampleSource> getSampleSource() override;

private:
    ZOVIDemuxer* mInner;
    int* mSeeks;
    int* mReads;
    int* mOpens;
};

}  // namespace hlstest
