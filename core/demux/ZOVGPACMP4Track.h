#pragma once
// ZOVGPACMP4Track: the reading state of one selected track of a ZOVGPACMP4 (position, end
// flag, time scale) and, for AAC, its decoder configuration and ADTS framing values.
// Owned by its demuxer; used from the demuxer's thread only.

#include <cstdint>
#include <memory>

#include "core/codec/Codec.h"
#include "core/foundation/results.h"
#include "core/isomedia/Adts.h"
#include "core/isomedia/DecoderConfig.h"

enum ZOV_TRACKTYPE { ZOV_TRACKTYPE_AUDIO = 1, ZOV_TRACKTYPE_VIDEO = 2 };

class ZOVGPACMP4Track {
public:
    ZOVGPACMP4Track(ZOV_TRACKTYPE type, int trackID, int trackNumber,
                    std::unique_ptr<isomedia::DecoderConfig> config, unsigned timeScale,
                    unsigned sampleCount);

    // Prepares the AAC framing values from the decoder configuration; success at once for
    // anything but AAC. A failure leaves the record unusable for reading.
    [[nodiscard]] ZOV_Result parse();
    bool reachEnd() const { return mSampleNumber > mSampleCount || mEnd; }

    static constexpr uint32_t kAdtsHeaderSize = isomedia::kAdtsHeaderSize;

    // The ADTS header (isomedia/Adts.h) of a raw AAC frame of frameSize bytes. False when the
    // frame is too long for the 13-bit frame length.
    [[nodiscard]] bool adtsHeader(uint32_t frameSize, uint8_t (&header)[kAdtsHeaderSize]) const;

    ZOV_TRACKTYPE mType;
    codec::Codec mCodec = codec::Codec::Unknown;
    int32_t mTrackID;
    int32_t mTrackNumber;
    uint32_t mSampleNumber = 1;
    uint32_t mSampleCount;
    uint32_t mTimeScale;
    int64_t mTimeShift = 0;  // microseconds added to every time read (setTimeShift)
    bool mEnd = false;
    std::unique_ptr<isomedia::DecoderConfig> mDecoderConfig;  // audio only
    isomedia::AudioSpecificConfig mAacConfig;
};
