#include "core/codec/CodecString.h"

#include <cstdio>
#include <utility>

#include "core/codec/AudioSpecificConfig.h"

namespace codec {
namespace {

constexpr uint32_t fourCC(const char (&code)[5]) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(code[3]));
}

std::string format(const char* pattern, unsigned a, unsigned b = 0, unsigned c = 0,
                   unsigned d = 0) {
    char text[48];
    const int length = std::snprintf(text, sizeof(text), pattern, a, b, c, d);
    return std::string(text, length > 0 ? static_cast<size_t>(length) : 0);
}

uint32_t reverseBits(uint32_t value) {
    uint32_t result = 0;
    for (int i = 0; i < 32; ++i, value >>= 1) {
        result = (result << 1) | (value & 1U);
    }
    return result;
}

std::string fourCCText(uint32_t code) {
    return std::string{static_cast<char>(code >> 24), static_cast<char>(code >> 16),
                       static_cast<char>(code >> 8), static_cast<char>(code)};
}

// The codecs whose string says nothing of their configuration.
const std::pair<Codec, const char*> kFixedStrings[] = {
    {Codec::VP8, "vp08"},    {Codec::MP3, "mp4a.40.34"},
    {Codec::AC3, "ac-3"},    {Codec::EAC3, "ec-3"},
    {Codec::Opus, "opus"},   {Codec::FLAC, "fLaC"},
    {Codec::ALAC, "alac"},   {Codec::TrueHD, "mlpa"},
    {Codec::WebVTT, "wvtt"}, {Codec::TTML, "stpp.ttml.im1t"},
};

}  // namespace

bool avcCodecString(const uint8_t* avcC, size_t size, bool avc3, std::string& out) {
    // configurationVersion, AVCProfileIndication, profile_compatibility, AVCLevelIndication
    if (avcC == nullptr || size < 4 || avcC[0] != 1) {
        return false;
    }
    out = format(avc3 ? "avc3.%02X%02X%02X" : "avc1.%02X%02X%02X", avcC[1], avcC[2], avcC[3]);
    return true;
}

bool hevcCodecString(const uint8_t* hvcC, size_t size, bool hev1, std::string& out) {
    // configurationVersion(8), general_profile_space(2) general_tier_flag(1)
    // general_profile_idc(5), general_profile_compatibility_flags(32),
    // general_constraint_indicator_flags(48), general_level_idc(8)
    if (hvcC == nullptr || size < 13 || hvcC[0] != 1) {
        return false;
    }
    const unsigned space = hvcC[1] >> 6;
    const bool highTier = (hvcC[1] & 0x20) != 0;
    const unsigned profile = hvcC[1] & 0x1F;
    const uint32_t compatibility =
        (uint32_t{hvcC[2]} << 24) | (uint32_t{hvcC[3]} << 16) | (uint32_t{hvcC[4]} << 8) | hvcC[5];
    std::string text = hev1 ? "hev1." : "hvc1.";
    if (space != 0) {
        text += static_cast<char>('A' + space - 1);
    }
    text += format("%u.%X.", profile, reverseBits(compatibility));
    text += format(highTier ? "H%u" : "L%u", hvcC[12]);
    size_t last = 6;  // one past the last non-zero constraint byte
    for (size_t i = 6; i < 12; ++i) {
        if (hvcC[i] != 0) {
            last = i + 1;
        }
    }
    for (size_t i = 6; i < last; ++i) {
        text += format(".%X", hvcC[i]);
    }
    out = std::move(text);
    return true;
}

bool av1CodecString(const uint8_t* av1C, size_t size, const ColourDescription* colour,
                    std::string& out) {
    // marker(1) version(7) | seq_profile(3) seq_level_idx_0(5) | seq_tier_0(1)
    // high_bitdepth(1) twelve_bit(1) monochrome(1) chroma_subsampling_x(1)
    // chroma_subsampling_y(1) chroma_sample_position(2) | ...
    if (av1C == nullptr || size < 4 || av1C[0] != 0x81) {
        return false;
    }
    const unsigned profile = av1C[1] >> 5;
    const unsigned level = av1C[1] & 0x1F;
    const uint8_t flags = av1C[2];
    const bool highTier = (flags & 0x80) != 0;
    const bool highBitDepth = (flags & 0x40) != 0;
    const bool twelveBit = (flags & 0x20) != 0;
    const unsigned depth = highBitDepth ? (profile == 2 && twelveBit ? 12 : 10) : 8;
    std::string text =
        format(highTier ? "av01.%u.%02uH.%02u" : "av01.%u.%02uM.%02u", profile, level, depth);
    if (colour != nullptr) {
        const unsigned monochrome = (flags >> 4) & 1U;
        const unsigned x = (flags >> 3) & 1U;
        const unsigned y = (flags >> 2) & 1U;
        const unsigned position = x != 0 && y != 0 ? flags & 3U : 0;
        text += format(".%u.%u%u%u", monochrome, x, y, position);
        text += format(".%02u.%02u.%02u.%u", colour->primaries, colour->transfer, colour->matrix,
                       colour->fullRange ? 1 : 0);
    }
    out = std::move(text);
    return true;
}

bool vp9CodecString(const uint8_t* vpcC, size_t size, std::string& out) {
    // profile(8) level(8) bitDepth(4) chromaSubsampling(3) videoFullRangeFlag(1)
    // colourPrimaries(8) transferCharacteristics(8) matrixCoefficients(8) ...
    if (vpcC == nullptr || size < 6) {
        return false;
    }
    const unsigned depth = vpcC[2] >> 4;
    const unsigned chroma = (vpcC[2] >> 1) & 7U;
    const unsigned fullRange = vpcC[2] & 1U;
    std::string text = format("vp09.%02u.%02u.%02u", vpcC[0], vpcC[1], depth);
    auto usual = [](unsigned value) { return value == 1 || value == 2; };
    if (chroma != 1 || fullRange != 0 || !usual(vpcC[3]) || !usual(vpcC[4]) || !usual(vpcC[5])) {
        text += format(".%02u.%02u.%02u.%02u", chroma, vpcC[3], vpcC[4], vpcC[5]);
        text += format(".%02u", fullRange);
    }
    out = std::move(text);
    return true;
}

bool aacCodecString(const uint8_t* asc, size_t size, std::string& out) {
    AudioSpecificConfig config;
    if (!parseAudioSpecificConfig(asc, size, config)) {
        return false;
    }
    const unsigned type = config.hasPs ? 29 : config.hasSbr ? 5 : config.audioObjectType;
    out = format("mp4a.40.%u", type);
    return true;
}

bool codecString(Codec codec, uint32_t sampleEntryType, const uint8_t* config, size_t size,
                 const ColourDescription* colour, std::string& out) {
    switch (codec) {
        case Codec::H264:
            return avcCodecString(config, size, sampleEntryType == fourCC("avc3"), out);
        case Codec::HEVC:
            return hevcCodecString(config, size, sampleEntryType == fourCC("hev1"), out);
        case Codec::AV1:
            return av1CodecString(config, size, colour, out);
        case Codec::VP9:
            return vp9CodecString(config, size, out);
        case Codec::AAC:
            return aacCodecString(config, size, out);
        case Codec::DTS:
            out = sampleEntryType != 0 ? fourCCText(sampleEntryType) : "dtsc";
            return true;
        default:
            break;
    }
    for (const auto& [fixed, text] : kFixedStrings) {
        if (fixed == codec) {
            out = text;
            return true;
        }
    }
    return false;
}

}  // namespace codec
