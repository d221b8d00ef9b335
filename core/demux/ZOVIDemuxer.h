#pragma once
// ZOVIDemuxer: the interface through which a VOD channel reads a media file without knowing
// its container. createInstance() returns the MP4 demuxer; the caller owns it. One thread at
// a time per demuxer; samples returned by readSample belong to the caller.

#include <memory>
#include <string>
#include <vector>

#include "core/demux/ZOVGPACMediaInfo.h"
#include "core/demux/ZOVSampleSource.h"
#include "core/foundation/results.h"

class DataSource;
class Sample;

class ZOVIDemuxer {
public:
    virtual ~ZOVIDemuxer();
    virtual void setUri(std::string uri) = 0;
    // Opens the file at the path setUri named.
    [[nodiscard]] virtual ZOV_Result open() = 0;
    // Reads the file `source` gives (one opened already, after a check of where it lies);
    // setUri names it in the log. This base ignores the source and opens the path.
    [[nodiscard]] virtual ZOV_Result openSource(std::unique_ptr<DataSource> source);
    virtual GPACMediaInfo getMediaInfo() = 0;
    [[nodiscard]] virtual ZOV_Result selectTrack(int trackNumber) = 0;
    // Times in microseconds. Callers may drop the result and read on from where each
    // track stands.
    virtual ZOV_Result seek(ZOV_UI64 time) = 0;
    // Positions the track at its first sample whose decoding time, as readSample gives it, is
    // at or after time; ZOV_ERROR_EOS when there is none.
    virtual ZOV_Result seek(int trackNumber, ZOV_UI64 time) = 0;
    virtual ZOV_Bool reachEndOfFile() = 0;
    virtual ZOV_Bool reachEndOfTrack(int trackNumber) = 0;
    // The next sample of a selected track, or null; the caller deletes it.
    [[nodiscard]] virtual Sample* readSample(int trackNumber) = 0;

    // Where the track's edit list places its media times on the movie timeline, in
    // microseconds: the leading empty edit's duration minus the media time at which
    // presentation starts (negative when the track starts inside its media). 0 for a track
    // without an edit list or with one that is not applied; such a track keeps its raw times.
    // This base answers 0.
    virtual ZOV_SI64 getEditOffset(int trackNumber);
    // From now on, adds shift (microseconds, not negative) to the decoding and presentation
    // times of the track's samples, and seeks of the track compare the shifted times.
    // ZOV_FAILURE for a track that is not selected or a negative shift; this base always fails.
    virtual ZOV_Result setTimeShift(int trackNumber, ZOV_SI64 shift);

    // The decoding times (microseconds, as readSample gives them) of the selected track's
    // sync samples, in order; every sample's when the track marks none as sync. ZOV_FAILURE
    // for a track that is not selected; this base always fails.
    virtual ZOV_Result getSyncSampleTimes(int trackNumber, std::vector<ZOV_SI64>& times);

    // The format of every track of the open file, in track order (selected or not): what a
    // channel decides from which tracks it offers and how.
    virtual std::vector<ZOVTrackFormat> getTrackFormats() = 0;

    // The selected tracks' samples for any number of readers on any threads, as they stand
    // now (selection and time shifts made afterwards do not apply to it); it keeps the file
    // open while anyone holds it. Null when the demuxer offers none; this base offers none.
    virtual std::shared_ptr<const ZOVSampleSource> getSampleSource();

    // A new MP4 demuxer without a path; the caller deletes it.
    static ZOVIDemuxer* createInstance();
};
