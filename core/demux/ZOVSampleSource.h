#pragma once
// ZOVSampleSource: the samples of a demuxer's selected tracks as a segment needs them, for
// any number of readers on any threads at once. It describes samples from the sample tables
// alone (times, sync flags, where their bytes lie, how many bytes a segment carries for each),
// so that a segment's length is known before any of its bytes are read; a ZOVSampleReader
// then reads their bytes and hands out each sample's payload as spans, without changing the
// bytes it read.
//
// A source is immutable: the demuxer makes it after its tracks are selected and placed on
// their timeline (ZOVIDemuxer::getSampleSource) and shares it; it keeps the file open for as
// long as anyone holds it. A reader belongs to one user on one thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/foundation/results.h"
#include "core/mpegts/Ap4Mpeg2Ts.h"

// One sample as a segment plans it.
struct ZOVSampleRef {
    int32_t type = 0;     // AudioStream or VideoStream (mediatype.h)
    uint32_t track = 0;   // track number
    uint32_t number = 0;  // 1-based sample number
    int64_t dts = 0;      // microseconds, as ZOVIDemuxer::readSample gives them
    int64_t pts = 0;
    bool sync = false;
    uint64_t offset = 0;  // where its bytes lie in the file
    uint32_t size = 0;    // how many there are
    // The bytes a segment carries for it: an AAC frame behind its ADTS header, an H.264 access
    // unit in Annex-B form with the parameter sets before a sync sample.
    uint64_t payloadSize = 0;
};

// Reads the bytes of planned samples. load() hands out one sample's payload at a time; the
// payload is valid until the next load() or the reader's end.
class ZOVSampleReader {
public:
    virtual ~ZOVSampleReader() = default;
    // The payload of samples[index], exactly samples[index].payloadSize bytes. Reads it, and
    // the samples planned after it as far as the reader's memory allows, in as few reads as
    // their places in the file allow. ZOV_FAILURE when its bytes cannot be read (the file
    // shrank or failed under it), with the reason in error().
    [[nodiscard]] virtual ZOV_Result load(const std::vector<ZOVSampleRef>& samples, size_t index,
                                          AP4_Mpeg2TsPayload*& payload) = 0;
    // Runs work, which reads the payloads handed out (packs them, say). A reader may hand out
    // bytes where the file lies mapped in memory; should the file be cut short while work
    // reads them, work is stopped where it stood and this returns false (with the reason in
    // error()): work must hold nothing that needs cleaning up.
    [[nodiscard]] virtual bool readGuarded(void (*work)(void* context), void* context) = 0;
    virtual std::string error() const = 0;
    // The bytes read from the file so far, and in how many reads (for tests and benchmarks).
    virtual uint64_t bytesRead() const = 0;
    virtual uint64_t readCount() const = 0;
};

class ZOVSampleSource {
public:
    virtual ~ZOVSampleSource() = default;
    // Appends to out the samples of the selected track whose decoding time lies in
    // [start, end), in decoding order. A sample a segment cannot carry (its bytes lie past the
    // end of the file, an AAC frame too long for ADTS, an access unit whose NAL unit lengths do
    // not fit it where its payload size has to be read off them) is left out and counted in
    // leftOut. ZOV_FAILURE for a track that is not selected.
    [[nodiscard]] virtual ZOV_Result collect(int trackNumber, int64_t start, int64_t end,
                                             std::vector<ZOVSampleRef>& out,
                                             size_t& leftOut) const = 0;
    virtual std::unique_ptr<ZOVSampleReader> newReader() const = 0;
    // Why no sample of the track can be carried (a track not selected, or one whose decoder
    // configuration gives no way to frame its samples); empty when its samples can be.
    virtual std::string whyNotCarried(int trackNumber) const = 0;
};
