#pragma once
// The MPEG-4 AudioSpecificConfig (ISO/IEC 14496-3 1.6.2.1): the decoder configuration of
// AAC in MP4 (esds) and Matroska (CodecPrivate of A_AAC). Plain values; any thread.

#include <cstddef>
#include <cstdint>

namespace codec {

struct AudioSpecificConfig {
    uint32_t audioObjectType = 0;         // as signalled first: 2 AAC LC, 5 SBR, 29 PS, ...
    uint32_t baseObjectType = 0;          // the core's type when SBR or PS is signalled explicitly
    uint32_t samplingFrequencyIndex = 0;  // of the core
    uint32_t samplingFrequency = 0;       // of the core: from the index, or explicit for 15
    uint32_t extensionSamplingFrequency = 0;  // the SBR output rate when signalled, else 0
    uint32_t channelConfiguration = 0;
    // Channels a decoder puts out: from the channel configuration, or counted in the
    // program config element when the configuration is 0; two when parametric stereo
    // widens one coded channel. 0 when neither tells (a reserved configuration, or a
    // program config element that is missing or cut short).
    uint32_t channelCount = 0;
    bool hasSbr = false;  // explicit signalling, hierarchical or by the sync extension
    bool hasPs = false;

    // The rate a decoder puts out: the SBR rate when there is one, else the core's.
    uint32_t outputSamplingFrequency() const {
        return extensionSamplingFrequency != 0 ? extensionSamplingFrequency : samplingFrequency;
    }
};

// Parses an AudioSpecificConfig: the object type (escape value 31 included), the sampling
// frequency (explicit 24-bit value for index 15), the channel configuration, explicit SBR/PS
// signalling, and for the general audio types the GASpecificConfig with its program config
// element and the backward-compatible SBR/PS sync extensions. False when the first fields
// (object type, frequency, channel configuration, and the SBR core type) are not all there;
// what follows them is read where present and otherwise left at its default.
[[nodiscard]] bool parseAudioSpecificConfig(const uint8_t* data, size_t size,
                                            AudioSpecificConfig& out);

// Channels of a channelConfiguration value (ISO/IEC 14496-3 Table 1.19 and its amendments):
// 1 to 6 as they say, 7 and 12 and 14 eight, 11 seven, 13 twenty-four; 0 for 0 (the program
// config element says) and for reserved values.
uint32_t channelsOfConfiguration(uint32_t channelConfiguration);

}  // namespace codec
