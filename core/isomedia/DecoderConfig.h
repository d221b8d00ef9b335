#pragma once
// Decoder configuration of MPEG-4 sample entries (the esds box, ISO/IEC 14496-1 descriptors)
// and the AudioSpecificConfig (ISO/IEC 14496-3 1.6.2.1). Plain values; any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/codec/AudioSpecificConfig.h"
#include "core/isomedia/IsoResult.h"

namespace isomedia {

// The DecoderConfigDescriptor of an esds box.
struct DecoderConfig {
    uint8_t objectTypeIndication = 0;  // 0x40 MPEG-4 Audio, 0x66..0x68 MPEG-2 AAC, ...
    uint8_t streamType = 0;
    uint32_t bufferSizeDB = 0;
    uint32_t maxBitrate = 0;
    uint32_t avgBitrate = 0;
    std::vector<uint8_t> decoderSpecificInfo;  // empty when the descriptor carries none
};

// The AudioSpecificConfig (core/codec): object types, frequency, channels, SBR and PS.
using AudioSpecificConfig = codec::AudioSpecificConfig;

// Parses the payload of an esds box (version/flags first).
[[nodiscard]] IsoResult parseEsds(const uint8_t* data, size_t size, DecoderConfig& out);
// Parses an AudioSpecificConfig (codec::parseAudioSpecificConfig): BadParam for no bytes,
// InvalidFile when its first fields are cut short.
[[nodiscard]] IsoResult parseAudioSpecificConfig(const uint8_t* data, size_t size,
                                                 AudioSpecificConfig& out);

}  // namespace isomedia
