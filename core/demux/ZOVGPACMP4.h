#pragma once
// ZOVGPACMP4: the MP4 demuxer. Reads ISO base media files (.mp4, .m4v, .m4a, .mov) through the
// project's reader and hands out H.264 access units in Annex-B form (parameter sets before
// every sync sample), AAC frames behind ADTS headers and the samples of other codecs as the
// file stores them, with times in microseconds; it describes every track (its format) for a
// channel to choose from. It owns its file and its
// track records; all calls come from one thread at a time (the VOD layer serialises them).

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/demux/ZOVGPACMP4Track.h"
#include "core/demux/ZOVGPACMediaInfo.h"
#include "core/demux/ZOVIDemuxer.h"
#include "core/foundation/databuffer.h"
#include "core/isomedia/IsoFile.h"

class ZOVGPACMP4 : public ZOVIDemuxer {
public:
    ZOVGPACMP4();
    ~ZOVGPACMP4() override;
    ZOVGPACMP4(const ZOVGPACMP4&) = delete;
    ZOVGPACMP4& operator=(const ZOVGPACMP4&) = delete;

    void setUri(std::string uri) override;
    [[nodiscard]] ZOV_Result open() override;
    [[nodiscard]] ZOV_Result openSource(std::unique_ptr<DataSource> source) override;
    GPACMediaInfo getMediaInfo() override;
    [[nodiscard]] ZOV_Result selectTrack(int trackNumber) override;
    ZOV_Result seek(ZOV_UI64 time) override;
    ZOV_Result seek(int trackNumber, ZOV_UI64 time) override;
    ZOV_Bool reachEndOfFile() override;
    ZOV_Bool reachEndOfTrack(int trackNumber) override;
    [[nodiscard]] Sample* readSample(int trackNumber) override;
    ZOV_SI64 getEditOffset(int trackNumber) override;
    ZOV_Result setTimeShift(int trackNumber, ZOV_SI64 shift) override;
    ZOV_Result getSyncSampleTimes(int trackNumber, std::vector<ZOV_SI64>& times) override;
    std::vector<ZOVTrackFormat> getTrackFormats() override;
    std::shared_ptr<const ZOVSampleSource> getSampleSource() override;

private:
    // Writes the ADTS header into the first bytes of an AAC frame read behind room for it.
    bool fillAudio(const ZOVGPACMP4Track& track, DataBuffer& frame);

    // A decoding time of the track's media, in microseconds as readSample gives it.
    static long long sampleTime(const ZOVGPACMP4Track& track, uint64_t decodingTime);

    // Takes the parsed file (or logs why there is none).
    ZOV_Result adopt(isomedia::IsoResult opened, std::unique_ptr<isomedia::IsoFile> file,
                     const isomedia::IsoOpenReport& report);
    // Reads the edit list of every track; logs those it does not apply.
    void placeTracks();

    std::string mUri;
    // Shared with the sample sources made of it, which read it from other threads: what they
    // use does not change once the file is parsed.
    std::shared_ptr<isomedia::IsoFile> mFile;
    std::vector<ZOV_SI64> mEditOffsets;                       // by track number - 1
    std::map<int, std::unique_ptr<ZOVGPACMP4Track>> mTracks;  // selected, by track number
    isomedia::IsoSample mScratch;                             // the times of the sample read last
};
