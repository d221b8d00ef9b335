#pragma once
// MovieParser: reads the top-level boxes of a file and fills an IsoFile: the movie box with
// its tracks and sample tables, then the movie fragments in file order. Used by IsoFile::open.

#include <cstdint>
#include <map>
#include <vector>

#include "core/isomedia/ByteReader.h"
#include "core/isomedia/IsoFile.h"
#include "core/isomedia/SampleTableBuilder.h"

namespace isomedia {

class MovieParser {
public:
    explicit MovieParser(IsoFile& file) : mFile(file) {}
    [[nodiscard]] IsoResult parse();

private:
    struct TrackDefaults {
        uint32_t duration = 0;
        uint32_t size = 0;
        uint32_t flags = 0;
    };
    struct FragmentHeader {
        size_t track = 0;  // index into the file's tracks
        uint64_t baseOffset = 0;
        TrackDefaults defaults;
        bool hasTime = false;
        uint64_t time = 0;
    };

    IsoResult parseMovie(ByteReader moov);
    IsoResult parseTrack(ByteReader trak, IsoTrack& track);
    void parseEdits(ByteReader edts, IsoTrack& track);
    IsoResult parseMedia(ByteReader mdia, IsoTrack& track);
    IsoResult parseSampleTable(ByteReader stbl, IsoTrack& track);
    void parseSampleEntry(ByteReader stsd, IsoTrack& track);
    void parseMovieExtends(ByteReader mvex);
    // One movie fragment (moof, ISO/IEC 14496-12 8.8.4): appends the samples of its track
    // fragments to their tracks and adds their number to samples. InvalidFile when a track
    // fragment could not be read whole; the samples read up to the fault stay appended.
    [[nodiscard]] IsoResult parseFragment(ByteReader moof, uint64_t moofOffset, uint64_t& samples);
    // One track fragment (traf, 8.8.6), as parseFragment; nextOffset is where the data of the
    // previous run ended (the base of a fragment without an explicit one).
    [[nodiscard]] IsoResult parseTrackFragment(ByteReader traf, uint64_t moofOffset,
                                               uint64_t& nextOffset, uint64_t& samples);
    // tfhd (8.8.7); false when it is cut short or names no track of the movie.
    [[nodiscard]] bool parseFragmentHeader(ByteReader tfhd, uint64_t moofOffset,
                                           uint64_t nextOffset, FragmentHeader& out);
    // trun (8.8.8): appends its samples and adds their number to samplesAdded; false, with
    // nothing appended, when the box is cut short or its samples do not fit the file.
    [[nodiscard]] bool parseRun(ByteReader trun, FragmentHeader& header, uint64_t& nextOffset,
                                uint64_t& samplesAdded);
    void finishDurations();

    IsoFile& mFile;
    std::map<uint32_t, TrackDefaults> mTrackDefaults;  // by track id, from trex
    std::vector<bool> mFragmented;                     // per track: fragments appended
    bool mHasFragmentDuration = false;
    uint64_t mFragmentDuration = 0;
};

}  // namespace isomedia
