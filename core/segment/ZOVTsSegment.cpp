#include "core/segment/ZOVTsSegment.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/foundation/mediatype.h"
#include "core/mpegts/Ap4ByteStream.h"
#include "core/mpegts/Ap4Results.h"
#include "core/mpegts/Ap4Sample.h"

namespace {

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

std::shared_ptr<const ZOVTsProgram> ZOVTsProgram::make(const ZOVSampleSource& source,
                                                       int audioTrack, int videoTrack,
                                                       std::string& audioProblem,
                                                       std::string& videoProblem) {
    std::shared_ptr<ZOVTsProgram> program(new ZOVTsProgram());
    program->mAudioTrack = audioTrack;
    program->mVideoTrack = videoTrack;
    const auto framingOf = [&source](int track, std::string& problem) {
        const ZOVTrackFormat* format = source.format(track);
        if (format == nullptr) {
            problem = "track " + std::to_string(track) + " is not selected";
            return std::shared_ptr<const ZOVTsFraming>();
        }
        return ZOVTsFraming::of(*format, problem);
    };
    if (audioTrack != 0) {
        program->mAudio = framingOf(audioTrack, audioProblem);
    }
    if (videoTrack != 0) {
        program->mVideo = framingOf(videoTrack, videoProblem);
    }
    return program;
}

const ZOVTsFraming* ZOVTsProgram::framing(int32_t type) const {
    return type == AudioStream ? mAudio.get() : type == VideoStream ? mVideo.get() : nullptr;
}

ZOVTsProgram::Plan ZOVTsProgram::plan(const ZOVSampleSource& source, int64_t start,
                                      int64_t end) const {
    Plan plan;
    std::vector<ZOVSampleRef> audio;
    std::vector<ZOVSampleRef> video;
    if (mAudioTrack != 0) {
        (void)source.collect(mAudioTrack, start, end, audio, plan.leftOut);
    }
    if (mVideoTrack != 0) {
        (void)source.collect(mVideoTrack, start, end, video, plan.leftOut);
    }
    // The tracks interleaved by decoding time, audio first on equal times, each track's
    // samples in their own (the file's decoding) order: a file whose times run backwards
    // within a track (a fragment placed before the one ahead of it) keeps that order rather
    // than having its frames reordered for a decoder.
    plan.samples.reserve(audio.size() + video.size());
    plan.payloadSizes.reserve(audio.size() + video.size());
    std::vector<uint8_t> scratch;  // the bytes of a sample whose payload size needs them
    AP4_Mpeg2TsSegmentSize size;
    const auto add = [&](const ZOVSampleRef& sample) {
        const ZOVTsFraming* framed = framing(sample.type);
        uint64_t payload = 0;
        if (framed == nullptr || !framed->payloadSize(sample, source, scratch, payload)) {
            ++plan.leftOut;
            return;
        }
        plan.samples.push_back(sample);
        plan.payloadSizes.push_back(payload);
        if (sample.type == AudioStream) {
            size.AddAudioSample(payload);
        } else {
            size.AddVideoSample(payload);
        }
    };
    size_t a = 0;
    size_t v = 0;
    while (a < audio.size() || v < video.size()) {
        if (v == video.size() || (a < audio.size() && audio[a].dts <= video[v].dts)) {
            add(audio[a++]);
        } else {
            add(video[v++]);
        }
    }
    plan.length = size.GetBytes();
    return plan;
}

ZOVTsSegment::ZOVTsSegment(std::shared_ptr<const ZOVSampleSource> source,
                           std::shared_ptr<const ZOVTsProgram> program, ZOVTsProgram::Plan plan)
    : mSource(std::move(source)),
      mProgram(std::move(program)),
      mPlan(std::move(plan)),
      mReader(mSource->newReader()),
      mWriter(kPmtPid) {}

ZOVTsSegment::~ZOVTsSegment() = default;

bool ZOVTsSegment::fail(const std::string& why) {
    if (mError.empty()) {
        mError = why;
    }
    mStage = Stage::Done;
    return false;
}

bool ZOVTsSegment::write(uint8_t* out, size_t room, size_t& written) {
    written = 0;
    if (!mError.empty()) {
        return false;
    }
    if (mStage == Stage::Done) {
        return fail("asked for more than it holds");
    }
    size_t packed = 0;
    if (!pack(out, room, packed)) {
        return false;
    }
    if (packed == 0 || mWritten + packed > mPlan.length ||
        (mStage == Stage::Done && mWritten + packed != mPlan.length)) {
        return fail("its bytes came out other than planned");
    }
    mWritten += packed;
    written = packed;
    return true;
}

bool ZOVTsSegment::pack(uint8_t* out, size_t room, size_t& packed) {
    if (mStage == Stage::Start) {
        // The program declares only the streams the file has: a stream that never carries a
        // packet, named as the PCR_PID, would point players at a clock that does not exist
        // (ISO/IEC 13818-1 2.4.4.9). The writer puts the PCR_PID on video when it is declared,
        // else on audio, which is where the PCRs go.
        if (mProgram->audioTrack() != 0 &&
            (AP4_FAILED(mWriter.SetAudioStream(kTimeScale, kAudioStreamType, kAudioStreamId,
                                               mAudio, kAudioPid, nullptr, 0)) ||
             mAudio == nullptr)) {
            return fail("MPEG2 TS, failed to create audio stream");
        }
        if (mProgram->videoTrack() != 0 &&
            (AP4_FAILED(mWriter.SetVideoStream(kTimeScale, kVideoStreamType, kVideoStreamId,
                                               mVideo, kVideoPid, nullptr, 0)) ||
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
            const ZOVTsFraming* framing = mProgram->framing(sample.type);
            AP4_Mpeg2TsWriter::SampleStream* stream =
                sample.type == AudioStream ? mAudio : mVideo;
            if (stream == nullptr || framing == nullptr) {
                return fail("a sample of a stream the program does not declare");
            }
            const uint8_t* bytes = nullptr;
            if (mReader->load(mPlan.samples, mNext, bytes) != ZOV_SUCCESS) {
                return fail(mReader->error());
            }
            mPayload.set(*framing, sample, bytes, mPlan.payloadSizes[mNext]);
            AP4_Sample record;
            record.SetDts(static_cast<AP4_UI64>(sample.dts));
            const int64_t delta = sample.pts > sample.dts ? sample.pts - sample.dts : 0;
            record.SetCtsDelta(static_cast<AP4_SI32>(std::min<int64_t>(delta, INT32_MAX)));
            record.SetSync(sample.sync);
            const AP4_Result started = stream->StartSample(record, mPayload, true, mPacking);
            if (AP4_FAILED(started)) {
                return fail(std::string("the muxer refused a sample: ") + AP4_ResultText(started));
            }
            mPacked = stream;
            ++mNext;
        }
        // The bytes may lie in the file's mapping: a file cut short meanwhile stops the
        // packing instead of the process.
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
