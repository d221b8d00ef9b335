#include "core/codec/AudioSpecificConfig.h"

#include <initializer_list>

#include "core/codec/BitReader.h"

namespace codec {
namespace {

constexpr uint32_t kSbrType = 5;
constexpr uint32_t kPsType = 29;
constexpr uint32_t kSbrSyncExtension = 0x2B7;
constexpr uint32_t kPsSyncExtension = 0x548;

bool readObjectType(BitReader& bits, uint32_t& type) {
    if (!bits.read(5, type)) {
        return false;
    }
    if (type == 31) {
        uint32_t extension = 0;
        if (!bits.read(6, extension)) {
            return false;
        }
        type = 32 + extension;
    }
    return true;
}

bool readFrequency(BitReader& bits, uint32_t& index, uint32_t& frequency) {
    static const uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                        22050, 16000, 12000, 11025, 8000,  7350};
    if (!bits.read(4, index)) {
        return false;
    }
    if (index == 15) {
        return bits.read(24, frequency);
    }
    frequency = index < 13 ? kRates[index] : 0;
    return true;
}

// The object types whose specific config is a GASpecificConfig (Table 1.15).
bool isGeneralAudio(uint32_t type) {
    return (type >= 1 && type <= 4) || type == 6 || type == 7 || type == 17 ||
           (type >= 19 && type <= 23);
}

// program_config_element() (ISO/IEC 14496-3 4.4.1.1): the channels of its front, side and
// back elements (two for a channel pair) and its LFE elements. Reads the element to its end
// so that what follows it in the configuration can be read too.
bool readProgramConfig(BitReader& bits, uint32_t& channels) {
    uint32_t tag = 0, profile = 0, index = 0;
    uint32_t front = 0, side = 0, back = 0, lfe = 0, assoc = 0, cc = 0;
    if (!bits.read(4, tag) || !bits.read(2, profile) || !bits.read(4, index) ||
        !bits.read(4, front) || !bits.read(4, side) || !bits.read(4, back) || !bits.read(2, lfe) ||
        !bits.read(3, assoc) || !bits.read(4, cc)) {
        return false;
    }
    // Mono mixdown, stereo mixdown (4-bit element numbers) and matrix mixdown (3 bits).
    for (unsigned width : {4U, 4U, 3U}) {
        bool present = false;
        if (!bits.flag(present) || (present && !bits.skip(width))) {
            return false;
        }
    }
    uint32_t count = 0;
    for (uint32_t i = 0; i < front + side + back; ++i) {
        bool pair = false;
        if (!bits.flag(pair) || !bits.skip(4)) {
            return false;
        }
        count += pair ? 2 : 1;
    }
    uint32_t commentBytes = 0;
    // LFE tags, associated data tags, coupling channel elements (a flag and a tag each).
    if (!bits.skip(uint64_t{lfe} * 4 + uint64_t{assoc} * 4 + uint64_t{cc} * 5) ||
        !bits.alignToByte() || !bits.read(8, commentBytes) || !bits.skip(commentBytes * 8ULL)) {
        return false;
    }
    channels = count + lfe;
    return true;
}

// GASpecificConfig (4.4.1): false when it is cut short.
bool readGeneralAudioConfig(BitReader& bits, AudioSpecificConfig& config) {
    bool frameLength = false, dependsOnCore = false, extension = false;
    if (!bits.flag(frameLength) || !bits.flag(dependsOnCore) || (dependsOnCore && !bits.skip(14)) ||
        !bits.flag(extension)) {
        return false;
    }
    const uint32_t type = config.baseObjectType;
    if (config.channelConfiguration == 0) {
        uint32_t channels = 0;
        if (!readProgramConfig(bits, channels)) {
            return false;
        }
        config.channelCount = channels;
    }
    if ((type == 6 || type == 20) && !bits.skip(3)) {
        return false;
    }
    if (extension) {
        uint64_t flags = type == 22                                               ? 16
                         : (type == 17 || type == 19 || type == 20 || type == 23) ? 3
                                                                                  : 0;
        if (!bits.skip(flags + 1)) {
            return false;
        }
    }
    return true;
}

// The backward-compatible signalling of SBR and PS after the core's configuration
// (1.6.5.2): sync word 0x2B7, the SBR type, its flag and rate, then 0x548 and the PS flag.
void readSyncExtensions(BitReader& bits, AudioSpecificConfig& config) {
    uint32_t sync = 0;
    uint32_t type = 0;
    if (bits.remaining() < 16 || !bits.read(11, sync) || sync != kSbrSyncExtension ||
        !readObjectType(bits, type) || type != kSbrType) {
        return;
    }
    bool sbr = false;
    uint32_t index = 0;
    uint32_t frequency = 0;
    if (!bits.flag(sbr) || (sbr && !readFrequency(bits, index, frequency))) {
        return;
    }
    config.hasSbr = sbr;
    config.extensionSamplingFrequency = sbr ? frequency : 0;
    bool ps = false;
    if (bits.remaining() >= 12 && bits.read(11, sync) && sync == kPsSyncExtension &&
        bits.flag(ps)) {
        config.hasPs = ps;
    }
}

}  // namespace

uint32_t channelsOfConfiguration(uint32_t channelConfiguration) {
    static const uint8_t kChannels[16] = {0, 1, 2, 3, 4, 5, 6, 8, 0, 0, 0, 7, 8, 24, 8, 0};
    return channelConfiguration < 16 ? kChannels[channelConfiguration] : 0;
}

bool parseAudioSpecificConfig(const uint8_t* data, size_t size, AudioSpecificConfig& out) {
    if (data == nullptr || size == 0) {
        return false;
    }
    BitReader bits(data, size);
    AudioSpecificConfig config;
    if (!readObjectType(bits, config.audioObjectType) ||
        !readFrequency(bits, config.samplingFrequencyIndex, config.samplingFrequency) ||
        !bits.read(4, config.channelConfiguration)) {
        return false;
    }
    config.baseObjectType = config.audioObjectType;
    // Explicit SBR (5) or PS (29) signalling: the output rate, then the core's type.
    const bool explicitSbr =
        config.audioObjectType == kSbrType || config.audioObjectType == kPsType;
    if (explicitSbr) {
        config.hasSbr = true;
        config.hasPs = config.audioObjectType == kPsType;
        uint32_t index = 0;
        if (!readFrequency(bits, index, config.extensionSamplingFrequency) ||
            !readObjectType(bits, config.baseObjectType)) {
            return false;
        }
    }
    config.channelCount = channelsOfConfiguration(config.channelConfiguration);
    // What follows the first fields is read where it is there: a configuration cut short
    // after them still describes the stream.
    if (isGeneralAudio(config.baseObjectType) && readGeneralAudioConfig(bits, config) &&
        !explicitSbr && config.baseObjectType <= 7) {
        readSyncExtensions(bits, config);
    }
    if (config.hasPs && config.channelCount == 1) {
        config.channelCount = 2;  // parametric stereo makes two channels of one
    }
    out = config;
    return true;
}

}  // namespace codec
