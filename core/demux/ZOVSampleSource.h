#pragma once
// ZOVSampleSource: the samples of a demuxer's selected tracks as a segment needs them, for
// any number of readers on any threads at once. It describes samples from the sample tables
// alone (times, sync flags, where their bytes lie), so that a segment can be planned and its
// length known before any of its bytes are read; a ZOVSampleReader then reads the bytes of
// planned samples, exactly as the file stores them. How a segment format frames those bytes
// (ADTS headers, start codes, boxes) is the segment's business, not the source's.
//
// A source is immutable: the demuxer makes it after its tracks are selected and placed on
// their timeline (ZOVIDemuxer::getSampleSource) and shares it; it keeps the file open for as
// long as anyone holds it. A reader belongs to one user on one thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/codec/Codec.h"
#include "core/foundation/results.h"

// What a selected track holds, as a segment format needs to know it.
struct ZOVTrackFormat {
    uint32_t number = 0;  // track number (1-based, in file order)
    // AudioStream, VideoStream, TextStream (subtitles and captions) or DataStream (anything
    // else: timecodes, metadata); mediatype.h
    int32_t type = 0;
    codec::Codec codec = codec::Codec::Unknown;
    uint32_t timeScale = 0;  // of the track's media times
    uint64_t duration = 0;   // of the track's media, in its time scale
    uint32_t sampleCount = 0;
    int64_t shift = 0;       // microseconds added to every time (ZOVIDemuxer::setTimeShift)
    // The MPEG-4 objectTypeIndication of an MP4 audio track's esds (0x40 MPEG-4 Audio,
    // 0x66-0x68 MPEG-2 AAC); 0 when the container gives none.
    uint8_t objectTypeIndication = 0;
    // The decoder configuration as the file stores it: the record of H.264's avcC, HEVC's
    // hvcC, AV1's av1C, VP9's vpcC (without its version and flags), AAC's AudioSpecificConfig,
    // the payload of AC-3's dac3, E-AC-3's dec3, Opus's dOps, FLAC's dfLa; empty when the file
    // gives none.
    std::vector<uint8_t> config;
    // The four-character code of the file's sample entry ('avc1', 'avc3', 'hvc1', 'hev1',
    // ...); 0 when the container has none.
    uint32_t sampleEntryType = 0;

    // Video: the coded size, the turn the picture takes for display (clockwise: 0, 90, 180,
    // 270), and whole boxes a writer carries over beside the configuration (colr, pasp, btrt).
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t rotation = 0;
    std::vector<uint8_t> extraBoxes;
    bool hasColour = false;  // the colour description the file gives (for CODECS strings)
    codec::ColourDescription colour;
    // Audio.
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t sampleSize = 0;
    codec::PcmFormat pcm;  // PCM: its samples' layout

    std::string language;     // ISO 639-2/T, three letters; empty when the file names none
    std::string languageTag;  // RFC 5646 ("en", "pt-BR"); empty when none
    std::string name;         // the track's own name, empty when none
    bool enabled = true;
};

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
    // The same times in the track's time scale, as the file stores them (no shift): a
    // segment format that keeps the track's own clock uses these.
    uint64_t mediaDts = 0;
    int32_t compositionOffset = 0;  // presentation minus decoding time, may be negative
    uint32_t duration = 0;          // until the next sample's decoding time
};

// Reads the bytes of planned samples. load() hands out one sample's bytes at a time, valid
// until the next load() or the reader's end.
class ZOVSampleReader {
public:
    virtual ~ZOVSampleReader() = default;
    // The bytes of samples[index], exactly samples[index].size of them, as the file stores
    // them. Reads them, and those of the samples planned after it as far as the reader's
    // memory allows, in as few reads as their places in the file allow. ZOV_FAILURE when they
    // cannot be read (the file shrank or failed under it), with the reason in error().
    [[nodiscard]] virtual ZOV_Result load(const std::vector<ZOVSampleRef>& samples, size_t index,
                                          const uint8_t*& bytes) = 0;
    // Runs work, which reads the bytes handed out (packs them, say). A reader may hand out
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
    // [start, end), in decoding order. A sample whose bytes lie past the end of the file is
    // left out and counted in leftOut. ZOV_FAILURE for a track that is not selected.
    [[nodiscard]] virtual ZOV_Result collect(int trackNumber, int64_t start, int64_t end,
                                             std::vector<ZOVSampleRef>& out,
                                             size_t& leftOut) const = 0;
    virtual std::unique_ptr<ZOVSampleReader> newReader() const = 0;
    // The format of a selected track; null for any other.
    virtual const ZOVTrackFormat* format(int trackNumber) const = 0;
    // Reads size bytes of the file at offset (a sample a plan must look into); false when
    // they are not all there. Any thread.
    [[nodiscard]] virtual bool readAt(uint64_t offset, void* out, size_t size) const = 0;
};
