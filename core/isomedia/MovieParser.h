#pragma once
// MovieParser: reads the top-level boxes of a file and fills an IsoFile: the movie box with
// its tracks and sample tables, then the movie fragments in file order. Walks each box once,
// and refuses a file that claims more than IsoFile's bounds allow, saying why in the report.
// Used by IsoFile::open.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/isomedia/BoxWalker.h"
#include "core/isomedia/ByteReader.h"
#include "core/isomedia/IsoFile.h"
#include "core/isomedia/SampleTableBuilder.h"

namespace isomedia {

class MovieParser {
public:
    MovieParser(IsoFile& file, IsoOpenReport& report) : mFile(file), mReport(report) {}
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

    // Records a refusal in the report and returns it.
    IsoResult refuse(IsoResult result, std::string reason);
    // Reads and parses the movie box at offset, then checks its tracks' sample counts.
    IsoResult readMovie(uint64_t offset, const BoxHeader& header);
    // Reads and parses the movie fragment at offset (its bytes from the window when they
    // are in it); counts it damaged when it cannot be read whole.
    void readFragment(uint64_t offset, uint64_t size, const uint8_t* inWindow);
    // Every track's samples, and all of them together, within the file's size.
    IsoResult checkSampleCounts();
    IsoResult parseMovie(ByteReader moov);
    IsoResult parseTrack(ByteReader trak, IsoTrack& track);
    void parseEdits(ByteReader edts, IsoTrack& track);
    IsoResult parseMedia(ByteReader mdia, IsoTrack& track);
    IsoResult parseSampleTable(ByteReader stbl, IsoTrack& track);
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
    // trun (8.8.8): appends its samples and adds their number to samplesAdded; false when
    // the box is cut short or its samples do not fit the file (nothing appended), or when
    // the track's table would outgrow what the file justifies (the samples appended before
    // stay).
    [[nodiscard]] bool parseRun(ByteReader trun, FragmentHeader& header, uint64_t& nextOffset,
                                uint64_t& samplesAdded);
    void finishDurations();

    IsoFile& mFile;
    IsoOpenReport& mReport;
    // Per track: bytes of the boxes that describe its samples (its stbl, its truns), which
    // bound the per-sample entries a fragment may make of compactly described samples.
    std::vector<uint64_t> mDescribed;
    uint64_t mLastTableBytes = 0;   // the stbl of the track parsed last
    bool mFragmentsBroken = false;  // a fragment could not be read: the file changed under us
    std::map<uint32_t, TrackDefaults> mTrackDefaults;  // by track id, from trex
    std::vector<bool> mFragmented;                     // per track: fragments appended
    bool mHasFragmentDuration = false;
    uint64_t mFragmentDuration = 0;
};

}  // namespace isomedia
