#include "core/transcode/AacEncoder.h"

#include "core/transcode/FrameGrid.h"
#include "core/transcode/SampleConverter.h"

namespace transcode {

namespace {

// The encoder's quantizer (lambda) as FF_QP2LAMBDA times a quality of 1.2: about 100 kbit/s
// for a stereo tone and 145 kbit/s for stereo pink noise at 48 kHz.
constexpr int kQuality = FF_QP2LAMBDA * 12 / 10;

}  // namespace

std::unique_ptr<AacEncoder> AacEncoder::open(const OutputFormat& output, std::string& error) {
    quietLibav();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    CodecContextPtr context(codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    if (context == nullptr || frame == nullptr || packet == nullptr) {
        error = codec == nullptr ? "libavcodec has no AAC encoder" : "no memory for the encoder";
        return nullptr;
    }
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->sample_rate = static_cast<int>(output.sampleRate);
    context->ch_layout = SampleConverter::layoutFor(output.channels);
    // Constant quality: the encoder's rate control, which steers its quantizer by the bits the
    // frames before took, settles over hundreds of frames, so a segment's encoder would never
    // catch up with the continuous encoding (measured on the test tones, with 8 to 32 frames
    // of priming: no frame after the first segment's alike, the sound 35 dB from it). With a
    // fixed quantizer the encoder's memory is a few frames long. The nominal bitrate still
    // sets the psychoacoustic model's budget.
    context->flags |= AV_CODEC_FLAG_QSCALE;
    context->global_quality = kQuality;
    context->bit_rate = output.bitRate;
    context->profile = FF_PROFILE_AAC_LOW;
    context->thread_count = 1;
    context->flags |= AV_CODEC_FLAG_BITEXACT;
    context->time_base = AVRational{1, static_cast<int>(output.sampleRate)};
    if (const int result = avcodec_open2(context.get(), codec, nullptr); result < 0) {
        error = "the AAC encoder does not open for " + std::to_string(output.channels) +
                " channels at " + std::to_string(output.sampleRate) + " Hz: " + libavError(result);
        return nullptr;
    }
    return std::unique_ptr<AacEncoder>(
        new AacEncoder(std::move(context), std::move(frame), std::move(packet)));
}

AacEncoder::AacEncoder(CodecContextPtr context, FramePtr frame, PacketPtr packet)
    : mContext(std::move(context)), mFrame(std::move(frame)), mPacket(std::move(packet)) {}

AacEncoder::~AacEncoder() = default;

AVFrame* AacEncoder::frame(int samples) {
    // The encoder copies what it is given, so the frame's buffer is filled again in place
    // (unless something still holds it, when a new one is made).
    if (mFrame->data[0] == nullptr) {
        mFrame->format = AV_SAMPLE_FMT_FLTP;
        mFrame->sample_rate = mContext->sample_rate;
        mFrame->nb_samples = static_cast<int>(kAacFrameSamples);
        if (av_channel_layout_copy(&mFrame->ch_layout, &mContext->ch_layout) < 0 ||
            av_frame_get_buffer(mFrame.get(), 0) < 0) {
            return nullptr;
        }
    }
    if (av_frame_make_writable(mFrame.get()) < 0) {
        return nullptr;
    }
    mFrame->nb_samples = samples;
    return mFrame.get();
}

bool AacEncoder::encode(AVFrame* frame, const std::function<bool(AVPacket&)>& got,
                        std::string& error) {
    int result = avcodec_send_frame(mContext.get(), frame);
    if (result < 0) {
        error = "the AAC encoder fails: " + libavError(result);
        return false;
    }
    for (;;) {
        result = avcodec_receive_packet(mContext.get(), mPacket.get());
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
            return true;
        }
        if (result < 0) {
            error = "the AAC encoder fails: " + libavError(result);
            return false;
        }
        const bool more = got(*mPacket);
        av_packet_unref(mPacket.get());
        if (!more) {
            return true;
        }
    }
}

std::vector<uint8_t> AacEncoder::audioSpecificConfig() const {
    return std::vector<uint8_t>(mContext->extradata,
                                mContext->extradata + mContext->extradata_size);
}

}  // namespace transcode
