#pragma once
// The codecs Matroska CodecIDs name, and the AAC decoder configuration the old A_AAC/...
// CodecIDs imply (they carry no CodecPrivate). Stateless; any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "core/codec/Codec.h"

namespace matroska {

// The codec of a CodecID ("V_MPEG4/ISO/AVC", "A_AAC/MPEG4/LC/SBR", "S_TEXT/UTF8", ...);
// Unknown for one this reader does not name.
codec::Codec codecFromId(const std::string& codecId);

// The AudioSpecificConfig (ISO/IEC 14496-3 1.6.2.1) of an AAC track whose CodecID names its
// profile ("A_AAC/MPEG2/LC", "A_AAC/MPEG4/LC/SBR", ...; plain "A_AAC" is AAC LC), at this
// sampling rate (outputRate: the SBR rate, 0 when not given) and channel count. False when
// the ID names no AAC profile or the channel count has no channelConfiguration.
bool aacConfigFor(const std::string& codecId, double sampleRate, double outputRate,
                  uint32_t channels, std::vector<uint8_t>& out);

}  // namespace matroska
