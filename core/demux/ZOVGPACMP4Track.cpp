#include "core/demux/ZOVGPACMP4Track.h"

#include <utility>

ZOVGPACMP4Track::ZOVGPACMP4Track(ZOV_TRACKTYPE type, int trackID, int trackNumber,
                                 std::unique_ptr<isomedia::DecoderConfig> config,
                                 unsigned timeScale, unsigned sampleCount)
    : mType(type),
      mTrackID(trackID),
      mTrackNumber(trackNumber),
      mSampleCount(sampleCount),
      mTimeScale(timeScale),
      mDecoderConfig(std::move(config)) {}

ZOV_Result ZOVGPACMP4Track::parse() {
    if (mType != ZOV_TRACKTYPE_AUDIO || mCodec != codec::Codec::AAC) {
        return ZOV_SUCCESS;
    }
    if (!mDecoderConfig) {
        return ZOV_FAILURE;
    }
    const uint8_t indication = mDecoderConfig->objectTypeIndication;
    const std::vector<uint8_t>& info = mDecoderConfig->decoderSpecificInfo;
    isomedia::AudioSpecificConfig config;
    if (info.empty() || isomedia::parseAudioSpecificConfig(info.data(), info.size(), config) !=
                            isomedia::IsoResult::Ok) {
        return ZOV_FAILURE;
    }
    // Only a configuration that gives an ADTS header can be read as ADTS frames.
    uint8_t header[kAdtsHeaderSize];
    if (!isomedia::writeAdtsHeader(indication, config, 0, header)) {
        return ZOV_FAILURE;
    }
    mAacConfig = config;
    return ZOV_SUCCESS;
}

bool ZOVGPACMP4Track::adtsHeader(uint32_t frameSize, uint8_t (&header)[kAdtsHeaderSize]) const {
    return mDecoderConfig &&
           isomedia::writeAdtsHeader(mDecoderConfig->objectTypeIndication, mAacConfig, frameSize,
                                     header);
}
