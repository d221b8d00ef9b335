#include "core/isomedia/AvcConfig.h"

#include <cstring>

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
    config.record.assign(data, data + size);
    out = std::move(config);
    return IsoResult::Ok;
}

namespace {

// Calls unit(data, size) for the parameter sets when asked, then for each NAL unit of the
// sample; false when a length runs past the end of the sample.
template <typename Unit>
bool forEachUnit(const AvcConfig& config, const uint8_t* sample, size_t size,
                 bool withParameterSets, Unit unit) {
    if (withParameterSets) {
        for (const auto& sps : config.sequenceParameterSets) {
            unit(sps.data(), sps.size());
        }
        for (const auto& pps : config.pictureParameterSets) {
            unit(pps.data(), pps.size());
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
        ByteReader nal;
        if (!ok || !reader.sub(length, nal)) {
            return false;
        }
        unit(nal.current(), nal.remaining());
    }
    return true;
}

}  // namespace

IsoResult annexBSize(const AvcConfig& config, const uint8_t* sample, size_t size,
                     bool withParameterSets, size_t& outSize) {
    size_t total = 0;
    const bool ok = forEachUnit(
        config, sample, size, withParameterSets,
        [&total](const uint8_t*, size_t length) { total += sizeof(kStartCode) + length; });
    if (!ok) {
        return IsoResult::InvalidFile;
    }
    outSize = total;
    return IsoResult::Ok;
}

void writeAnnexB(const AvcConfig& config, const uint8_t* sample, size_t size,
                 bool withParameterSets, uint8_t* out) {
    (void)forEachUnit(config, sample, size, withParameterSets,
                      [&out](const uint8_t* data, size_t length) {
                          std::memcpy(out, kStartCode, sizeof(kStartCode));
                          out += sizeof(kStartCode);
                          if (length != 0) {
                              std::memcpy(out, data, length);
                              out += length;
                          }
                      });
}

IsoResult convertToAnnexBInPlace(const AvcConfig& config, uint8_t* sample, size_t size) {
    if (config.nalLengthSize != sizeof(kStartCode)) {
        return IsoResult::NotSupported;
    }
    // Every length is checked before the first is overwritten.
    if (!forEachUnit(config, sample, size, false, [](const uint8_t*, size_t) {})) {
        return IsoResult::InvalidFile;
    }
    // Each unit's place in the sample, counted from its start, is where its length stood.
    (void)forEachUnit(config, sample, size, false, [sample](const uint8_t* data, size_t) {
        std::memcpy(sample + (data - sample) - sizeof(kStartCode), kStartCode, sizeof(kStartCode));
    });
    return IsoResult::Ok;
}

IsoResult appendAnnexB(const AvcConfig& config, const uint8_t* sample, size_t size,
                       bool withParameterSets, std::vector<uint8_t>& out) {
    size_t added = 0;
    if (annexBSize(config, sample, size, withParameterSets, added) != IsoResult::Ok) {
        return IsoResult::InvalidFile;
    }
    const size_t before = out.size();
    out.resize(before + added);
    writeAnnexB(config, sample, size, withParameterSets, out.data() + before);
    return IsoResult::Ok;
}

}  // namespace isomedia
