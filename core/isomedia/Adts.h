#pragma once
// The ADTS header (ISO/IEC 14496-3 1.A.2, without CRC) that lets a raw AAC frame stand on its
// own in a byte stream. Plain functions; any thread.
//
//   syncword 12 = 0xFFF | ID 1 | layer 2 = 0 | protection_absent 1 = 1 | profile 2 |
//   sampling_frequency_index 4 | private_bit 1 = 0 | channel_configuration 3 |
//   original_copy, home, copyright id bit, copyright id start 4 = 0 |
//   aac_frame_length 13 (header included) | adts_buffer_fullness 11 = 0x7FF |
//   number_of_raw_data_blocks_in_frame 2 = 0

#include <cstdint>

#include "core/isomedia/DecoderConfig.h"

namespace isomedia {

constexpr uint32_t kAdtsHeaderSize = 7;
// The longest frame (header included) the 13-bit aac_frame_length can describe.
constexpr uint32_t kMaxAdtsFrameLength = 0x1FFF;

// The header of a frame of frameSize bytes of a track whose esds names objectTypeIndication
// (0x40 MPEG-4 Audio: ID 0, profile from the object type; 0x66-0x68 MPEG-2 AAC: ID 1, profile
// from the indication) and whose AudioSpecificConfig is config. False when the indication is
// not AAC, or the frame is too long for the frame length.
[[nodiscard]] bool writeAdtsHeader(uint8_t objectTypeIndication, const AudioSpecificConfig& config,
                                   uint32_t frameSize, uint8_t (&header)[kAdtsHeaderSize]);

// Sets aac_frame_length of a header written by writeAdtsHeader to a frame of frameSize bytes
// (at most kMaxAdtsFrameLength - kAdtsHeaderSize).
void setAdtsFrameSize(uint8_t (&header)[kAdtsHeaderSize], uint32_t frameSize);

}  // namespace isomedia
