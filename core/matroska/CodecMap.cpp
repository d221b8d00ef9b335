#include "core/matroska/CodecMap.h"

#include <cmath>
#include <cstring>

namespace matroska {

namespace {

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

struct IdCodec {
    const char* id;
    bool prefix;  // the ID and any "/..." after it
    codec::Codec codec;
};

constexpr IdCodec kCodecs[] = {
    {"V_MPEG4/ISO/AVC", false, codec::Codec::H264},
    {"V_MPEGH/ISO/HEVC", false, codec::Codec::HEVC},
    {"V_AV1", false, codec::Codec::AV1},
    {"V_VP9", false, codec::Codec::VP9},
    {"V_VP8", false, codec::Codec::VP8},
    {"V_MPEG4/ISO/SP", false, codec::Codec::MPEG4Visual},
    {"V_MPEG4/ISO/ASP", false, codec::Codec::MPEG4Visual},
    {"V_MPEG4/ISO/AP", false, codec::Codec::MPEG4Visual},
    {"A_AAC", true, codec::Codec::AAC},
    {"A_AC3", true, codec::Codec::AC3},  // A_AC3/BSID9, A_AC3/BSID10
    {"A_EAC3", false, codec::Codec::EAC3},
    {"A_MPEG/L3", false, codec::Codec::MP3},
    {"A_MPEG/L2", false, codec::Codec::MP2},
    {"A_OPUS", false, codec::Codec::Opus},
    {"A_VORBIS", false, codec::Codec::Vorbis},
    {"A_FLAC", false, codec::Codec::FLAC},
    {"A_ALAC", false, codec::Codec::ALAC},
    {"A_PCM", true, codec::Codec::PCM},  // INT/LIT, INT/BIG, FLOAT/IEEE
    {"A_DTS", true, codec::Codec::DTS},  // A_DTS/EXPRESS, A_DTS/LOSSLESS
    {"A_TRUEHD", false, codec::Codec::TrueHD},
    {"S_TEXT/UTF8", false, codec::Codec::SubRip},
    {"S_TEXT/ASS", false, codec::Codec::ASS},
    {"S_TEXT/SSA", false, codec::Codec::ASS},
    {"S_ASS", false, codec::Codec::ASS},
    {"S_SSA", false, codec::Codec::ASS},
    {"S_TEXT/WEBVTT", false, codec::Codec::WebVTT},
    {"D_WEBVTT", true, codec::Codec::WebVTT},  // WebM's D_WEBVTT/SUBTITLES, /CAPTIONS, ...
    {"S_HDMV/PGS", false, codec::Codec::PGS},
    {"S_VOBSUB", false, codec::Codec::VobSub},
};

// Most-significant-bit-first bits into bytes.
class Bits {
public:
    void put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (mBits % 8 == 0) {
                mBytes.push_back(0);
            }
            if ((value >> i) & 1) {
                mBytes.back() = static_cast<uint8_t>(mBytes.back() | (0x80 >> (mBits % 8)));
            }
            ++mBits;
        }
    }
    std::vector<uint8_t>& bytes() { return mBytes; }

private:
    std::vector<uint8_t> mBytes;
    size_t mBits = 0;
};

// samplingFrequencyIndex, then the 24-bit frequency itself for a rate the table lacks.
void putFrequency(Bits& bits, double rate) {
    static constexpr uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                          22050, 16000, 12000, 11025, 8000,  7350};
    const auto hz = static_cast<uint32_t>(std::lround(rate));
    for (uint32_t index = 0; index < sizeof(kRates) / sizeof(kRates[0]); ++index) {
        if (kRates[index] == hz) {
            bits.put(index, 4);
            return;
        }
    }
    bits.put(0xF, 4);
    bits.put(hz, 24);
}

}  // namespace

codec::Codec codecFromId(const std::string& codecId) {
    for (const IdCodec& entry : kCodecs) {
        if (codecId == entry.id ||
            (entry.prefix && startsWith(codecId, entry.id) &&
             codecId.size() > std::strlen(entry.id) && codecId[std::strlen(entry.id)] == '/')) {
            return entry.codec;
        }
    }
    return codec::Codec::Unknown;
}

bool aacConfigFor(const std::string& codecId, double sampleRate, double outputRate,
                  uint32_t channels, std::vector<uint8_t>& out) {
    // The profile is the ID's last part: A_AAC/MPEG{2,4}/{MAIN,LC,SSR,LTP}[/SBR].
    uint32_t objectType = 0;
    std::string profile = codecId == "A_AAC" ? "A_AAC/MPEG4/LC" : codecId;
    const bool sbr = profile.size() > 4 && profile.compare(profile.size() - 4, 4, "/SBR") == 0;
    if (sbr) {
        profile.resize(profile.size() - 4);
    }
    const bool mpeg4 = startsWith(profile, "A_AAC/MPEG4/");
    if (mpeg4 || startsWith(profile, "A_AAC/MPEG2/")) {
        const std::string name = profile.substr(12);
        objectType = name == "MAIN" ? 1 : name == "LC" ? 2 : name == "SSR" ? 3 : 0;
        if (name == "LTP" && mpeg4) {
            objectType = 4;
        }
    }
    if (objectType == 0 || (sbr && objectType != 2) || !(sampleRate >= 1) ||
        !(sampleRate < 16777216)) {
        return false;
    }
    // channelConfiguration: 1 to 6 channels as themselves, 8 channels (7.1) as 7.
    if (channels == 0 || channels == 7 || channels > 8) {
        return false;
    }
    const uint32_t channelConfiguration = channels == 8 ? 7 : channels;
    //   audioObjectType            5  (5 = SBR, with the core's type after the extension rate)
    //   samplingFrequencyIndex     4  (0xF: samplingFrequency 24)
    //   channelConfiguration       4
    //   [extensionSamplingFrequencyIndex 4 (0xF: 24), audioObjectType 5]  SBR only
    //   GASpecificConfig: frameLengthFlag 1, dependsOnCoreCoder 1, extensionFlag 1 (all 0)
    Bits bits;
    bits.put(sbr ? 5 : objectType, 5);
    putFrequency(bits, sampleRate);
    bits.put(channelConfiguration, 4);
    if (sbr) {
        const double extension =
            outputRate >= 1 && outputRate < 16777216 ? outputRate : sampleRate * 2;
        putFrequency(bits, extension);
        bits.put(objectType, 5);
    }
    bits.put(0, 3);
    out = std::move(bits.bytes());
    return true;
}

}  // namespace matroska
