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

}  // namespace codec
