#pragma once
// Codec: the codecs a media file's tracks may hold, whatever the container (MP4 sample entry,
// Matroska CodecID, a subtitle file beside the film). Every reader names its tracks' codecs
// with it, and everything above (segment formats, playlists, the media information) decides
// from it what a track can become. Plain values; any thread.

#include <cstdint>

namespace codec {

enum class Codec : int32_t {
    Unknown = 0,
    // Video
    H264,  // avc1/avc3, V_MPEG4/ISO/AVC
    HEVC,  // hvc1/hev1, V_MPEGH/ISO/HEVC
    AV1,   // av01, V_AV1
    VP9,   // vp09, V_VP9
    VP8,   // vp08, V_VP8
    MPEG4Visual,  // mp4v with object type 0x20
    // Audio
    AAC,     // mp4a with an MPEG-4 or MPEG-2 AAC object type, A_AAC
    MP3,     // mp4a with object type 0x6B or 0x69, .mp3, A_MPEG/L3
    MP2,     // MPEG-1/2 layer II
    AC3,     // ac-3, A_AC3
    EAC3,    // ec-3, A_EAC3
    Opus,    // Opus, A_OPUS
    Vorbis,  // A_VORBIS
    FLAC,    // fLaC, A_FLAC
    ALAC,    // alac, A_ALAC
    PCM,     // lpcm, sowt, twos, ipcm, fpcm, in24, in32, fl32, fl64, raw , A_PCM/...
    DTS,     // dtsc, dtsh, dtsl, A_DTS
    TrueHD,  // mlpa, A_TRUEHD
    // Text and pictures over the video
    MovText,  // tx3g (mov_text)
    WebVTT,   // wvtt, S_TEXT/WEBVTT, .vtt
    SubRip,   // S_TEXT/UTF8, .srt
    ASS,      // S_TEXT/ASS, S_TEXT/SSA
    PGS,      // S_HDMV/PGS
    VobSub,   // S_VOBSUB
    TTML,     // stpp (TTML in MP4)
    CEA608,   // c608 (CEA-608 captions in their own track)
    // Anything else a file may carry (timecodes, chapters, metadata)
    Data,
};

// How PCM samples are stored (QuickTime sound descriptions, pcmC, Matroska's A_PCM/...).
struct PcmFormat {
    uint8_t bits = 0;  // per sample of one channel; 0 when unknown
    bool bigEndian = false;
    bool isFloat = false;
    bool isSigned = true;  // 8-bit 'raw ' is unsigned
};

// The colour description of a picture (ISO/IEC 23091-2 code points, as an nclx colr box
// or Matroska's Colour element give them).
struct ColourDescription {
    uint8_t primaries = 2;  // 2: unspecified
    uint8_t transfer = 2;
    uint8_t matrix = 2;
    bool fullRange = false;
};

// The short name the media information and the log give a codec ("h264", "hevc", "aac",
// "ac-3", "e-ac-3", "mov_text", ...).
const char* codecName(Codec codec);
// The name a person reads in a sentence ("H.264", "HEVC", "AC-3", "mov_text subtitles'"
// codec is "mov_text"): what the page and the log say a track is.
const char* codecLabel(Codec codec);

}  // namespace codec
