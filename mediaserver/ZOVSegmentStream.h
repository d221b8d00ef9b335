#pragma once
// ZOVSegmentStream: one segment of a VOD channel, muxed into an MPEG-2 transport stream piece
// by piece as its reply is sent. What it carries is planned first, from the sample tables
// alone (ZOVSegmentStream::plan): the samples of the streamed tracks whose decoding times lie
// between the segment's cuts, in the order the stream carries them, and the exact length of
// the transport stream they make. The stream then reads their bytes (through its own
// ZOVSampleReader) and packs them into pieces of at most kPieceBytes, so that a segment of any
// size holds a piece and the reader's memory at a time.
//
// Transport-stream layout (ISO/IEC 13818-1): PAT, PMT (program 1 on PID 0x100; AAC in ADTS,
// stream_type 0x0F, on 0x101; H.264, 0x1B, on 0x102; each stream only when the channel streams
// that track), one PES packet per sample with a PCR in its first TS packet, then the trailer
// that brings every PID's continuity counter to a multiple of 16.
//
// Made by the channel under its manager's lock; then used on the HTTP thread that sends the
// reply, without any lock: it shares with others only the immutable sample source, which keeps
// the file open as long as the stream lives.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/demux/ZOVSampleSource.h"
#include "core/http/irequest.h"
#include "core/mpegts/Ap4Mpeg2Ts.h"

class ZOVSegmentStream : public Network::IHttpRequest::IResponseBody {
public:
    // The most bytes of one piece: whole TS packets, about 1 MiB (fewer, larger pieces cost
    // fewer passes of the event loop); the first one about 64 KiB, so that the first bytes
    // leave at once.
    static constexpr size_t kPieceBytes = 5577 * 188;
    static constexpr size_t kFirstPieceBytes = 348 * 188;

    struct Plan {
        bool audio = false;  // the program declares an audio stream
        bool video = false;  // and a video stream
        // In the order the segment carries them: decoding time, audio before video on equal
        // times, each track's samples in their order.
        std::vector<ZOVSampleRef> samples;
        uint64_t length = 0;  // the transport stream's bytes
        size_t leftOut = 0;   // samples between the cuts that the source cannot carry
    };
    // The plan of the segment [start, end) of the tracks (0: none streamed), with the streams
    // the program declares.
    static Plan plan(const ZOVSampleSource& source, int audioTrack, int videoTrack, int64_t start,
                     int64_t end);

    // The bytes of the pieces that the threads keep for their next replies: memory held for
    // reuse, not in use (the soak test tells it from a leak).
    static size_t pooledBytes();

    // label names the segment in log lines ("segment 3 of /path/file.mp4").
    ZOVSegmentStream(std::shared_ptr<const ZOVSampleSource> source, Plan plan, std::string label);
    ~ZOVSegmentStream() override;
    ZOVSegmentStream(const ZOVSegmentStream&) = delete;
    ZOVSegmentStream& operator=(const ZOVSegmentStream&) = delete;

    // The next piece; false (logged once) when the segment cannot be made as planned.
    bool NextPiece(Piece& piece) override;

    // The bytes read from the file so far, and in how many reads.
    uint64_t bytesRead() const { return mReader->bytesRead(); }
    uint64_t readCount() const { return mReader->readCount(); }

private:
    enum class Stage { Start, Samples, Trailer, Done };
    // Packs what fits into out (room bytes, whole packets); returns the bytes packed, or false
    // on a failure.
    bool pack(uint8_t* out, size_t room, size_t& packed);
    bool fail(const std::string& why);

    std::shared_ptr<const ZOVSampleSource> mSource;
    Plan mPlan;
    std::string mLabel;
    std::unique_ptr<ZOVSampleReader> mReader;
    AP4_Mpeg2TsWriter mWriter;
    AP4_Mpeg2TsWriter::SampleStream* mAudio = nullptr;  // owned by mWriter
    AP4_Mpeg2TsWriter::SampleStream* mVideo = nullptr;
    AP4_Mpeg2TsWriter::SampleStream::PesPacking mPacking;
    AP4_Mpeg2TsWriter::SampleStream* mPacked = nullptr;  // the stream of the sample in mPacking
    Stage mStage = Stage::Start;
    size_t mNext = 0;      // the next sample of the plan to start
    uint64_t mSent = 0;    // bytes handed out so far
    bool mFailed = false;
};
