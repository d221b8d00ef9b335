#pragma once
// The RFC 6381 `codecs` strings of tracks (the CODECS attribute of HLS playlists), computed
// from their decoder configuration records. Each function returns false, leaving out alone,
// when the record is too short or not of its kind. Plain functions; any thread.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/codec/Codec.h"

namespace codec {

// avc1.PPCCLL (ISO/IEC 14496-15 Annex E): profile_idc, the constraint flags byte and
// level_idc of an avcC record, two upper-case hex digits each; avc3 for an entry whose
// parameter sets travel in the samples.
[[nodiscard]] bool avcCodecString(const uint8_t* avcC, size_t size, bool avc3, std::string& out);

// hvc1 (or hev1).<A|B|C profile space><profile_idc>.<compatibility flags in reverse bit
// order, hex>.<L|H tier><level_idc>.<constraint flag bytes in hex, trailing zero bytes left
// out> from an hvcC record (ISO/IEC 14496-15 Annex E.3).
[[nodiscard]] bool hevcCodecString(const uint8_t* hvcC, size_t size, bool hev1, std::string& out);

// av01.<profile>.<two-digit level><M|H tier>.<two-digit bit depth> from an av1C record (the
// AV1 ISO-BMFF binding). The av1C record has no colour description: with colour (from the
// entry's nclx colr box, or Matroska's Colour) the optional fields follow, every one of
// them (monochrome, chroma subsampling and sample position from av1C, then the colour);
// without it the short form, which players read as "unspecified beyond this".
[[nodiscard]] bool av1CodecString(const uint8_t* av1C, size_t size, const ColourDescription* colour,
                                  std::string& out);

// vp09.PP.LL.DD from a vpcC record of version 1 (its payload after the full-box header),
// with the optional .CC.cp.tc.mc.FF fields when they differ from what the short form means
// (4:2:0 with the chroma sited on the luma, BT.709 or unspecified colour, limited range).
[[nodiscard]] bool vp9CodecString(const uint8_t* vpcC, size_t size, std::string& out);

// mp4a.40.<audio object type> from an AudioSpecificConfig: 2 for AAC LC, 5 when SBR is
// signalled (explicitly or by the sync extension), 29 with parametric stereo. MPEG-2 AAC
// (esds object types 0x66 to 0x68) carries the same bitstream and an AudioSpecificConfig
// of the same profile, so it is announced the same way: players know mp4a.40.2, few know
// mp4a.67.
[[nodiscard]] bool aacCodecString(const uint8_t* asc, size_t size, std::string& out);

// The codecs string of a track: codec, the sample entry's four-character code (0 when the
// file is not MP4: the avc1/hvc1 forms are used), and the configuration payload (avcC,
// hvcC, av1C, vpcC after its full-box header, the AudioSpecificConfig of AAC). Fixed
// strings for the rest: MP3 is mp4a.40.34 (the MPEG-4 audio object type of layer III, the
// form HLS names and hls.js maps to its MP3 path; mp4a.6B is the older MP4 object type
// indication), ac-3, ec-3, opus, fLaC, alac, vp08, the entry's own code for DTS (dtsc,
// dtsh, dtsl, dtse; dtsc outside MP4), mlpa for TrueHD, wvtt, and stpp.ttml.im1t for TTML
// (the IMSC1 text profile, the one HLS carries). False for codecs with no such string (PCM,
// other text forms, data) or a configuration that does not parse.
[[nodiscard]] bool codecString(Codec codec, uint32_t sampleEntryType, const uint8_t* config,
                               size_t size, const ColourDescription* colour, std::string& out);

}  // namespace codec
