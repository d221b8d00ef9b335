#include "core/isomedia/Adts.h"

#include <cstring>

#include "core/isomedia/BitWriter.h"

namespace isomedia {
namespace {

constexpr uint8_t kMpeg4Audio = 0x40;
constexpr uint8_t kMpeg2AacMain = 0x66;
constexpr uint8_t kMpeg2AacSsr = 0x68;

}  // namespace

bool writeAdtsHeader(uint8_t objectTypeIndication, const AudioSpecificConfig& config,
                     uint32_t frameSize, uint8_t (&header)[kAdtsHeaderSize]) {
    uint32_t id = 0;
    uint32_t profile = 0;
    if (objectTypeIndication >= kMpeg2AacMain && objectTypeIndication <= kMpeg2AacSsr) {
        id = 1;
        profile = objectTypeIndication - kMpeg2AacMain;
    } else if (objectTypeIndication == kMpeg4Audio) {
        profile = config.baseObjectType - 1;
    } else {
        return false;
    }
    if (frameSize > kMaxAdtsFrameLength - kAdtsHeaderSize) {
        return false;
    }
    BitWriter writer;
    writer.reserve(kAdtsHeaderSize);
    writer.writeBits(0xFFF, 12);
    writer.writeBits(id, 1);
    writer.writeBits(0, 2);
    writer.writeBits(1, 1);
    writer.writeBits(profile & 0x3U, 2);
    writer.writeBits(config.samplingFrequencyIndex, 4);
    writer.writeBits(0, 1);
    writer.writeBits(config.channelConfiguration & 0x7U, 3);
    writer.writeBits(0, 4);
    writer.writeBits(frameSize + kAdtsHeaderSize, 13);
    writer.writeBits(0x7FF, 11);
    writer.writeBits(0, 2);
    std::memcpy(header, writer.data().data(), kAdtsHeaderSize);
    return true;
}

void setAdtsFrameSize(uint8_t (&header)[kAdtsHeaderSize], uint32_t frameSize) {
    // aac_frame_length: 13 bits from bit 30, the header included.
    const uint32_t length = frameSize + kAdtsHeaderSize;
    header[3] = static_cast<uint8_t>((header[3] & 0xFC) | ((length >> 11) & 0x03));
    header[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
    header[5] = static_cast<uint8_t>((header[5] & 0x1F) | ((length & 0x07) << 5));
}

}  // namespace isomedia
