#include "core/codec/Codec.h"

namespace codec {

const char* codecName(Codec codec) {
    switch (codec) {
        case Codec::H264:
            return "h264";
        case Codec::HEVC:
            return "hevc";
        case Codec::AV1:
            return "av1";
        case Codec::VP9:
            return "vp9";
        case Codec::VP8:
            return "vp8";
        case Codec::MPEG4Visual:
            return "mpeg4";
        case Codec::AAC:
            return "aac";
        case Codec::MP3:
            return "mp3";
        case Codec::MP2:
            return "mp2";
        case Codec::AC3:
            return "ac-3";
        case Codec::EAC3:
            return "e-ac-3";
        case Codec::Opus:
            return "opus";
        case Codec::Vorbis:
            return "vorbis";
        case Codec::FLAC:
            return "flac";
        case Codec::ALAC:
            return "alac";
        case Codec::PCM:
            return "pcm";
        case Codec::DTS:
            return "dts";
        case Codec::TrueHD:
            return "truehd";
        case Codec::MovText:
            return "mov_text";
        case Codec::WebVTT:
            return "webvtt";
        case Codec::SubRip:
            return "subrip";
        case Codec::ASS:
            return "ass";
        case Codec::PGS:
            return "pgs";
        case Codec::VobSub:
            return "vobsub";
        case Codec::TTML:
            return "ttml";
        case Codec::CEA608:
            return "cea-608";
        case Codec::Data:
            return "data";
        case Codec::Unknown:
            break;
    }
    return "unknown";
}

const char* codecLabel(Codec codec) {
    switch (codec) {
        case Codec::H264:
            return "H.264";
        case Codec::HEVC:
            return "HEVC";
        case Codec::AV1:
            return "AV1";
        case Codec::VP9:
            return "VP9";
        case Codec::VP8:
            return "VP8";
        case Codec::MPEG4Visual:
            return "MPEG-4 Visual";
        case Codec::AAC:
            return "AAC";
        case Codec::MP3:
            return "MP3";
        case Codec::MP2:
            return "MPEG audio layer II";
        case Codec::AC3:
            return "AC-3";
        case Codec::EAC3:
            return "E-AC-3";
        case Codec::Opus:
            return "Opus";
        case Codec::Vorbis:
            return "Vorbis";
        case Codec::FLAC:
            return "FLAC";
        case Codec::ALAC:
            return "ALAC";
        case Codec::PCM:
            return "PCM";
        case Codec::DTS:
            return "DTS";
        case Codec::TrueHD:
            return "TrueHD";
        case Codec::MovText:
            return "mov_text";
        case Codec::WebVTT:
            return "WebVTT";
        case Codec::SubRip:
            return "SubRip";
        case Codec::ASS:
            return "ASS";
        case Codec::PGS:
            return "PGS";
        case Codec::VobSub:
            return "VobSub";
        case Codec::TTML:
            return "TTML";
        case Codec::CEA608:
            return "CEA-608";
        case Codec::Data:
            return "data";
        case Codec::Unknown:
            break;
    }
    return "unknown";
}

}  // namespace codec
