#include "core/isomedia/AvcConfig.h"

#include "core/isomedia/ByteReader.h"

namespace isomedia {
namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

bool readParameterSets(ByteReader& reader, uint32_t count, std::vector<std::vector<uint8_t>>& out) {
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t length = 0;
        ByteReader unit;
        if (!reader.readU16(length) || !reader.sub(length, unit)) {
            return false;
        }
        out.emplace_back(unit.current(), unit.current() + unit.remaining());
    }
    return true;
}

void appendUnit(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    out.insert(out.end(), kStartCode, kStartCode + sizeof(kStartCode));
    out.insert(out.end(), data, data + size);
}

}  // namespace

IsoResult parseAvcConfig(const uint8_t* data, size_t size, AvcConfig& out) {
    ByteReader reader(data, size);
    AvcConfig config;
    uint8_t version = 0;
    uint8_t compatibility = 0;
    uint8_t lengthByte = 0;
    uint8_t spsCount = 0;
    uint8_t ppsCount = 0;
    if (!reader.readU8(version) || !reader.readU8(config.profile) ||
        !reader.readU8(compatibility) || !reader.readU8(config.level) ||
        !reader.readU8(lengthByte) || !reader.readU8(spsCount)) {
        return IsoResult::InvalidFile;
    }
    config.nalLengthSize = static_cast<uint8_t>((lengthByte & 3U) + 1U);
    if (version != 1 || config.nalLengthSize == 3 ||
        !readParameterSets(reader, spsCount & 0x1FU, config.sequenceParameterSets) ||
        !reader.readU8(ppsCount) ||
        !readParameterSets(reader, ppsCount, config.pictureParameterSets)) {
        return IsoResult::InvalidFile;
    }
    out = std::move(config);
    return IsoResult::Ok;
}

IsoResult appendAnnexB(const AvcConfig& config, const uint8_t* sample, size_t size,
                       bool withParameterSets, std::vector<uint8_t>& out) {
    if (withParameterSets) {
        for (const auto& sps : config.sequenceParameterSets) {
            appendUnit(sps.data(), sps.size(), out);
        }
        for (const auto& pps : config.pictureParameterSets) {
            appendUnit(pps.data(), pps.size(), out);
        }
    }
    ByteReader reader(sample, size);
    while (reader.remaining() > 0) {
        uint32_t length = 0;
        bool ok = false;
        switch (config.nalLengthSize) {
            case 1: {
                uint8_t value = 0;
                ok = reader.readU8(value);
                length = value;
                break;
            }
            case 2: {
                uint16_t value = 0;
                ok = reader.readU16(value);
                length = value;
                break;
            }
            default:
                ok = reader.readU32(length);
                break;
        }
        ByteReader unit;
        if (!ok || !reader.sub(length, unit)) {
            return IsoResult::InvalidFile;
        }
        appendUnit(unit.current(), unit.remaining(), out);
    }
    return IsoResult::Ok;
}

}  // namespace isomedia
