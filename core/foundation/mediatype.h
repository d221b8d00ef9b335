#pragma once
// Names of elementary-stream kinds and codecs shared by the demuxer, samples and channels.

#include <cstdint>
#include <string>

enum StreamType : int32_t {
    VideoStream = 1,
    AudioStream = 2,
    TextStream = 3,
    DataStream = 4,
    CCStream = 5,
    WebVttStream = 6,
    SubtitleStream = 7,
};

enum CodecType : int32_t {
    H264Codec = 2,
    VP8Codec = 3,
    AACCodec = 10002,
    MP3Codec = 10003,
    TX3GCodec = 20002,
    CC608TextCodec = 40002,
    CC608RawCodec = 40003,
};

// "UnknownStream" / "UnknownCodec" for values outside the enumerations.
std::string StreamType2String(StreamType type);
std::string CodecType2String(CodecType type);
