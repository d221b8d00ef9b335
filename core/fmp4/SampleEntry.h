#pragma once
// Sample entries (the one entry of an init segment's stsd, ISO/IEC 14496-12 8.5.2) built from
// a track's fields and its decoder-configuration payload, as the file or the Matroska
// CodecPrivate carries it. Each function appends one whole box to out and leaves out as it
// was on failure. Payloads are outside input: every size is checked before it is used.
// Plain functions; any thread.

#include <cstdint>
#include <vector>

#include "core/fmp4/Fmp4Result.h"

namespace fmp4 {

// The visual codings an init segment may declare; the value is the sample entry's type.
enum class VideoCoding : uint32_t {
    Avc1 = fourCC("avc1"),  // H.264, parameter sets in avcC only
    Avc3 = fourCC("avc3"),  // H.264, parameter sets may also travel in the samples
    Hvc1 = fourCC("hvc1"),  // HEVC, parameter sets in hvcC only
    Hev1 = fourCC("hev1"),  // HEVC, parameter sets may also travel in the samples
    Av01 = fourCC("av01"),
    Vp09 = fourCC("vp09"),
};

struct VideoEntry {
    VideoCoding coding = VideoCoding::Avc1;
    uint32_t width = 0;  // coded picture size in pixels, 1 to 65535
    uint32_t height = 0;
    // The decoder configuration record, without a box header: the AVCDecoderConfiguration-
    // Record (avcC), HEVCDecoderConfigurationRecord (hvcC), AV1CodecConfigurationRecord
    // (av1C), or the VPCodecConfigurationRecord (vpcC, without the box's version and flags).
    ByteView decoderConfig;
    // Whole boxes (colr, pasp, btrt, ...) appended after the configuration as given.
    ByteView extraBoxes;
};

// A VisualSampleEntry of the coding, with the configuration as its first child.
[[nodiscard]] Fmp4Result writeVideoSampleEntry(const VideoEntry& entry, std::vector<uint8_t>& out);

// The fields of an AudioSampleEntry (ISO/IEC 14496-12 12.2.3) that the caller gives.
// A sample rate of 65536 Hz or more does not fit the entry's 16.16 field: the field then
// holds the rate halved until it fits (96000 and 192000 -> 48000, 88200 -> 44100), or 65535
// when it does not halve exactly, as the FLAC mapping prescribes; ISO/IEC 14496-12 too lets
// the field hold a division of a rate given elsewhere. Decoders take the true rate from the
// configuration (AudioSpecificConfig, STREAMINFO, ALACSpecificConfig). PCM has no such
// configuration, and the version-1 entry with an 'srat' box that would carry the rate is
// read by no player we serve, so PCM at such rates is refused (TooLarge).
struct AudioEntry {
    uint16_t channelCount = 0;  // at least 1
    uint16_t sampleSize = 16;   // bits
    uint32_t sampleRate = 0;    // Hz, at least 1
    // Whole boxes (chnl, btrt, ...) appended after the configuration as given.
    ByteView extraBoxes;
};

// The fields of an esds box (ISO/IEC 14496-14 3.1.2, descriptors of ISO/IEC 14496-1 7.2.6).
struct EsdsConfig {
    uint8_t objectTypeIndication = 0x40;  // 0x40 MPEG-4 Audio, 0x66..0x68 MPEG-2 AAC, 0x6B MP3
    ByteView decoderSpecificInfo;  // the AudioSpecificConfig; empty writes no DecSpecificInfo
    uint32_t bufferSizeDB = 0;     // bytes, below 2^24
    uint32_t maxBitrate = 0;       // bits per second
    uint32_t avgBitrate = 0;       // bits per second, 0 for variable
};

// 'mp4a' with an esds built from config.
[[nodiscard]] Fmp4Result writeMp4aSampleEntry(const AudioEntry& entry, const EsdsConfig& config,
                                              std::vector<uint8_t>& out);
// 'ac-3' with a dac3 around the 3-byte AC3SpecificBox payload (ETSI TS 102 366 F.4).
[[nodiscard]] Fmp4Result writeAc3SampleEntry(const AudioEntry& entry, ByteView dac3,
                                             std::vector<uint8_t>& out);
// 'ec-3' with a dec3 around the EC3SpecificBox payload (ETSI TS 102 366 F.6), 5 bytes or more.
[[nodiscard]] Fmp4Result writeEac3SampleEntry(const AudioEntry& entry, ByteView dec3,
                                              std::vector<uint8_t>& out);
// 'Opus' with a dOps made from an OpusHead (RFC 7845 5.1, as Matroska's CodecPrivate and an
// Ogg stream's first packet carry it). Channel count from the head, 16 bits, 48000 Hz.
[[nodiscard]] Fmp4Result writeOpusSampleEntry(ByteView opusHead, std::vector<uint8_t>& out);
// 'fLaC' with a dfLa made from a FLAC stream header ("fLaC" then metadata blocks, as
// Matroska's CodecPrivate and a .flac file begin). Channel count, sample size and rate come
// from the STREAMINFO block.
[[nodiscard]] Fmp4Result writeFlacSampleEntry(ByteView flacHeader, std::vector<uint8_t>& out);
// 'alac' with its alac box around the 24-byte ALACSpecificConfig (bytes past 24, a channel
// layout, are not written). Channel count, sample size and rate come from the configuration.
[[nodiscard]] Fmp4Result writeAlacSampleEntry(ByteView alacConfig, std::vector<uint8_t>& out);

// Uncompressed audio (ISO/IEC 23003-5): 'ipcm' for integers of 16, 24 or 32 bits, 'fpcm'
// for floats of 32 or 64 bits, the size being the entry's sampleSize; rates up to 65535 Hz.
struct PcmFormat {
    bool isFloat = false;
    bool littleEndian = false;
};
[[nodiscard]] Fmp4Result writePcmSampleEntry(const AudioEntry& entry, PcmFormat format,
                                             std::vector<uint8_t>& out);

}  // namespace fmp4
