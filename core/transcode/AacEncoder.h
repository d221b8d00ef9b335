#pragma once
// AacEncoder: libavcodec's AAC-LC encoder set up for one OutputFormat, deterministic (one
// thread, bit-exact flags): the same frames in give the same bytes out. It holds the frame it
// hands out for filling. One per makeSegment call; the calling thread only.

#include <functional>
#include <memory>
#include <string>

#include "core/transcode/Libav.h"
#include "core/transcode/Transcode.h"

namespace transcode {

class AacEncoder {
public:
    // Null, with error set, when the encoder does not open for output.
    [[nodiscard]] static std::unique_ptr<AacEncoder> open(const OutputFormat& output,
                                                          std::string& error);
    ~AacEncoder();

    // The frame to fill next: float planes of samples samples (kAacFrameSamples, fewer only
    // for the track's last); null when there is no memory for it.
    AVFrame* frame(int samples);
    // Encodes the frame filled (its pts the index of its first sample in the continuous
    // encoding), or ends the stream when frame is null, and hands each packet made to got,
    // which returns false to stop. False, with error set, when the encoder fails.
    [[nodiscard]] bool encode(AVFrame* frame, const std::function<bool(AVPacket&)>& got,
                              std::string& error);
    // The AudioSpecificConfig the encoder wrote.
    std::vector<uint8_t> audioSpecificConfig() const;

private:
    AacEncoder(CodecContextPtr context, FramePtr frame, PacketPtr packet);

    CodecContextPtr mContext;
    FramePtr mFrame;
    PacketPtr mPacket;
};

}  // namespace transcode
