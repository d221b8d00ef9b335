#pragma once
// SampleTableBuilder: fills a SampleTable from the payloads of a track's sample-table boxes,
// then appends the samples of movie fragments in file order. Every count is checked against
// the bytes of its box before anything is allocated. Used by the movie parser only.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/isomedia/IsoResult.h"
#include "core/isomedia/SampleTable.h"

namespace isomedia {

// A box payload (after the box header); empty when the box is absent.
struct BoxPayload {
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool present = false;
};

// The payloads of one stbl.
struct SampleTableBoxes {
    BoxPayload stts, ctts, stss, stsc, stsz, stz2, stco, co64;
};

// One sample of a track fragment run.
struct FragmentSample {
    uint32_t duration = 0;
    uint32_t size = 0;
    int32_t compositionOffset = 0;
    bool sync = true;
};

// What a track's table may grow to as fragments are appended.
struct AppendLimits {
    // Samples in all: the file must hold at least a byte of each.
    uint64_t maxSamples = 0;
    // Samples in all when a change of size or sync turns a table that describes them all at
    // once (one size, every sample sync) into an entry each: the bytes of the boxes that
    // describe the track's samples, so that four bytes an entry stay proportional to them.
    uint64_t maxExpanded = 0;
};

class SampleTableBuilder {
public:
    // Builds the table of a movie box's track. The sample count is the smallest that
    // stsz, stts and stsc/stco all describe.
    [[nodiscard]] static IsoResult build(const SampleTableBoxes& boxes, SampleTable& out);

    // Appends count samples of a track fragment run that lie back to back from dataOffset
    // and whose first decoding time is firstTime. False, with nothing appended, when the
    // track would pass the limits.
    [[nodiscard]] static bool appendRun(SampleTable& table, uint64_t dataOffset, uint64_t firstTime,
                                        const FragmentSample* samples, uint32_t count,
                                        const AppendLimits& limits);

private:
    static IsoResult parseTimes(const BoxPayload& stts, SampleTable& out, uint64_t& total);
    static IsoResult parseOffsets(const BoxPayload& ctts, SampleTable& out);
    static IsoResult parseSync(const BoxPayload& stss, SampleTable& out);
    static IsoResult parseSizes(const SampleTableBoxes& boxes, SampleTable& out, uint64_t& count);
    static IsoResult parseChunks(const SampleTableBoxes& boxes, SampleTable& out,
                                 uint64_t& covered);
    static void trimTo(SampleTable& table, uint32_t count);
    static bool materializeSizes(SampleTable& table, uint64_t maxExpanded);
    static bool materializeSync(SampleTable& table, uint64_t maxExpanded);
    static void pushSize(SampleTable& table, uint32_t size);
    static void densifyOffsets(SampleTable& table);
};

}  // namespace isomedia
