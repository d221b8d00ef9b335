#include "core/isomedia/DecoderConfig.h"

#include "core/isomedia/ByteReader.h"

namespace isomedia {
namespace {

constexpr uint8_t kEsDescriptorTag = 0x03;
constexpr uint8_t kDecoderConfigTag = 0x04;
constexpr uint8_t kDecoderSpecificInfoTag = 0x05;

// A descriptor header: tag, then a length of 1 to 4 bytes carrying 7 bits each.
bool readDescriptor(ByteReader& reader, uint8_t& tag, ByteReader& body) {
    if (!reader.readU8(tag)) {
        return false;
    }
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t byte = 0;
        if (!reader.readU8(byte)) {
            return false;
        }
        length = (length << 7) | (byte & 0x7FU);
        if ((byte & 0x80U) == 0) {
            break;
        }
    }
    return reader.sub(length, body);
}

bool parseDecoderConfig(ByteReader body, DecoderConfig& out) {
    uint8_t flags = 0;
    uint32_t bufferSize = 0;
    if (!body.readU8(out.objectTypeIndication) || !body.readU8(flags) ||
        !body.readU24(bufferSize) || !body.readU32(out.maxBitrate) ||
        !body.readU32(out.avgBitrate)) {
        return false;
    }
    out.streamType = static_cast<uint8_t>(flags >> 2);
    out.bufferSizeDB = bufferSize;
    while (body.remaining() > 0) {
        uint8_t tag = 0;
        ByteReader child;
        if (!readDescriptor(body, tag, child)) {
            break;  // a broken trailing descriptor loses only what follows the config
        }
        if (tag == kDecoderSpecificInfoTag) {
            out.decoderSpecificInfo.assign(child.current(), child.current() + child.remaining());
            break;
        }
    }
    return true;
}

}  // namespace

IsoResult parseEsds(const uint8_t* data, size_t size, DecoderConfig& out) {
    ByteReader reader(data, size);
    uint8_t tag = 0;
    ByteReader es;
    uint16_t esId = 0;
    uint8_t flags = 0;
    if (!reader.skip(4) || !readDescriptor(reader, tag, es) || tag != kEsDescriptorTag ||
        !es.readU16(esId) || !es.readU8(flags)) {
        return IsoResult::InvalidFile;
    }
    uint8_t urlLength = 0;
    if (((flags & 0x80U) && !es.skip(2)) ||
        ((flags & 0x40U) && (!es.readU8(urlLength) || !es.skip(urlLength))) ||
        ((flags & 0x20U) && !es.skip(2))) {
        return IsoResult::InvalidFile;
    }
    while (es.remaining() > 0) {
        ByteReader child;
        if (!readDescriptor(es, tag, child)) {
            return IsoResult::InvalidFile;
        }
        if (tag == kDecoderConfigTag) {
            DecoderConfig config;
            if (!parseDecoderConfig(child, config)) {
                return IsoResult::InvalidFile;
            }
            out = std::move(config);
            return IsoResult::Ok;
        }
    }
    return IsoResult::InvalidFile;
}

IsoResult parseAudioSpecificConfig(const uint8_t* data, size_t size, AudioSpecificConfig& out) {
    if (data == nullptr || size == 0) {
        return IsoResult::BadParam;
    }
    return codec::parseAudioSpecificConfig(data, size, out) ? IsoResult::Ok
                                                            : IsoResult::InvalidFile;
}

}  // namespace isomedia
