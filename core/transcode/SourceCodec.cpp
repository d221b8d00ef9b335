#include "core/transcode/SourceCodec.h"

#include <cstring>

namespace transcode {

namespace {

AVCodecID pcmDecoderFor(const SourceFormat& format) {
    const bool big = format.bigEndian;
    if (format.floatingPoint) {
        switch (format.bitsPerSample) {
            case 32:
                return big ? AV_CODEC_ID_PCM_F32BE : AV_CODEC_ID_PCM_F32LE;
            case 64:
                return big ? AV_CODEC_ID_PCM_F64BE : AV_CODEC_ID_PCM_F64LE;
            default:
                return AV_CODEC_ID_NONE;
        }
    }
    switch (format.bitsPerSample) {
        case 8:
            return format.signedSamples ? AV_CODEC_ID_PCM_S8 : AV_CODEC_ID_PCM_U8;
        case 16:
            return big ? AV_CODEC_ID_PCM_S16BE : AV_CODEC_ID_PCM_S16LE;
        case 24:
            return big ? AV_CODEC_ID_PCM_S24BE : AV_CODEC_ID_PCM_S24LE;
        case 32:
            return big ? AV_CODEC_ID_PCM_S32BE : AV_CODEC_ID_PCM_S32LE;
        default:
            return AV_CODEC_ID_NONE;
    }
}

uint32_t readBigEndian32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

constexpr size_t kAlacConfigSize = 24;  // ALACSpecificConfig
constexpr size_t kAlacBoxHeader = 12;   // size, 'alac', version and flags

// Where the ALACSpecificConfig starts in what a container gives: after the box header when
// the bytes are an 'alac' box, else at once.
size_t alacConfigOffset(const std::vector<uint8_t>& config) {
    const bool boxed = config.size() >= kAlacBoxHeader && std::memcmp(&config[4], "alac", 4) == 0;
    return boxed ? kAlacBoxHeader : 0;
}

// The first six bytes of a sync frame (ATSC A/52 5.3.1, 5.3.2 and E.1.2.1, E.1.2.2):
//   AC-3   syncword 16 (0x0B77), crc1 16, fscod 2, frmsizecod 6, bsid 5 (at most 10), ...
//   E-AC-3 syncword 16, strmtyp 2, substreamid 3, frmsiz 11, fscod 2, numblkscod 2 (fscod2
//          when fscod is 3: six blocks), acmod 3, lfeon 1, bsid 5 (11 to 16), ...
constexpr size_t kSyncHeader = 6;

bool isEac3(const uint8_t* data) {
    return (data[5] >> 3) > 10;
}

}  // namespace

size_t syncFrameSize(const uint8_t* data, size_t size) {
    if (size < kSyncHeader || data[0] != 0x0B || data[1] != 0x77 || (data[5] >> 3) > 16) {
        return 0;
    }
    if (isEac3(data)) {
        const bool reserved = (data[2] >> 6) == 3 || (data[4] >> 4) == 0xF;
        return reserved ? 0 : ((size_t(data[2] & 7) << 8 | data[3]) + 1) * 2;
    }
    // Table 5.18 as 16-bit words: twice the kbit/s at 48 kHz, three times at 32 kHz, and
    // 96000 / 44100 times (rounded down, one more for odd codes) at 44.1 kHz.
    static const uint32_t kKbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                       192, 224, 256, 320, 384, 448, 512, 576, 640};
    static const uint32_t kRates[3] = {48000, 44100, 32000};
    const uint32_t fscod = data[4] >> 6, code = data[4] & 0x3F;
    if (fscod == 3 || code >= 38) {
        return 0;
    }
    const uint32_t words = kKbps[code / 2] * 96000 / kRates[fscod] + (fscod == 1 ? code & 1 : 0);
    return size_t(words) * 2;
}

uint32_t syncFrameSamples(const uint8_t* data) {
    if (!isEac3(data)) {
        return 1536;
    }
    static const uint32_t kBlocks[4] = {1, 2, 3, 6};
    return 256 * ((data[4] >> 6) == 3 ? 6 : kBlocks[(data[4] >> 4) & 3]);
}

bool checkPacket(const SourceFormat& format, const std::vector<uint8_t>& packet, std::string& why) {
    if (format.codec != codec::Codec::AC3 && format.codec != codec::Codec::EAC3) {
        return true;
    }
    for (size_t at = 0; at < packet.size();) {
        const size_t size = syncFrameSize(&packet[at], packet.size() - at);
        if (size == 0) {
            why = "no sync frame header at byte " + std::to_string(at);
            return false;
        }
        if (size > packet.size() - at) {
            why = "its sync frame at byte " + std::to_string(at) + " needs " +
                  std::to_string(size) + " bytes, " + std::to_string(packet.size() - at) +
                  " are left";
            return false;
        }
        at += size;
    }
    if (packet.empty()) {
        why = "it is empty";
        return false;
    }
    return true;
}

AVCodecID decoderFor(const SourceFormat& format) {
    switch (format.codec) {
        case codec::Codec::AC3:
            return AV_CODEC_ID_AC3;
        // The E-AC-3 decoder also takes AC-3 frames, which some files label E-AC-3.
        case codec::Codec::EAC3:
            return AV_CODEC_ID_EAC3;
        case codec::Codec::ALAC:
            return AV_CODEC_ID_ALAC;
        case codec::Codec::PCM:
            return pcmDecoderFor(format);
        default:
            return AV_CODEC_ID_NONE;
    }
}

bool alacExtradata(const std::vector<uint8_t>& config, std::vector<uint8_t>& out) {
    const size_t offset = alacConfigOffset(config);
    if (config.size() < offset + kAlacConfigSize) {
        return false;
    }
    out = {0, 0, 0, uint8_t(kAlacBoxHeader + kAlacConfigSize), 'a', 'l', 'a', 'c', 0, 0, 0, 0};
    out.insert(out.end(), config.begin() + offset, config.begin() + offset + kAlacConfigSize);
    return true;
}

uint32_t packetSamples(const SourceFormat& format, const std::vector<uint8_t>& firstPacket) {
    switch (format.codec) {
        case codec::Codec::AC3:
            return 1536;
        case codec::Codec::EAC3:
            return syncFrameSize(firstPacket.data(), firstPacket.size()) != 0
                       ? syncFrameSamples(firstPacket.data())
                       : 1;
        case codec::Codec::ALAC: {
            const size_t offset = alacConfigOffset(format.extradata);
            if (format.extradata.size() < offset + kAlacConfigSize) {
                return 1;
            }
            const uint32_t frameLength = readBigEndian32(&format.extradata[offset]);
            return frameLength >= 1 && frameLength <= 65536 ? frameLength : 1;
        }
        default:
            return 1;
    }
}

int64_t decoderPrimingSamples(const SourceFormat& format) {
    switch (format.codec) {
        case codec::Codec::AC3:
        case codec::Codec::EAC3:
            return 256;
        default:
            return 0;
    }
}

}  // namespace transcode
