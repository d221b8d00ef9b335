#pragma once
// The AVC decoder configuration record (avcC, ISO/IEC 14496-15 5.3.3) and the conversion of
// length-prefixed samples to Annex-B byte streams. Plain values; any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/isomedia/IsoResult.h"

namespace isomedia {

struct AvcConfig {
    uint8_t profile = 0;
    uint8_t level = 0;
    uint8_t nalLengthSize = 4;  // 1, 2 or 4 bytes
    std::vector<std::vector<uint8_t>> sequenceParameterSets;
    std::vector<std::vector<uint8_t>> pictureParameterSets;
    std::vector<uint8_t> record;  // the whole record as the file has it
};

[[nodiscard]] IsoResult parseAvcConfig(const uint8_t* data, size_t size, AvcConfig& out);

// Appends the sample's NAL units to out, each after a 4-byte start code 00 00 00 01; with
// withParameterSets the SPS and PPS of the configuration go first. A NAL unit length that
// passes the end of the sample fails (InvalidFile) and leaves out in an unspecified state.
[[nodiscard]] IsoResult appendAnnexB(const AvcConfig& config, const uint8_t* sample, size_t size,
                                     bool withParameterSets, std::vector<uint8_t>& out);

// The same conversion in two steps, for a caller that provides the room itself: the number
// of bytes the Annex-B form takes (InvalidFile as above), then the bytes, written to out,
// which holds that many. Only a sample that annexBSize accepted may be written.
[[nodiscard]] IsoResult annexBSize(const AvcConfig& config, const uint8_t* sample, size_t size,
                                   bool withParameterSets, size_t& outSize);
void writeAnnexB(const AvcConfig& config, const uint8_t* sample, size_t size,
                 bool withParameterSets, uint8_t* out);

// The conversion in place, for 4-byte lengths and no parameter sets, where the Annex-B form
// has the sample's size: each length becomes a start code. The bytes are then those that
// writeAnnexB writes. InvalidFile, with nothing changed, when a length passes the end of the
// sample; NotSupported for another length size.
[[nodiscard]] IsoResult convertToAnnexBInPlace(const AvcConfig& config, uint8_t* sample,
                                               size_t size);

}  // namespace isomedia
