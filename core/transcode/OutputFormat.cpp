// outputFor and canConvert: what a track becomes, decided from its format alone.

#include <algorithm>
#include <iterator>

#include "core/transcode/SourceCodec.h"
#include "core/transcode/Transcode.h"

namespace transcode {

namespace {

// The sampling frequencies of ISO/IEC 14496-3 Table 1.18 by index (0 to 12) that browsers
// play in AAC-LC, up to 48 kHz; the higher ones and 7350 Hz are left out.
constexpr uint32_t kAacRates[] = {0,     0,     0,     48000, 44100, 32000,
                                  24000, 22050, 16000, 12000, 11025, 8000};

uint32_t outputRate(uint32_t sourceRate) {
    if (std::find(std::begin(kAacRates), std::end(kAacRates), sourceRate) != std::end(kAacRates) &&
        sourceRate != 0) {
        return sourceRate;
    }
    return sourceRate % 44100 == 0 ? 44100 : 48000;
}

uint32_t frequencyIndex(uint32_t rate) {
    return static_cast<uint32_t>(std::find(std::begin(kAacRates), std::end(kAacRates), rate) -
                                 std::begin(kAacRates));
}

uint32_t bitRateFor(uint32_t rate, uint32_t channels) {
    if (channels == 6) {
        return rate >= 32000 ? 384000 : 192000;
    }
    const uint32_t perChannel = rate >= 32000 ? 64000 : rate >= 16000 ? 32000 : 16000;
    return perChannel * channels;
}

}  // namespace

OutputFormat outputFor(const SourceFormat& format) {
    OutputFormat output;
    output.sampleRate = outputRate(format.sampleRate);
    output.channels = format.channels == 1 ? 1 : format.channels >= 6 ? 6 : 2;
    output.bitRate = bitRateFor(output.sampleRate, output.channels);
    output.maxBitRate = 6144 * output.channels * output.sampleRate / 1024;
    // AudioSpecificConfig (ISO/IEC 14496-3 1.6.2.1) as the encoder writes it, 33 bits:
    //   audioObjectType          5  2 (AAC LC)
    //   samplingFrequencyIndex   4
    //   channelConfiguration     4  1, 2 or 6
    //   GASpecificConfig         3  frameLengthFlag, dependsOnCoreCoder, extensionFlag: 0
    //   syncExtensionType       11  0x2B7
    //   extensionAudioObjectType 5  5 (SBR)
    //   sbrPresentFlag           1  0: there is no SBR (so no decoder guesses it)
    const uint32_t index = frequencyIndex(output.sampleRate);
    output.audioSpecificConfig = {static_cast<uint8_t>(2 << 3 | index >> 1),
                                  static_cast<uint8_t>((index & 1) << 7 | output.channels << 3),
                                  0x56, 0xE5, 0x00};
    return output;
}

bool canConvert(const SourceFormat& format) {
    constexpr uint32_t kMaxRate = 768000;
    constexpr uint32_t kMaxChannels = 64;
    const bool pcm = format.codec == codec::Codec::PCM;
    return decoderFor(format) != AV_CODEC_ID_NONE && format.timeScale >= 1 &&
           format.sampleRate >= 1000 && format.sampleRate <= kMaxRate &&
           format.channels <= kMaxChannels && (format.channels >= 1 || !pcm);
}

}  // namespace transcode
