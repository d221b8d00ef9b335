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

class SampleTableBuilder {
public:
    // Builds the table of a movie box's track. The sample count is the smallest that
    // stsz, stts and stsc/stco all describe.
    [[nodiscard]] static IsoResult build(const SampleTableBoxes& boxes, SampleTable& out);

    // Appends one track fragment run whose samples lie back to back from dataOffset and
    // whose first decoding time is firstTime. maxSamples bounds the track's total (the file
    // must be able to justify the memory); false when the run would exceed it.
    [[nodiscard]] static bool appendRun(SampleTable& table, uint64_t dataOffset, uint64_t firstTime,
                                        const std::vector<FragmentSample>& samples,
                                        uint64_t maxSamples);

private:
    static IsoResult parseTimes(const BoxPayload& stts, SampleTable& out, uint64_t& total);
    static IsoResult parseOffsets(const BoxPayload& ctts, SampleTable& out);
    static IsoResult parseSync(const BoxPayload& stss, SampleTable& out);
    static IsoResult parseSizes(const SampleTableBoxes& boxes, SampleTable& out, uint64_t& count);
    static IsoResult parseChunks(const SampleTableBoxes& boxes, SampleTable& out,
                                 uint64_t& covered);
    static void trimTo(SampleTable& table, uint32_t count);
    static bool materializeSizes(SampleTable& table, uint64_t maxSamples);
    static bool materializeSync(SampleTable& table, uint64_t maxSamples);
    static void pushSize(SampleTable& table, uint32_t size);
    static void densifyOffsets(SampleTable& table);
};

}  // namespace isomedia
