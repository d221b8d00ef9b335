#include "core/transcode/SampleConverter.h"

#include <algorithm>

extern "C" {
#include <libavutil/opt.h>
}

namespace transcode {

namespace {

// A resampler or mixer from one layout, format and rate to another; null, with error set,
// when libswresample does not take them.
ResamplerPtr makeResampler(const AVChannelLayout& outLayout, AVSampleFormat outFormat, int outRate,
                           const AVChannelLayout& inLayout, AVSampleFormat inFormat, int inRate,
                           std::string& error) {
    SwrContext* made = nullptr;
    // (libswresample 4 takes the layouts without const; it only reads them.)
    int result =
        swr_alloc_set_opts2(&made, const_cast<AVChannelLayout*>(&outLayout), outFormat, outRate,
                            const_cast<AVChannelLayout*>(&inLayout), inFormat, inRate, 0, nullptr);
    ResamplerPtr context(made);
    if (result >= 0) {
        // A downmix keeps every output within full scale: the mixing weights of an output
        // channel add up to at most 1.
        result = av_opt_set_double(context.get(), "rematrix_maxval", 1.0, 0);
    }
    if (result >= 0) {
        result = swr_init(context.get());
    }
    if (result < 0) {
        char in[64] = {}, out[64] = {};
        av_channel_layout_describe(&inLayout, in, sizeof(in));
        av_channel_layout_describe(&outLayout, out, sizeof(out));
        error = std::string("cannot convert ") + in + " at " + std::to_string(inRate) + " Hz to " +
                out + " at " + std::to_string(outRate) + " Hz: " + libavError(result);
        return nullptr;
    }
    return context;
}

}  // namespace

AVChannelLayout SampleConverter::layoutFor(uint32_t channels) {
    switch (channels) {
        case 1:
            return AV_CHANNEL_LAYOUT_MONO;
        case 6:
            return AV_CHANNEL_LAYOUT_5POINT1_BACK;
        default:
            return AV_CHANNEL_LAYOUT_STEREO;
    }
}

SampleConverter::SampleConverter(const OutputFormat& output, uint32_t sourceRate)
    : mLayout(layoutFor(output.channels)),
      mChannels(mLayout.nb_channels),
      mSourceRate(sourceRate) {}

SampleConverter::~SampleConverter() {
    av_channel_layout_uninit(&mMixerLayout);
}

std::unique_ptr<SampleConverter> SampleConverter::create(const OutputFormat& output,
                                                         uint32_t sourceRate, std::string& error) {
    std::unique_ptr<SampleConverter> converter(new SampleConverter(output, sourceRate));
    converter->mFifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, converter->mChannels, 4096));
    if (converter->mFifo == nullptr) {
        error = "no memory for the sample queue";
        return nullptr;
    }
    if (sourceRate != output.sampleRate) {
        converter->mResampler = makeResampler(
            converter->mLayout, AV_SAMPLE_FMT_FLTP, static_cast<int>(output.sampleRate),
            converter->mLayout, AV_SAMPLE_FMT_FLTP, static_cast<int>(sourceRate), error);
        if (converter->mResampler == nullptr) {
            return nullptr;
        }
    }
    return converter;
}

void SampleConverter::reserve(std::vector<std::vector<float>>& planes, std::vector<uint8_t*>& out,
                              size_t samples) {
    planes.resize(static_cast<size_t>(mChannels));
    out.resize(planes.size());
    for (size_t channel = 0; channel < planes.size(); ++channel) {
        if (planes[channel].size() < samples) {
            planes[channel].resize(samples);
        }
        out[channel] = reinterpret_cast<uint8_t*>(planes[channel].data());
    }
}

bool SampleConverter::mixerFor(const AVFrame& frame, std::string& error) {
    AVChannelLayout layout{};
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&layout, frame.ch_layout.nb_channels);
    } else if (av_channel_layout_copy(&layout, &frame.ch_layout) < 0) {
        error = "no memory for a channel layout";
        return false;
    }
    if (mMixer != nullptr && frame.format == mMixerFormat &&
        av_channel_layout_compare(&layout, &mMixerLayout) == 0) {
        av_channel_layout_uninit(&layout);
        return true;
    }
    const int rate = static_cast<int>(mSourceRate);
    mMixer = makeResampler(mLayout, AV_SAMPLE_FMT_FLTP, rate, layout,
                           static_cast<AVSampleFormat>(frame.format), rate, error);
    av_channel_layout_uninit(&mMixerLayout);
    mMixerLayout = layout;
    mMixerFormat = frame.format;
    return mMixer != nullptr;
}

bool SampleConverter::push(const SourceReader::Piece& piece, std::string& error) {
    if (piece.count <= 0) {
        return true;
    }
    const size_t count = static_cast<size_t>(piece.count);
    reserve(mMixed, mMixedPlanes, count);
    if (piece.frame == nullptr) {
        for (std::vector<float>& plane : mMixed) {
            std::fill(plane.begin(), plane.begin() + static_cast<ptrdiff_t>(count), 0.0f);
        }
        return resampleAndQueue(mMixedPlanes.data(), piece.count, error);
    }
    const AVFrame& frame = *piece.frame;
    if (!mixerFor(frame, error)) {
        return false;
    }
    const AVSampleFormat format = static_cast<AVSampleFormat>(frame.format);
    const int channels = frame.ch_layout.nb_channels;
    const size_t bytes = static_cast<size_t>(av_get_bytes_per_sample(format));
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    std::vector<const uint8_t*> in(planar ? static_cast<size_t>(channels) : 1);
    for (size_t plane = 0; plane < in.size(); ++plane) {
        const size_t stride = planar ? bytes : bytes * static_cast<size_t>(channels);
        in[plane] = frame.extended_data[plane] + static_cast<size_t>(piece.offset) * stride;
    }
    const int mixed = swr_convert(mMixer.get(), mMixedPlanes.data(), piece.count,
                                  const_cast<const uint8_t**>(in.data()), piece.count);
    if (mixed != piece.count) {
        error = "the channel mixer gave " + std::to_string(mixed) + " samples for " +
                std::to_string(piece.count);
        return false;
    }
    return resampleAndQueue(mMixedPlanes.data(), piece.count, error);
}

bool SampleConverter::resampleAndQueue(const uint8_t* const* planes, int count,
                                       std::string& error) {
    if (mResampler == nullptr) {
        return queue(planes, count, error);
    }
    const int capacity = swr_get_out_samples(mResampler.get(), count);
    if (capacity < 0) {
        error = "the resampler fails: " + libavError(capacity);
        return false;
    }
    reserve(mResampled, mResampledPlanes, static_cast<size_t>(capacity));
    const int got = swr_convert(mResampler.get(), mResampledPlanes.data(), capacity,
                                const_cast<const uint8_t**>(planes), count);
    if (got < 0) {
        error = "the resampler fails: " + libavError(got);
        return false;
    }
    return queue(mResampledPlanes.data(), got, error);
}

bool SampleConverter::finish(std::string& error) {
    while (mResampler != nullptr) {
        const int capacity = swr_get_out_samples(mResampler.get(), 0);
        if (capacity <= 0) {
            return true;
        }
        reserve(mResampled, mResampledPlanes, static_cast<size_t>(capacity));
        const int got =
            swr_convert(mResampler.get(), mResampledPlanes.data(), capacity, nullptr, 0);
        if (got < 0) {
            error = "the resampler fails: " + libavError(got);
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (!queue(mResampledPlanes.data(), got, error)) {
            return false;
        }
    }
    return true;
}

bool SampleConverter::queue(const uint8_t* const* planes, int count, std::string& error) {
    const int dropped = static_cast<int>(std::min<int64_t>(mSkip, count));
    mSkip -= dropped;
    if (count == dropped) {
        return true;
    }
    std::vector<void*> from(static_cast<size_t>(mChannels));
    for (size_t channel = 0; channel < from.size(); ++channel) {
        from[channel] = const_cast<uint8_t*>(planes[channel]) + size_t(dropped) * sizeof(float);
    }
    if (av_audio_fifo_write(mFifo.get(), from.data(), count - dropped) != count - dropped) {
        error = "no memory for the sample queue";
        return false;
    }
    return true;
}

int SampleConverter::available() const {
    return av_audio_fifo_size(mFifo.get());
}

bool SampleConverter::take(AVFrame& frame, int count) {
    return av_audio_fifo_read(mFifo.get(), reinterpret_cast<void**>(frame.extended_data), count) ==
           count;
}

}  // namespace transcode
