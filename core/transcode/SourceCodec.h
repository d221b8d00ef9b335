#pragma once
// SourceCodec: what the decoding of a track needs to know of its codec: the libavcodec decoder,
// the configuration it takes, the samples of one packet, and how much sound before a cut the
// decoder must see to give the samples after it exactly. Plain functions; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/transcode/Transcode.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace transcode {

// The decoder for format: AC-3, E-AC-3, ALAC, or the PCM decoder of its sample layout (8-bit
// unsigned or signed, 16, 24 and 32-bit integers, 32 and 64-bit floats, either byte order);
// AV_CODEC_ID_NONE for anything else.
AVCodecID decoderFor(const SourceFormat& format);

// libavcodec's ALAC extradata (ISO/IEC 14496-12 style 'alac' full box: size 36, 'alac',
// version and flags, then the 24-byte ALACSpecificConfig) from the configuration a container
// gives, bare or boxed (anything after the 24 bytes, such as a channel layout, is left out).
// False when fewer than 24 bytes of configuration are there.
[[nodiscard]] bool alacExtradata(const std::vector<uint8_t>& config, std::vector<uint8_t>& out);

// The samples of every packet when the codec makes them all alike, so that positions worked
// out from rounded times snap to multiples of it; 1 when they may differ. AC-3: 1536. E-AC-3:
// 256 a block, the block count from the first packet's header (ATSC A/52 Annex E, bsi). ALAC: the
// frame length of its configuration (the last packet may be shorter; its position is still a
// multiple).
uint32_t packetSamples(const SourceFormat& format, const std::vector<uint8_t>& firstPacket);

// The bytes of the AC-3 or E-AC-3 sync frame at data (ATSC A/52 5.4.1 and E.1.2: AC-3's from
// its frmsizecod and fscod, E-AC-3's from its frmsiz), or 0 when no valid sync frame header
// starts there.
size_t syncFrameSize(const uint8_t* data, size_t size);
// The samples of the sync frame at data (at least 6 bytes of a valid header): 256 a block.
uint32_t syncFrameSamples(const uint8_t* data);

// Whether a packet of format holds what its decoder can decode whole: for AC-3 and E-AC-3,
// sync frames back to back that fill it exactly (the decoder itself takes a damaged header for
// a lost frame and plays on); any bytes for the others, whose decoders say what they cannot
// decode. why says what is wrong.
[[nodiscard]] bool checkPacket(const SourceFormat& format, const std::vector<uint8_t>& packet,
                               std::string& why);

// The source samples before a cut that the decoder must decode first for its output after the
// cut to match a decode from the start: AC-3 and E-AC-3 blocks overlap their neighbour by 256
// samples; PCM and ALAC packets stand alone.
int64_t decoderPrimingSamples(const SourceFormat& format);

}  // namespace transcode
