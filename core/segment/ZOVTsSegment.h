#pragma once
// The transport-stream segment format (ISO/IEC 13818-1): every segment one program of at most
// one video and one audio stream, PAT, PMT, one PES packet per sample with a PCR in its first
// TS packet, then the trailer that brings every PID's continuity counter to a multiple of 16,
// so that segments played back to back continue each count without a jump.
//
// PIDs: PMT 0x100, audio 0x101 (AAC in ADTS, stream_type 0x0F), video 0x102 (H.264, 0x1B),
// timestamps in microseconds. The PMT lists the video stream first: players that take the
// program's first stream as the one to seek on land a seek on a video frame.
//
// ZOVTsProgram: what a channel's segments carry (its streamed tracks and their framing), made
// once when the channel opens its file; immutable, any thread. Its plan of a segment comes
// from the sample tables alone. ZOVTsSegment: one segment muxed from a plan, one user on one
// thread; it shares with others only the immutable source and program.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/demux/ZOVSampleSource.h"
#include "core/mpegts/Ap4Mpeg2Ts.h"
#include "core/segment/ZOVSegmentMuxer.h"
#include "core/segment/ZOVTsFraming.h"

class ZOVTsProgram {
public:
    struct Plan {
        // In the order the segment carries them: decoding time, audio before video on equal
        // times, each track's samples in their order; with each one's payload size.
        std::vector<ZOVSampleRef> samples;
        std::vector<uint64_t> payloadSizes;
        uint64_t length = 0;  // the transport stream's bytes
        size_t leftOut = 0;   // samples between the cuts that the segment cannot carry
    };

    // The program of the streamed tracks of source (0: none). A track whose samples cannot
    // be framed stays declared (its samples are left out of every plan) and the reason goes
    // into audioProblem or videoProblem.
    static std::shared_ptr<const ZOVTsProgram> make(const ZOVSampleSource& source, int audioTrack,
                                                    int videoTrack, std::string& audioProblem,
                                                    std::string& videoProblem);

    // The plan of the segment [start, end) (microseconds).
    Plan plan(const ZOVSampleSource& source, int64_t start, int64_t end) const;

    int audioTrack() const { return mAudioTrack; }
    int videoTrack() const { return mVideoTrack; }
    // The framing of a stream's samples; null when they cannot be framed.
    const ZOVTsFraming* framing(int32_t type) const;

private:
    ZOVTsProgram() = default;
    int mAudioTrack = 0;
    int mVideoTrack = 0;
    std::shared_ptr<const ZOVTsFraming> mAudio;
    std::shared_ptr<const ZOVTsFraming> mVideo;
};

class ZOVTsSegment : public ZOVSegmentMuxer {
public:
    ZOVTsSegment(std::shared_ptr<const ZOVSampleSource> source,
                 std::shared_ptr<const ZOVTsProgram> program, ZOVTsProgram::Plan plan);
    ~ZOVTsSegment() override;
    ZOVTsSegment(const ZOVTsSegment&) = delete;
    ZOVTsSegment& operator=(const ZOVTsSegment&) = delete;

    uint64_t length() const override { return mPlan.length; }
    bool write(uint8_t* out, size_t room, size_t& written) override;
    bool done() const override { return mStage == Stage::Done; }
    std::string error() const override { return mError; }
    uint64_t bytesRead() const override { return mReader->bytesRead(); }
    uint64_t readCount() const override { return mReader->readCount(); }

private:
    enum class Stage { Start, Samples, Trailer, Done };
    // Packs what fits into out (room bytes, whole packets) and adds it to packed.
    bool pack(uint8_t* out, size_t room, size_t& packed);
    bool fail(const std::string& why);

    std::shared_ptr<const ZOVSampleSource> mSource;
    std::shared_ptr<const ZOVTsProgram> mProgram;
    ZOVTsProgram::Plan mPlan;
    std::unique_ptr<ZOVSampleReader> mReader;
    AP4_Mpeg2TsWriter mWriter;
    AP4_Mpeg2TsWriter::SampleStream* mAudio = nullptr;  // owned by mWriter
    AP4_Mpeg2TsWriter::SampleStream* mVideo = nullptr;
    AP4_Mpeg2TsWriter::SampleStream::PesPacking mPacking;
    AP4_Mpeg2TsWriter::SampleStream* mPacked = nullptr;  // the stream of the sample in mPacking
    ZOVTsPayload mPayload;
    Stage mStage = Stage::Start;
    size_t mNext = 0;       // the next sample of the plan to start
    uint64_t mWritten = 0;  // bytes handed out so far
    std::string mError;
};
