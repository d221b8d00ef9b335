#include "core/demux/ZOVGPACMP4Track.h"

#include <utility>

namespace {

constexpr uint8_t kMpeg4Audio = 0x40;
constexpr uint8_t kMpeg2AacMain = 0x66;
constexpr uint8_t kMpeg2AacSsr = 0x68;
constexpr uint32_t kMaxAdtsFrameLength = 0x1FFF;

}  // namespace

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
    if (mType == ZOV_TRACKTYPE_VIDEO) {
        return ZOV_SUCCESS;
    }
    if (mType != ZOV_TRACKTYPE_AUDIO || !mDecoderConfig) {
        return ZOV_FAILURE;
    }
    const uint8_t indication = mDecoderConfig->objectTypeIndication;
    const std::vector<uint8_t>& info = mDecoderConfig->decoderSpecificInfo;
    isomedia::AudioSpecificConfig config;
    if (info.empty() || isomedia::parseAudioSpecificConfig(info.data(), info.size(), config) !=
                            isomedia::IsoResult::Ok) {
        return ZOV_FAILURE;
    }
    if (indication >= kMpeg2AacMain && indication <= kMpeg2AacSsr) {
        mAacVersion = 1;
        mAacProfile = indication - kMpeg2AacMain;
    } else if (indication == kMpeg4Audio) {
        mAacVersion = 2;
        mAacProfile = static_cast<int32_t>(config.baseObjectType) - 1;
    } else {
        return ZOV_FAILURE;
    }
    mAacConfig = config;
    return ZOV_SUCCESS;
}

// ADTS fixed and variable header, most significant bit first:
//   syncword 12 = 0xFFF | ID 1 | layer 2 = 0 | protection_absent 1 = 1 | profile 2 |
//   sampling_frequency_index 4 | private_bit 1 = 0 | channel_configuration 3 |
//   original_copy, home, copyright id bit, copyright id start 4 = 0 |
//   aac_frame_length 13 (header included) | adts_buffer_fullness 11 = 0x7FF |
//   number_of_raw_data_blocks_in_frame 2 = 0
bool ZOVGPACMP4Track::writeAdtsHeader(isomedia::BitWriter& writer, uint32_t frameSize) const {
    if (frameSize > kMaxAdtsFrameLength - ZOVGPACMP4Track::kAdtsHeaderSize) {
        return false;
    }
    writer.writeBits(0xFFF, 12);
    writer.writeBits(mAacVersion == 1 ? 1 : 0, 1);
    writer.writeBits(0, 2);
    writer.writeBits(1, 1);
    writer.writeBits(static_cast<uint32_t>(mAacProfile) & 0x3U, 2);
    writer.writeBits(mAacConfig.samplingFrequencyIndex, 4);
    writer.writeBits(0, 1);
    writer.writeBits(mAacConfig.channelConfiguration & 0x7U, 3);
    writer.writeBits(0, 4);
    writer.writeBits(frameSize + ZOVGPACMP4Track::kAdtsHeaderSize, 13);
    writer.writeBits(0x7FF, 11);
    writer.writeBits(0, 2);
    return true;
}
