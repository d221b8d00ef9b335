// makeSegment: one segment's frames of the continuous encoding, primed from a little before.

#include "core/transcode/Transcode.h"

#include <algorithm>
#include <climits>

#include "core/transcode/AacEncoder.h"
#include "core/transcode/FrameGrid.h"
#include "core/transcode/SampleConverter.h"
#include "core/transcode/SourceReader.h"

namespace transcode {

namespace {

// Frames the encoder makes and drops before a segment's first frame. Frame k is the MDCT of
// the output samples of frames k - 1 and k, so one frame before gives it its overlap; the
// further ones let the encoder's state settle where the continuous encoding has it. A fresh
// encoder takes the silence before its first samples for an attack and switches to short
// windows, so the first frames it makes do not join the frames before the cut. Measured on the
// test tones: with 1 or 2 frames the joins are 14 to 17 dB from the continuous encoding, with
// 3 some 55 dB, with 4 or more every frame is the continuous encoding's to the byte. Twice
// that, for sound whose window switching settles less quickly than a tone's.
constexpr int64_t kEncoderPrimingFrames = 8;
// Source samples the resampler sees before the first output sample kept: more than half its
// filter, whose first outputs see a mirrored start instead of the sound before.
constexpr int64_t kResamplerPrimingSamples = 256;

// Reads, converts and encodes from the encoder's first primed frame on, handing the frames in
// [first, last) to the sink.
class SegmentRun {
public:
    SegmentRun(SourceReader& reader, SampleConverter& converter, AacEncoder& encoder,
               const FrameSink& sink, int64_t startFrame, int64_t first, int64_t last)
        : mGrid(reader.grid()),
          mReader(reader),
          mConverter(converter),
          mEncoder(encoder),
          mSink(sink),
          mNextInput(startFrame),
          mNextOutput(startFrame),
          mFirst(first),
          mLast(last) {}

    [[nodiscard]] bool run(std::string& error) {
        while (!mDone) {
            if (!fill(error)) {
                return false;
            }
            const int samples = std::min<int>(mConverter.available(), kAacFrameSamples);
            AVFrame* frame = nullptr;
            if (samples > 0) {
                frame = mEncoder.frame(samples);
                if (frame == nullptr || !mConverter.take(*frame, samples)) {
                    error = "no memory for a frame of samples";
                    return false;
                }
                frame->pts = mNextInput++ * kAacFrameSamples;
            }
            bool handedOut = true;
            const auto take = [&](AVPacket& packet) {
                handedOut = handOut(packet, error);
                return handedOut && !mDone;
            };
            if (!mEncoder.encode(frame, take, error) || !handedOut) {
                return false;
            }
            mDone = mDone || frame == nullptr;
        }
        return true;
    }

private:
    // Queues at least a frame of samples, unless the track ends first.
    [[nodiscard]] bool fill(std::string& error) {
        while (!mSourceEnded && mConverter.available() < kAacFrameSamples) {
            SourceReader::Piece piece;
            if (!mReader.next(piece, error)) {
                return false;
            }
            if (piece.count == 0) {
                mSourceEnded = true;
                return mConverter.finish(error);
            }
            if (!mConverter.push(piece, error)) {
                return false;
            }
        }
        return true;
    }

    // Takes one packet of the encoder, frame mNextOutput of the continuous encoding: hands it
    // to the sink when it is in the segment. False, with error set, when the sink stops.
    [[nodiscard]] bool handOut(const AVPacket& packet, std::string& error) {
        const int64_t index = mNextOutput++;
        if (packet.pts != (index - 1) * kAacFrameSamples) {
            error = "the encoder's frame " + std::to_string(index) + " has the time " +
                    std::to_string(packet.pts);
            return false;
        }
        mDone = index + 1 >= mLast;
        if (index < mFirst) {
            return true;
        }
        AacFrame frame;
        frame.index = index;
        frame.time = mGrid.frameTime(index);
        frame.data.assign(packet.data, packet.data + packet.size);
        if (!mSink(std::move(frame))) {
            error = "the frame sink stopped at frame " + std::to_string(index);
            return false;
        }
        return true;
    }

    const FrameGrid& mGrid;
    SourceReader& mReader;
    SampleConverter& mConverter;
    AacEncoder& mEncoder;
    const FrameSink& mSink;
    int64_t mNextInput;   // the index of the next frame of samples given to the encoder
    int64_t mNextOutput;  // the index of the encoder's next frame
    int64_t mFirst;
    int64_t mLast;
    bool mSourceEnded = false;
    bool mDone = false;
};

}  // namespace

bool makeSegment(const SourceFormat& format, PacketSource& source, int64_t startTime,
                 int64_t endTime, const FrameSink& sink, std::string& error) {
    error.clear();
    if (!canConvert(format)) {
        const bool pcm = format.codec == codec::Codec::PCM;
        error = std::string("cannot convert ") + codec::codecName(format.codec) +
                (pcm ? " of " + std::to_string(format.bitsPerSample) + " bits" : "") + ", " +
                std::to_string(format.channels) + " channels at " +
                std::to_string(format.sampleRate) + " Hz";
        return false;
    }
    const OutputFormat output = outputFor(format);
    std::unique_ptr<SourceReader> reader =
        SourceReader::open(format, source, output.sampleRate, error);
    if (reader == nullptr) {
        return false;
    }
    const FrameGrid& grid = reader->grid();
    // Frame indexes from times at the far end of their range stop where their sample counts
    // still fit (no track comes near).
    constexpr int64_t kMaxFrames = INT64_MAX / kAacFrameSamples / 2;
    const int64_t first = std::min(
        kMaxFrames, startTime <= grid.firstTime() ? 0 : grid.firstFrameAtOrAfter(startTime));
    const int64_t last = std::min(kMaxFrames, grid.firstFrameAtOrAfter(endTime));
    if (last <= first) {
        return true;
    }
    const int64_t startFrame = std::max<int64_t>(0, first - kEncoderPrimingFrames);
    const int64_t outputStart = startFrame * kAacFrameSamples;
    const FrameGrid::Start start =
        grid.startFor(outputStart, grid.resamples() ? kResamplerPrimingSamples : 0);
    std::unique_ptr<SampleConverter> converter =
        SampleConverter::create(output, format.sampleRate, error);
    std::unique_ptr<AacEncoder> encoder =
        converter != nullptr ? AacEncoder::open(output, error) : nullptr;
    if (encoder == nullptr || !reader->seek(start.sourcePosition, error)) {
        return false;
    }
    converter->skip(outputStart - start.outputPosition);
    SegmentRun run(*reader, *converter, *encoder, sink, startFrame, first, last);
    return run.run(error);
}

bool makeSegment(const SourceFormat& format, PacketSource& source, int64_t startTime,
                 int64_t endTime, std::vector<AacFrame>& out, std::string& error) {
    out.clear();
    return makeSegment(
        format, source, startTime, endTime,
        [&out](AacFrame&& frame) {
            out.push_back(std::move(frame));
            return true;
        },
        error);
}

}  // namespace transcode
