#pragma once
// Decoder configuration of MPEG-4 sample entries (the esds box, ISO/IEC 14496-1 descriptors)
// and the AudioSpecificConfig parser (ISO/IEC 14496-3 1.6.2.1). Plain values; any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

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

// The fields of an AudioSpecificConfig that framing needs.
struct AudioSpecificConfig {
    uint32_t baseObjectType = 0;  // 2 for AAC LC; the core type when SBR/PS is signalled
    uint32_t samplingFrequencyIndex = 0;
    uint32_t samplingFrequency = 0;  // from the index, or explicit for index 15
    uint32_t channelConfiguration = 0;
    bool hasSbr = false;
    bool hasPs = false;
};

// Parses the payload of an esds box (version/flags first).
[[nodiscard]] IsoResult parseEsds(const uint8_t* data, size_t size, DecoderConfig& out);
// Parses an AudioSpecificConfig, including the escape value 31 of the object type and the
// explicit 24-bit frequency of index 15.
[[nodiscard]] IsoResult parseAudioSpecificConfig(const uint8_t* data, size_t size,
                                                 AudioSpecificConfig& out);

}  // namespace isomedia
