#include "mediaserver/ZOVSegmentStream.h"

#include <easylogging++.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "core/foundation/mediatype.h"
#include "core/mpegts/Ap4ByteStream.h"
#include "core/mpegts/Ap4Results.h"
#include "core/mpegts/Ap4Sample.h"

namespace {

// Transport-stream layout of every segment (ISO/IEC 13818-1): one program, PMT on 0x100, AAC
// in ADTS (stream_type 0x0F) on 0x101, H.264 (0x1B) on 0x102; timestamps in µs.
const uint16_t kPmtPid = AP4_MPEG2_TS_DEFAULT_PID_PMT;
const uint16_t kAudioPid = AP4_MPEG2_TS_DEFAULT_PID_AUDIO;
const uint16_t kVideoPid = AP4_MPEG2_TS_DEFAULT_PID_VIDEO;
const uint8_t kAudioStreamType = AP4_MPEG2_STREAM_TYPE_ISO_IEC_13818_7;
const uint8_t kVideoStreamType = AP4_MPEG2_STREAM_TYPE_AVC;
const uint16_t kAudioStreamId = AP4_MPEG2_TS_DEFAULT_STREAM_ID_AUDIO;
const uint16_t kVideoStreamId = AP4_MPEG2_TS_DEFAULT_STREAM_ID_VIDEO;
const uint32_t kTimeScale = 1000000;
// The trailer's most packets: up to 15 fillers on each of four PIDs.
const size_t kTrailerRoom = 4 * 15 * AP4_MPEG2TS_PACKET_SIZE;

// A byte stream over a fixed stretch of memory, for the writer's PSI packets and trailer: a
// write that does not fit is refused whole.
class FixedStream : public AP4_ByteStream {
public:
    FixedStream(uint8_t* out, size_t room) : mOut(out), mRoom(room) {}
    void AddReference() override {}
    void Release() override {}  // lives on the stack
    AP4_Result ReadPartial(void*, AP4_Size, AP4_Size& read) override {
        read = 0;
        return AP4_ERROR_NOT_SUPPORTED;
    }
    AP4_Result WritePartial(const void* buffer, AP4_Size size, AP4_Size& written) override {
        written = 0;
        if (size > mRoom - mUsed) {
            return AP4_ERROR_OUT_OF_RANGE;
        }
        std::memcpy(mOut + mUsed, buffer, size);
        mUsed += size;
        written = size;
        return AP4_SUCCESS;
    }
    AP4_Result Seek(AP4_Position) override { return AP4_ERROR_NOT_SUPPORTED; }
    AP4_Result Tell(AP4_Position& position) override {
        position = mUsed;
        return AP4_SUCCESS;
    }
    AP4_Result GetSize(AP4_LargeSize& size) override {
        size = mUsed;
        return AP4_SUCCESS;
    }
    size_t used() const { return mUsed; }

private:
    uint8_t* mOut;
    size_t mRoom;
    size_t mUsed = 0;
};

// Pieces are taken and given back on the thread that sends them, a few per reply: each thread
// keeps the memory of a few for the next ones.
std::atomic<size_t> gPooledPieces{0};
struct PiecePool {
    static constexpr size_t kKept = 8;
    std::vector<uint8_t*> free;
    ~PiecePool() {
        gPooledPieces -= free.size();
        for (uint8_t* piece : free) {
            delete[] piece;
        }
    }
};
thread_local PiecePool gPieces;

uint8_t* takePiece() {
    if (gPieces.free.empty()) {
        return new uint8_t[ZOVSegmentStream::kPieceBytes];
    }
    uint8_t* piece = gPieces.free.back();
    gPieces.free.pop_back();
    --gPooledPieces;
    return piece;
}

// The piece's memory comes back as the context: the bytes handed out are read-only.
void givePiece(const void* /*data*/, size_t /*size*/, void* context) {
    auto* piece = static_cast<uint8_t*>(context);
    if (gPieces.free.size() < PiecePool::kKept) {
        gPieces.free.push_back(piece);
        ++gPooledPieces;
    } else {
        delete[] piece;
    }
}

// One call of PackPackets, for ZOVSampleReader::readGuarded.
struct PackStep {
    AP4_Mpeg2TsWriter::SampleStream* stream;
    AP4_Mpeg2TsWriter::SampleStream::PesPacking* packing;
    AP4_UI08* out;
    AP4_UI32 room;  // whole packets
    AP4_UI32 packed;
};
void packStep(void* context) {
    auto* step = static_cast<PackStep*>(context);
    step->packed = step->stream->PackPackets(*step->packing, step->out, step->room);
}

}  // namespace

ZOVSegmentStream::Plan ZOVSegmentStream::plan(const ZOVSampleSource& source, int audioTrack,
                                              int videoTrack, int64_t start, int64_t end) {
    Plan plan;
    plan.audio = audioTrack != 0;
    plan.video = videoTrack != 0;
    std::vector<ZOVSampleRef> audio;
    std::vector<ZOVSampleRef> video;
    if (plan.audio) {
        (void)source.collect(audioTrack, start, end, audio, plan.leftOut);
    }
    if (plan.video) {
        (void)source.collect(videoTrack, start, end, video, plan.leftOut);
    }
    // The tracks interleaved by decoding time, audio first on equal times, each track's
    // samples in their own (the file's decoding) order: a file whose times run backwards
    // within a track (a fragment placed before the one ahead of it) keeps that order rather
    // than having its frames reordered for a decoder.
    plan.samples.reserve(audio.size() + video.size());
    size_t a = 0;
    size_t v = 0;
    while (a < audio.size() || v < video.size()) {
        if (v == video.size() || (a < audio.size() && audio[a].dts <= video[v].dts)) {
            plan.samples.push_back(audio[a++]);
        } else {
            plan.samples.push_back(video[v++]);
        }
    }
    AP4_Mpeg2TsSegmentSize size;
    for (const ZOVSampleRef& sample : plan.samples) {
        if (sample.type == AudioStream) {
            size.AddAudioSample(sample.payloadSize);
        } else {
            size.AddVideoSample(sample.payloadSize);
        }
    }
    plan.length = size.GetBytes();
    return plan;
}

size_t ZOVSegmentStream::pooledBytes() {
    return gPooledPieces * kPieceBytes;
}

ZOVSegmentStream::ZOVSegmentStream(std::shared_ptr<const ZOVSampleSource> source, Plan plan,
                                   std::string label)
    : mSource(std::move(source)),
      mPlan(std::move(plan)),
      mLabel(std::move(label)),
      mReader(mSource->newReader()),
      mWriter(kPmtPid) {}

ZOVSegmentStream::~ZOVSegmentStream() = default;

bool ZOVSegmentStream::fail(const std::string& why) {
    if (!mFailed) {
        mFailed = true;
        LOG(WARNING) << "The " << mLabel << " could not be sent whole (" << why
                     << "); its connection is closed after " << mSent << " of " << mPlan.length
                     << " bytes";
    }
    return false;
}

bool ZOVSegmentStream::NextPiece(Piece& piece) {
    if (mFailed || mStage == Stage::Done) {
        return fail("asked for more than it holds");
    }
    uint8_t* memory = takePiece();
    size_t packed = 0;
    const size_t room = mSent == 0 ? kFirstPieceBytes : kPieceBytes;
    if (!pack(memory, room, packed) || packed == 0 || mSent + packed > mPlan.length ||
        (mStage == Stage::Done && mSent + packed != mPlan.length)) {
        givePiece(memory, 0, memory);
        return fail(mFailed ? "" : "its bytes came out other than planned");
    }
    mSent += packed;
    piece.data = memory;
    piece.size = packed;
    piece.release = &givePiece;
    piece.context = memory;
    return true;
}

bool ZOVSegmentStream::pack(uint8_t* out, size_t room, size_t& packed) {
    packed = 0;
    if (mStage == Stage::Start) {
        // The program declares only the streams the file has: a stream that never carries a
        // packet, named as the PCR_PID, would point players at a clock that does not exist
        // (ISO/IEC 13818-1 2.4.4.9). The writer puts the PCR_PID on video when it is declared,
        // else on audio, which is where the PCRs go.
        if (mPlan.audio && (AP4_FAILED(mWriter.SetAudioStream(kTimeScale, kAudioStreamType,
                                                              kAudioStreamId, mAudio, kAudioPid,
                                                              nullptr, 0)) ||
                            mAudio == nullptr)) {
            return fail("MPEG2 TS, failed to create audio stream");
        }
        if (mPlan.video && (AP4_FAILED(mWriter.SetVideoStream(kTimeScale, kVideoStreamType,
                                                              kVideoStreamId, mVideo, kVideoPid,
                                                              nullptr, 0)) ||
                            mVideo == nullptr)) {
            return fail("MPEG2 TS, failed to create video stream");
        }
        FixedStream psi(out, room);
        if (AP4_FAILED(mWriter.WritePAT(psi)) || AP4_FAILED(mWriter.WritePMT(psi))) {
            return fail("the program tables could not be written");
        }
        packed = psi.used();
        mStage = Stage::Samples;
    }
    while (mStage == Stage::Samples && room - packed >= AP4_MPEG2TS_PACKET_SIZE) {
        if (mPacked == nullptr || mPacking.Done()) {
            if (mPacked != nullptr && mPacking.short_payload) {
                return fail("a sample's bytes ended before their planned size");
            }
            mPacked = nullptr;
            if (mNext == mPlan.samples.size()) {
                mStage = Stage::Trailer;
                break;
            }
            const ZOVSampleRef& sample = mPlan.samples[mNext];
            AP4_Mpeg2TsPayload* payload = nullptr;
            if (mReader->load(mPlan.samples, mNext, payload) != ZOV_SUCCESS) {
                return fail(mReader->error());
            }
            AP4_Sample record;
            record.SetDts(static_cast<AP4_UI64>(sample.dts));
            const int64_t delta = sample.pts > sample.dts ? sample.pts - sample.dts : 0;
            record.SetCtsDelta(static_cast<AP4_SI32>(std::min<int64_t>(delta, INT32_MAX)));
            record.SetSync(sample.sync);
            AP4_Mpeg2TsWriter::SampleStream* stream =
                sample.type == AudioStream ? mAudio : mVideo;
            if (stream == nullptr) {
                return fail("a sample of a stream the program does not declare");
            }
            const AP4_Result started = stream->StartSample(record, *payload, true, mPacking);
            if (AP4_FAILED(started)) {
                return fail(std::string("the muxer refused a sample: ") + AP4_ResultText(started));
            }
            mPacked = stream;
            ++mNext;
        }
        // The payloads' bytes may lie in the file's mapping: a file cut short meanwhile stops
        // the packing instead of the process.
        PackStep step{mPacked, &mPacking, out + packed,
                      static_cast<AP4_UI32>((room - packed) / AP4_MPEG2TS_PACKET_SIZE), 0};
        if (!mReader->readGuarded(&packStep, &step)) {
            return fail(mReader->error());
        }
        packed += step.packed * AP4_MPEG2TS_PACKET_SIZE;
    }
    if (mStage == Stage::Trailer && room - packed >= kTrailerRoom + 2 * AP4_MPEG2TS_PACKET_SIZE) {
        FixedStream trailer(out + packed, room - packed);
        if (AP4_FAILED(mWriter.WriteMPEG2PacketCCTO16(trailer))) {
            return fail("the trailer could not be written");
        }
        packed += trailer.used();
        mStage = Stage::Done;
    }
    return true;
}
