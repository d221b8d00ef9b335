#include "core/transcode/SourceReader.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/transcode/SourceCodec.h"

namespace transcode {

namespace {

// Silence is handed out in pieces of at most this many samples, so that a long gap in the
// times never needs a long buffer.
constexpr int64_t kMaxSilencePiece = 4096;
// Packets in a row that may give no sample (priming, or times that overlap) before the track
// is taken for broken: bounds the work a file of nonsensical times can cause.
constexpr int kMaxFruitlessPackets = 1000;
// PCM packets that follow each other without a gap are decoded together up to this size: a
// container may make every sample a packet of its own.
constexpr size_t kPcmBatchBytes = 64 * 1024;
// Steps from the packet the times point at to the one that holds a position: positions are
// rounded and snapped, so the lookup by time can be off by a packet or so.
constexpr int kMaxLookupSteps = 64;

std::string packetText(size_t index) {
    return "packet " + std::to_string(index);
}

// A position count samples later, saturated: positions come from a file's times and may lie
// anywhere.
int64_t later(int64_t position, int64_t count) {
    return position > INT64_MAX - count ? INT64_MAX : position + count;
}

[[nodiscard]] bool configure(AVCodecContext& decoder, const SourceFormat& format,
                             std::string& error) {
    decoder.thread_count = 1;
    decoder.flags |= AV_CODEC_FLAG_BITEXACT;
    // A damaged frame fails instead of being decoded as far as it goes or hidden.
    decoder.err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_EXPLODE;
    decoder.sample_rate = static_cast<int>(format.sampleRate);
    av_channel_layout_default(&decoder.ch_layout, static_cast<int>(format.channels));
    if (format.codec != codec::Codec::ALAC) {
        return true;
    }
    std::vector<uint8_t> extradata;
    if (!alacExtradata(format.extradata, extradata)) {
        error = "the ALAC configuration has " + std::to_string(format.extradata.size()) +
                " bytes, fewer than its 24";
        return false;
    }
    decoder.extradata =
        static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (decoder.extradata == nullptr) {
        error = "no memory for the decoder configuration";
        return false;
    }
    std::memcpy(decoder.extradata, extradata.data(), extradata.size());
    decoder.extradata_size = static_cast<int>(extradata.size());
    return true;
}

}  // namespace

std::unique_ptr<SourceReader> SourceReader::open(const SourceFormat& format, PacketSource& source,
                                                 uint32_t outputRate, std::string& error) {
    quietLibav();
    const AVCodec* codec = avcodec_find_decoder(decoderFor(format));
    if (codec == nullptr) {
        error = std::string("no decoder for ") + codec::codecName(format.codec) + " of " +
                std::to_string(format.bitsPerSample) + " bits";
        return nullptr;
    }
    if (source.count() == 0) {
        error = "the track has no packets";
        return nullptr;
    }
    CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (decoder == nullptr || !configure(*decoder, format, error)) {
        error = error.empty() ? "no memory for the decoder" : error;
        return nullptr;
    }
    // AC-3 fills the bands without bits with noise from a generator that runs on from frame to
    // frame, so a decode started elsewhere would differ; seeded in each frame instead, it
    // gives every frame the same samples wherever the decode starts.
    AVDictionary* options = nullptr;
    const bool ac3 = format.codec == codec::Codec::AC3 || format.codec == codec::Codec::EAC3;
    if (ac3 && av_dict_set(&options, "cons_noisegen", "1", 0) < 0) {
        error = "no memory for the decoder's options";
        return nullptr;
    }
    const int opened = avcodec_open2(decoder.get(), codec, &options);
    av_dict_free(&options);
    if (opened < 0) {
        error = std::string("the ") + codec::codecName(format.codec) +
                " decoder does not open: " + libavError(opened);
        return nullptr;
    }
    std::vector<uint8_t> first;
    if (format.codec == codec::Codec::EAC3 && !source.read(0, first)) {
        error = packetText(0) + " cannot be read";
        return nullptr;
    }
    const FrameGrid grid(source.time(0), format.timeScale, format.sampleRate, outputRate,
                         packetSamples(format, first));
    return std::unique_ptr<SourceReader>(
        new SourceReader(format, source, std::move(decoder), grid, decoderPrimingSamples(format)));
}

SourceReader::SourceReader(const SourceFormat& format, PacketSource& source,
                           CodecContextPtr decoder, FrameGrid grid, int64_t primingSamples)
    : mFormat(format),
      mSource(source),
      mDecoder(std::move(decoder)),
      mGrid(grid),
      mPrimingSamples(primingSamples),
      mCount(source.count()),
      mFrame(av_frame_alloc()),
      mPacket(av_packet_alloc()) {}

SourceReader::~SourceReader() = default;

int64_t SourceReader::packetPosition(size_t index) const {
    return index < mCount ? mGrid.sourcePosition(mSource.time(index)) : INT64_MAX;
}

size_t SourceReader::packetAt(int64_t position) const {
    size_t index =
        std::min(mSource.firstAtOrAfter(mGrid.timeOfSourcePosition(position)), mCount - 1);
    for (int step = 0;
         step < kMaxLookupSteps && index + 1 < mCount && packetPosition(index + 1) <= position;
         ++step) {
        ++index;
    }
    for (int step = 0; step < kMaxLookupSteps && index > 0 && packetPosition(index) > position;
         ++step) {
        --index;
    }
    return index;
}

bool SourceReader::seek(int64_t position, std::string& error) {
    if (mFrame == nullptr || mPacket == nullptr) {
        error = "no memory for the decoder's frames";
        return false;
    }
    mCursor = std::max<int64_t>(0, position);
    mNext = packetAt(mCursor - mPrimingSamples);
    mFirstPacket = mNext;
    mCursorAtSend = mCursor;
    return true;
}

bool SourceReader::sendNext(std::string& error) {
    if (mNext >= mCount) {
        // The end of stream, once: the decoder gives what it still holds, then AVERROR_EOF.
        // (The decoders used hold nothing back, so this only ends the stream.)
        if (!mFlushed) {
            mFlushed = true;
            (void)avcodec_send_packet(mDecoder.get(), nullptr);  // cannot fail at this point
        }
        return true;
    }
    const size_t index = mNext++;
    mPacketCursor = packetPosition(index);
    if (!mSource.read(index, mBytes)) {
        error = packetText(index) + " cannot be read";
        return false;
    }
    appendFollowingPcm();
    mPacketLimit = packetPosition(mNext);
    std::string why;
    if (!checkPacket(mFormat, mBytes, why)) {
        error = packetText(index) + " does not decode: " + why;
        return false;
    }
    if (mBytes.empty()) {
        return true;  // nothing to decode (an empty packet would end the stream)
    }
    if (mBytes.size() > size_t(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
        error = packetText(index) + " has " + std::to_string(mBytes.size()) + " bytes";
        return false;
    }
    av_packet_unref(mPacket.get());
    if (av_new_packet(mPacket.get(), static_cast<int>(mBytes.size())) < 0) {
        error = "no memory for " + packetText(index);
        return false;
    }
    std::memcpy(mPacket->data, mBytes.data(), mBytes.size());
    if (const int result = avcodec_send_packet(mDecoder.get(), mPacket.get()); result < 0) {
        error = packetText(index) + " does not decode: " + libavError(result);
        return false;
    }
    return true;
}

void SourceReader::appendFollowingPcm() {
    if (mFormat.codec != codec::Codec::PCM) {
        return;
    }
    const size_t frameBytes = size_t(mFormat.channels) * (mFormat.bitsPerSample / 8);
    int64_t end = later(mPacketCursor, int64_t(mBytes.size() / frameBytes));
    while (mBytes.size() % frameBytes == 0 && mBytes.size() < kPcmBatchBytes && mNext < mCount &&
           packetPosition(mNext) == end && mSource.read(mNext, mFollowing) &&
           mFollowing.size() % frameBytes == 0) {
        mBytes.insert(mBytes.end(), mFollowing.begin(), mFollowing.end());
        end = later(end, int64_t(mFollowing.size() / frameBytes));
        ++mNext;
    }
}

bool SourceReader::next(Piece& piece, std::string& error) {
    piece = Piece{};
    for (;;) {
        if (mHaveFrame) {
            const int64_t position = mFrameStart + mFrameOffset;
            const int64_t end = std::min(later(mFrameStart, mFrame->nb_samples), mFrameLimit);
            if (position >= end) {
                mHaveFrame = false;
            } else if (position < mCursor) {
                mFrameOffset += static_cast<int>(std::min(mCursor, end) - position);
            } else if (position > mCursor) {
                piece.count = static_cast<int>(std::min(position - mCursor, kMaxSilencePiece));
                mCursor += piece.count;
                return true;
            } else {
                piece = Piece{mFrame.get(), mFrameOffset, static_cast<int>(end - position)};
                mFrameOffset += piece.count;
                mCursor += piece.count;
                return true;
            }
            continue;
        }
        const int result = avcodec_receive_frame(mDecoder.get(), mFrame.get());
        if (result == 0) {
            if (mFrame->sample_rate != static_cast<int>(mFormat.sampleRate)) {
                error = packetText(mNext - 1) + " decodes at " +
                        std::to_string(mFrame->sample_rate) + " Hz, the track says " +
                        std::to_string(mFormat.sampleRate) + " Hz";
                return false;
            }
            mFrameStart = mPacketCursor;
            mFrameLimit = mPacketLimit;
            mPacketCursor = later(mPacketCursor, mFrame->nb_samples);
            mFrameOffset = 0;
            mHaveFrame = true;
            continue;
        }
        if (result == AVERROR_EOF) {
            return true;  // the end of the track: piece.count is 0
        }
        if (result != AVERROR(EAGAIN)) {
            error = packetText(mNext - 1) + " does not decode: " + libavError(result);
            return false;
        }
        // The decoder wants the next packet. Count the packets that gave nothing.
        const bool sentOne = mNext > mFirstPacket;
        mFruitlessPackets = sentOne && mCursor == mCursorAtSend ? mFruitlessPackets + 1 : 0;
        if (mFruitlessPackets > kMaxFruitlessPackets) {
            error = "packets " + std::to_string(mNext - mFruitlessPackets) + " to " +
                    std::to_string(mNext - 1) + " hold no sound at their times";
            return false;
        }
        mCursorAtSend = mCursor;
        if (!sendNext(error)) {
            return false;
        }
    }
}

}  // namespace transcode
