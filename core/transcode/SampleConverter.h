#pragma once
// SampleConverter: the source's pieces of sound made into what the AAC encoder takes (32-bit
// float planes in the output's channel layout and rate), queued until it takes them. Two
// stages of libswresample: one that converts the sample format and mixes the channels (no
// memory of earlier samples, so it is rebuilt whenever the decoder's frames change shape),
// and, when the rates differ, one that resamples (whose output is exact once it has seen
// enough samples before; see FrameGrid::startFor). One per makeSegment call; the calling
// thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "core/transcode/Libav.h"
#include "core/transcode/SourceReader.h"
#include "core/transcode/Transcode.h"

namespace transcode {

class SampleConverter {
public:
    // The output's channel layout as the AAC encoder takes it without a program config
    // element: mono, stereo, or 5.1 with its surround pair as back channels.
    static AVChannelLayout layoutFor(uint32_t channels);

    // Null, with error set, when libswresample cannot be set up for these rates and layouts.
    [[nodiscard]] static std::unique_ptr<SampleConverter> create(const OutputFormat& output,
                                                                 uint32_t sourceRate,
                                                                 std::string& error);
    ~SampleConverter();

    // Drops the next count output samples (those before the first one the caller wants).
    void skip(int64_t count) { mSkip += count; }
    // Converts a piece and queues the result.
    [[nodiscard]] bool push(const SourceReader::Piece& piece, std::string& error);
    // Queues what the resampler still holds at the end of the track.
    [[nodiscard]] bool finish(std::string& error);
    // Output samples queued.
    int available() const;
    // Moves the first count queued samples (at most available()) into frame, whose planes
    // hold at least count samples.
    [[nodiscard]] bool take(AVFrame& frame, int count);

private:
    SampleConverter(const OutputFormat& output, uint32_t sourceRate);
    // Makes the mixing stage for frame's format and layout unless it has them already.
    [[nodiscard]] bool mixerFor(const AVFrame& frame, std::string& error);
    // Resamples (when the rates differ) count samples of the mixed planes, then queues them.
    [[nodiscard]] bool resampleAndQueue(const uint8_t* const* planes, int count,
                                        std::string& error);
    [[nodiscard]] bool queue(const uint8_t* const* planes, int count, std::string& error);
    // Makes each scratch plane hold at least samples floats; the plane pointers in out.
    void reserve(std::vector<std::vector<float>>& planes, std::vector<uint8_t*>& out,
                 size_t samples);

    AVChannelLayout mLayout;
    int mChannels;
    uint32_t mSourceRate;
    ResamplerPtr mMixer;
    int mMixerFormat = -1;
    AVChannelLayout mMixerLayout{};
    ResamplerPtr mResampler;  // null when the rates are the same
    AudioFifoPtr mFifo;
    int64_t mSkip = 0;
    std::vector<std::vector<float>> mMixed;
    std::vector<uint8_t*> mMixedPlanes;
    std::vector<std::vector<float>> mResampled;
    std::vector<uint8_t*> mResampledPlanes;
};

}  // namespace transcode
