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
    void parseFragment(ByteReader moof, uint64_t moofOffset);
    void parseTrackFragment(ByteReader traf, uint64_t moofOffset, uint64_t& nextOffset);
    bool parseFragmentHeader(ByteReader tfhd, uint64_t moofOffset, uint64_t nextOffset,
                             FragmentHeader& out);
    bool parseRun(ByteReader trun, FragmentHeader& header, uint64_t& nextOffset);
    void finishDurations();

    IsoFile& mFile;
    std::map<uint32_t, TrackDefaults> mTrackDefaults;  // by track id, from trex
    std::vector<bool> mFragmented;                     // per track: fragments appended
    bool mHasFragmentDuration = false;
    uint64_t mFragmentDuration = 0;
};

}  // namespace isomedia
