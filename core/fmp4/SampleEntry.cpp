#include "core/fmp4/SampleEntry.h"

#include <cstring>

#include "core/fmp4/BoxCheck.h"
#include "core/fmp4/BoxWriter.h"

namespace fmp4 {

namespace {

// Reads big-endian values out of a payload whose size the caller has checked.
uint32_t readBig(const uint8_t* data, unsigned count) {
    uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
        value = (value << 8) | data[i];
    }
    return value;
}
uint32_t readLittle(const uint8_t* data, unsigned count) {
    uint32_t value = 0;
    for (unsigned i = count; i > 0; --i) {
        value = (value << 8) | data[i - 1];
    }
    return value;
}

// Undoes a half-written entry: out keeps what it held before the call.
Fmp4Result finish(std::vector<uint8_t>& out, size_t start, const BoxWriter& writer,
                  Fmp4Result result) {
    if (result == Fmp4Result::Ok && writer.overflowed()) {
        result = Fmp4Result::TooLarge;
    }
    if (result != Fmp4Result::Ok) {
        out.resize(start);
    }
    return result;
}

// The 16.16 samplerate field of an AudioSampleEntry: the rate itself below 65536 Hz, else the
// rate halved until it fits, when it halves exactly (96000 and 192000 -> 48000, 88200 ->
// 44100), else 65535: the "greatest expressible regular division" of the FLAC mapping.
uint32_t sampleRateField(uint32_t rate) {
    constexpr uint32_t kLargest = 65535;
    uint32_t field = rate;
    while (field > kLargest && field % 2 == 0) {
        field /= 2;
    }
    return (field <= kLargest ? field : kLargest) << 16;
}

// SampleEntry (ISO/IEC 14496-12 8.5.2.2) then AudioSampleEntry (12.2.3.2), version 0:
//   reserved(8)[6] = 0, data_reference_index(16) = 1,
//   reserved(32)[2] = 0, channelcount(16), samplesize(16), pre_defined(16) = 0,
//   reserved(16) = 0, samplerate(32) 16.16
size_t beginAudioEntry(BoxWriter& writer, uint32_t type, uint16_t channels, uint16_t sampleSize,
                       uint32_t rateField) {
    const size_t start = writer.begin(type);
    writer.zeros(6);
    writer.u16(1);
    writer.zeros(8);
    writer.u16(channels);
    writer.u16(sampleSize);
    writer.u16(0);
    writer.u16(0);
    writer.u32(rateField);
    return start;
}

bool validAudioEntry(const AudioEntry& entry) {
    return entry.channelCount > 0 && entry.sampleRate > 0 && entry.sampleSize > 0 &&
           boxesAreWhole(entry.extraBoxes);
}

// A whole audio entry whose only configuration is one box around a payload given as is.
Fmp4Result writePlainConfigEntry(uint32_t type, const AudioEntry& entry, uint32_t configType,
                                 ByteView payload, std::vector<uint8_t>& out) {
    const size_t before = out.size();
    BoxWriter writer(out);
    const size_t box = beginAudioEntry(writer, type, entry.channelCount, entry.sampleSize,
                                       sampleRateField(entry.sampleRate));
    const size_t config = writer.begin(configType);
    writer.bytes(payload.data, payload.size);
    writer.end(config);
    writer.bytes(entry.extraBoxes.data, entry.extraBoxes.size);
    writer.end(box);
    return finish(out, before, writer, Fmp4Result::Ok);
}

// The expandable size of an ISO/IEC 14496-1 descriptor (8.3.3): 7 bits a byte, most
// significant first, the top bit set on every byte but the last; at most 4 bytes.
constexpr uint32_t kLargestDescriptor = (1u << 28) - 1;
unsigned descriptorSizeBytes(uint32_t size) {
    unsigned count = 1;
    while (size >= (1u << (7 * count)) && count < 4) {
        ++count;
    }
    return count;
}
void writeDescriptorHeader(BoxWriter& writer, uint8_t tag, uint32_t size) {
    writer.u8(tag);
    for (unsigned i = descriptorSizeBytes(size); i > 0; --i) {
        const uint32_t part = (size >> (7 * (i - 1))) & 0x7F;
        writer.u8(i > 1 ? (part | 0x80) : part);
    }
}
uint32_t descriptorTotal(uint32_t payload) {
    return 1 + descriptorSizeBytes(payload) + payload;
}

// esds (ISO/IEC 14496-14 3.1.2): a full box around one ES_Descriptor (14496-1 7.2.6.5):
//   tag 0x03, size, ES_ID(16) = 0 (as stored in a file), streamDependenceFlag(1) URL_Flag(1)
//   OCRstreamFlag(1) streamPriority(5) = 0,
//   DecoderConfigDescriptor: tag 0x04, size, objectTypeIndication(8), streamType(6) = 5
//     (audio), upStream(1) = 0, reserved(1) = 1, bufferSizeDB(24), maxBitrate(32),
//     avgBitrate(32), [DecoderSpecificInfo: tag 0x05, size, the bytes]
//   SLConfigDescriptor: tag 0x06, size 1, predefined(8) = 2 (reserved for MP4 files)
Fmp4Result writeEsds(BoxWriter& writer, const EsdsConfig& config) {
    constexpr uint8_t kEsTag = 0x03, kDecoderConfigTag = 0x04, kSpecificInfoTag = 0x05,
                      kSlConfigTag = 0x06;
    constexpr uint32_t kLargestBuffer = (1u << 24) - 1;
    if (config.bufferSizeDB > kLargestBuffer ||
        config.decoderSpecificInfo.size > kLargestDescriptor - 64) {
        return Fmp4Result::TooLarge;
    }
    const uint32_t info = static_cast<uint32_t>(config.decoderSpecificInfo.size);
    const uint32_t decoderConfig = 13 + (info > 0 ? descriptorTotal(info) : 0);
    const uint32_t es = 3 + descriptorTotal(decoderConfig) + descriptorTotal(1);
    const size_t box = writer.beginFull(fourCC("esds"), 0, 0);
    writeDescriptorHeader(writer, kEsTag, es);
    writer.u16(0);
    writer.u8(0);
    writeDescriptorHeader(writer, kDecoderConfigTag, decoderConfig);
    writer.u8(config.objectTypeIndication);
    writer.u8((5 << 2) | 1);
    writer.u24(config.bufferSizeDB);
    writer.u32(config.maxBitrate);
    writer.u32(config.avgBitrate);
    if (info > 0) {
        writeDescriptorHeader(writer, kSpecificInfoTag, info);
        writer.bytes(config.decoderSpecificInfo.data, info);
    }
    writeDescriptorHeader(writer, kSlConfigTag, 1);
    writer.u8(2);
    writer.end(box);
    return Fmp4Result::Ok;
}

// The minimal shape of each decoder configuration record, so that a payload of another
// kind (a whole box, a Matroska VP9 CodecPrivate) is refused rather than written.
bool plausibleVideoConfig(VideoCoding coding, ByteView config) {
    const uint8_t* data = config.data;
    switch (coding) {
        case VideoCoding::Avc1:
        case VideoCoding::Avc3:
            // configurationVersion(8) = 1, profile, compatibility, level, lengthSizeMinusOne,
            // numOfSequenceParameterSets, ...
            return config.size >= 7 && data[0] == 1;
        case VideoCoding::Hvc1:
        case VideoCoding::Hev1:
            // configurationVersion(8) = 1 and 22 more bytes before the arrays.
            return config.size >= 23 && data[0] == 1;
        case VideoCoding::Av01:
            // marker(1) = 1, version(7) = 1, then 3 bytes of fields, then configOBUs.
            return config.size >= 4 && data[0] == 0x81;
        case VideoCoding::Vp09:
            // profile, level, bitDepth(4) chromaSubsampling(3) videoFullRangeFlag(1),
            // colourPrimaries, transferCharacteristics, matrixCoefficients,
            // codecIntializationDataSize(16), its bytes.
            return config.size >= 8 && config.size == 8 + readBig(data + 6, 2);
    }
    return false;
}

}  // namespace

Fmp4Result writeVideoSampleEntry(const VideoEntry& entry, std::vector<uint8_t>& out) {
    constexpr uint32_t kLargestSide = 65535;
    if (entry.width == 0 || entry.height == 0 || entry.width > kLargestSide ||
        entry.height > kLargestSide || entry.decoderConfig.data == nullptr ||
        !plausibleVideoConfig(entry.coding, entry.decoderConfig) ||
        !boxesAreWhole(entry.extraBoxes)) {
        return Fmp4Result::InvalidArgument;
    }
    const size_t before = out.size();
    BoxWriter writer(out);
    // VisualSampleEntry (ISO/IEC 14496-12 12.1.3.2), after the SampleEntry fields:
    //   pre_defined(16) = 0, reserved(16) = 0, pre_defined(32)[3] = 0, width(16), height(16),
    //   horizresolution(32) = vertresolution(32) = 0x00480000 (72 dpi), reserved(32) = 0,
    //   frame_count(16) = 1, compressorname(8)[32] (empty), depth(16) = 0x0018,
    //   pre_defined(16) = -1
    const size_t box = writer.begin(static_cast<uint32_t>(entry.coding));
    writer.zeros(6);
    writer.u16(1);
    writer.zeros(16);
    writer.u16(entry.width);
    writer.u16(entry.height);
    writer.u32(0x00480000);
    writer.u32(0x00480000);
    writer.u32(0);
    writer.u16(1);
    writer.zeros(32);
    writer.u16(0x0018);
    writer.i16(-1);
    size_t config = 0;
    switch (entry.coding) {
        case VideoCoding::Avc1:
        case VideoCoding::Avc3:
            config = writer.begin(fourCC("avcC"));  // ISO/IEC 14496-15 5.4.2.1
            break;
        case VideoCoding::Hvc1:
        case VideoCoding::Hev1:
            config = writer.begin(fourCC("hvcC"));  // ISO/IEC 14496-15 8.4.1.1
            break;
        case VideoCoding::Av01:
            config = writer.begin(fourCC("av1C"));  // AV1 in ISOBMFF 2.3
            break;
        case VideoCoding::Vp09:
            config = writer.beginFull(fourCC("vpcC"), 1, 0);  // VP codecs in ISOBMFF 2.2
            break;
    }
    writer.bytes(entry.decoderConfig.data, entry.decoderConfig.size);
    writer.end(config);
    writer.bytes(entry.extraBoxes.data, entry.extraBoxes.size);
    writer.end(box);
    return finish(out, before, writer, Fmp4Result::Ok);
}

Fmp4Result writeMp4aSampleEntry(const AudioEntry& entry, const EsdsConfig& config,
                                std::vector<uint8_t>& out) {
    if (!validAudioEntry(entry) ||
        (config.decoderSpecificInfo.size > 0 && config.decoderSpecificInfo.data == nullptr)) {
        return Fmp4Result::InvalidArgument;
    }
    const size_t before = out.size();
    BoxWriter writer(out);
    const size_t box = beginAudioEntry(writer, fourCC("mp4a"), entry.channelCount, entry.sampleSize,
                                       sampleRateField(entry.sampleRate));
    const Fmp4Result result = writeEsds(writer, config);
    writer.bytes(entry.extraBoxes.data, entry.extraBoxes.size);
    writer.end(box);
    return finish(out, before, writer, result);
}

Fmp4Result writeAc3SampleEntry(const AudioEntry& entry, ByteView dac3, std::vector<uint8_t>& out) {
    // fscod(2) bsid(5) bsmod(3) acmod(3) lfeon(1) bit_rate_code(5) reserved(5)
    constexpr size_t kDac3Size = 3;
    if (!validAudioEntry(entry) || dac3.data == nullptr || dac3.size != kDac3Size) {
        return Fmp4Result::InvalidArgument;
    }
    return writePlainConfigEntry(fourCC("ac-3"), entry, fourCC("dac3"), dac3, out);
}

Fmp4Result writeEac3SampleEntry(const AudioEntry& entry, ByteView dec3, std::vector<uint8_t>& out) {
    // data_rate(13) num_ind_sub(3), then per independent substream 3 or 4 bytes.
    constexpr size_t kSmallestDec3 = 5;
    if (!validAudioEntry(entry) || dec3.data == nullptr || dec3.size < kSmallestDec3) {
        return Fmp4Result::InvalidArgument;
    }
    return writePlainConfigEntry(fourCC("ec-3"), entry, fourCC("dec3"), dec3, out);
}

Fmp4Result writeOpusSampleEntry(ByteView opusHead, std::vector<uint8_t>& out) {
    // OpusHead (RFC 7845 5.1, little-endian):        dOps (Opus in ISOBMFF 4.3.2, big-endian):
    //   "OpusHead"(64)                                Version(8) = 0
    //   version(8), major version 0                   OutputChannelCount(8)
    //   channel count(8)                              PreSkip(16)
    //   pre-skip(16)                                  InputSampleRate(32)
    //   input sample rate(32)                         OutputGain(16, signed)
    //   output gain(16, signed)                       ChannelMappingFamily(8)
    //   channel mapping family(8)                     [StreamCount(8), CoupledCount(8),
    //   [stream count(8), coupled count(8),            ChannelMapping(8)[OutputChannelCount]]
    //    channel mapping(8)[channel count]]
    constexpr size_t kHeadSize = 19;
    const uint8_t* head = opusHead.data;
    if (head == nullptr || opusHead.size < kHeadSize || std::memcmp(head, "OpusHead", 8) != 0 ||
        (head[8] >> 4) != 0) {
        return Fmp4Result::InvalidArgument;
    }
    const uint8_t channels = head[9];
    const uint8_t family = head[18];
    size_t mappingSize = 0;
    if (family == 0) {
        if (channels < 1 || channels > 2) {
            return Fmp4Result::InvalidArgument;
        }
    } else {
        mappingSize = 2 + size_t{channels};
        if (channels < 1 || opusHead.size < kHeadSize + mappingSize) {
            return Fmp4Result::InvalidArgument;
        }
        const uint8_t streams = head[19];
        const uint8_t coupled = head[20];
        if (streams < 1 || coupled > streams || streams + coupled > 255) {
            return Fmp4Result::InvalidArgument;
        }
    }
    const size_t before = out.size();
    BoxWriter writer(out);
    // The entry's rate is always 48000 Hz: Opus decodes at 48 kHz whatever the input was.
    const size_t box = beginAudioEntry(writer, fourCC("Opus"), channels, 16, 48000u << 16);
    const size_t config = writer.begin(fourCC("dOps"));
    writer.u8(0);
    writer.u8(channels);
    writer.u16(readLittle(head + 10, 2));
    writer.u32(readLittle(head + 12, 4));
    writer.u16(readLittle(head + 16, 2));
    writer.u8(family);
    writer.bytes(head + kHeadSize, mappingSize);
    writer.end(config);
    writer.end(box);
    return finish(out, before, writer, Fmp4Result::Ok);
}

Fmp4Result writeFlacSampleEntry(ByteView flacHeader, std::vector<uint8_t>& out) {
    // "fLaC", then METADATA_BLOCK_HEADER: last(1) type(7) length(24), the first block being
    // STREAMINFO (type 0, 34 bytes): min block size(16), max block size(16), min frame
    // size(24), max frame size(24), sample rate(20), channels - 1(3), bits per sample - 1(5),
    // total samples(36), MD5(128).
    constexpr size_t kMarker = 4, kBlockHeader = 4, kStreamInfoSize = 34;
    const uint8_t* data = flacHeader.data;
    if (data == nullptr || flacHeader.size < kMarker + kBlockHeader + kStreamInfoSize ||
        std::memcmp(data, "fLaC", kMarker) != 0 || (data[kMarker] & 0x7F) != 0 ||
        readBig(data + kMarker + 1, 3) != kStreamInfoSize) {
        return Fmp4Result::InvalidArgument;
    }
    const uint8_t* info = data + kMarker + kBlockHeader;
    const uint32_t rate = (uint32_t{info[10]} << 12) | (uint32_t{info[11]} << 4) | (info[12] >> 4);
    const uint16_t channels = static_cast<uint16_t>(((info[12] >> 1) & 0x7) + 1);
    const uint16_t bits = static_cast<uint16_t>((((info[12] & 0x1) << 4) | (info[13] >> 4)) + 1);
    if (rate == 0) {
        return Fmp4Result::InvalidArgument;
    }
    const size_t before = out.size();
    BoxWriter writer(out);
    const size_t box =
        beginAudioEntry(writer, fourCC("fLaC"), channels, bits, sampleRateField(rate));
    // dfLa (FLAC in ISOBMFF 3.3.2): a full box of metadata blocks. Only STREAMINFO is kept,
    // marked last: it is all a decoder needs, ffmpeg warns about any other block and ignores
    // it, and the others (padding, seek table, pictures of many kilobytes) would only weigh
    // on the init segment that a player fetches before it shows anything.
    const size_t config = writer.beginFull(fourCC("dfLa"), 0, 0);
    writer.u8(0x80);
    writer.u24(kStreamInfoSize);
    writer.bytes(info, kStreamInfoSize);
    writer.end(config);
    writer.end(box);
    return finish(out, before, writer, Fmp4Result::Ok);
}

Fmp4Result writeAlacSampleEntry(ByteView alacConfig, std::vector<uint8_t>& out) {
    // ALACSpecificConfig: frameLength(32), compatibleVersion(8) = 0, bitDepth(8), pb(8),
    // mb(8), kb(8), numChannels(8), maxRun(16), maxFrameBytes(32), avgBitRate(32),
    // sampleRate(32).
    constexpr size_t kConfigSize = 24;
    const uint8_t* config = alacConfig.data;
    if (config == nullptr || alacConfig.size < kConfigSize || config[4] != 0 || config[5] == 0 ||
        config[9] == 0 || readBig(config + 20, 4) == 0) {
        return Fmp4Result::InvalidArgument;
    }
    const size_t before = out.size();
    BoxWriter writer(out);
    const size_t box = beginAudioEntry(writer, fourCC("alac"), config[9], config[5],
                                       sampleRateField(readBig(config + 20, 4)));
    const size_t child = writer.beginFull(fourCC("alac"), 0, 0);
    writer.bytes(config, kConfigSize);
    writer.end(child);
    writer.end(box);
    return finish(out, before, writer, Fmp4Result::Ok);
}

Fmp4Result writePcmSampleEntry(const AudioEntry& entry, PcmFormat format,
                               std::vector<uint8_t>& out) {
    const uint16_t bits = entry.sampleSize;
    const bool sizeFits =
        format.isFloat ? (bits == 32 || bits == 64) : (bits == 16 || bits == 24 || bits == 32);
    if (!validAudioEntry(entry) || !sizeFits) {
        return Fmp4Result::InvalidArgument;
    }
    if (entry.sampleRate > 65535) {
        return Fmp4Result::TooLarge;  // nothing else would carry the true rate
    }
    const size_t before = out.size();
    BoxWriter writer(out);
    const size_t box = beginAudioEntry(writer, format.isFloat ? fourCC("fpcm") : fourCC("ipcm"),
                                       entry.channelCount, bits, sampleRateField(entry.sampleRate));
    // pcmC (ISO/IEC 23003-5 5.1): a full box of format_flags(8), bit 0 set for little-endian
    // samples, and PCM_sample_size(8).
    const size_t config = writer.beginFull(fourCC("pcmC"), 0, 0);
    writer.u8(format.littleEndian ? 1 : 0);
    writer.u8(bits);
    writer.end(config);
    writer.bytes(entry.extraBoxes.data, entry.extraBoxes.size);
    writer.end(box);
    return finish(out, before, writer, Fmp4Result::Ok);
}

}  // namespace fmp4
