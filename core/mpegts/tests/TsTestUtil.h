#pragma once
// Small helpers shared by the transport-stream tests: byte vectors, a memory stream that is
// released at scope end, and a writer set up as the VOD channel sets it up.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "core/mpegts/Ap4ByteStream.h"
#include "core/mpegts/Ap4Mpeg2Ts.h"

namespace tstest {

using Bytes = std::vector<uint8_t>;

// Runs of stuffing, and byte lists joined: Cat({{0x47, 0x40}, Stuffing(3)}).
inline Bytes Stuffing(size_t count) {
    return Bytes(count, 0xFF);
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}
inline Bytes Slice(const Bytes& b, size_t offset, size_t size) {
    return Bytes(b.begin() + offset, b.begin() + offset + size);
}

// A memory stream owned by the test.
class MemoryStream {
public:
    explicit MemoryStream(AP4_Size size = 0) : mStream(new AP4_MemoryByteStream(size)) {}
    ~MemoryStream() { mStream->Release(); }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    AP4_MemoryByteStream& operator*() const { return *mStream; }
    AP4_MemoryByteStream* operator->() const { return mStream; }
    Bytes bytes() const {
        return Bytes(mStream->GetData(), mStream->GetData() + mStream->GetDataSize());
    }

private:
    AP4_MemoryByteStream* mStream;
};

// The writer with the system's PIDs, stream types, ids and microsecond time scale.
struct ChannelWriter {
    AP4_Mpeg2TsWriter writer{AP4_MPEG2_TS_DEFAULT_PID_PMT};
    AP4_Mpeg2TsWriter::SampleStream* audio = nullptr;
    AP4_Mpeg2TsWriter::SampleStream* video = nullptr;

    ChannelWriter() {
        // Cannot fail on a fresh writer; the setter tests cover the refusals.
        AP4_Result result = writer.SetAudioStream(1000000, AP4_MPEG2_STREAM_TYPE_ISO_IEC_13818_7,
                                                  AP4_MPEG2_TS_DEFAULT_STREAM_ID_AUDIO, audio,
                                                  AP4_MPEG2_TS_DEFAULT_PID_AUDIO, nullptr, 0);
        result = writer.SetVideoStream(1000000, AP4_MPEG2_STREAM_TYPE_AVC,
                                       AP4_MPEG2_TS_DEFAULT_STREAM_ID_VIDEO, video,
                                       AP4_MPEG2_TS_DEFAULT_PID_VIDEO, nullptr, 0);
        (void)result;
    }
};

// One sample through the given stream, with a PCR, as the channel writes it.
inline AP4_Result WriteSample(AP4_Mpeg2TsWriter::SampleStream* stream, const Bytes& data,
                              AP4_UI64 dts_us, AP4_SI32 cts_delta_us, AP4_ByteStream& output) {
    AP4_Sample sample;
    sample.SetDts(dts_us);
    sample.SetCtsDelta(cts_delta_us);
    AP4_DataBuffer buffer(data.data(), static_cast<AP4_Size>(data.size()));
    return stream->WriteSample(sample, buffer, true, output);
}

// A deterministic, recognisable payload.
inline Bytes Pattern(size_t size, uint8_t seed) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) {
        b[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return b;
}

struct TestSample {
    bool video = false;
    AP4_UI64 dtsUs = 0;
    AP4_SI32 ctsDeltaUs = 0;
    Bytes data;
};

// A mix in decoding order: 25 video access units per second of video_bytes each (every 25th
// three times larger, a key frame, with two frames of composition delay) and AAC frames of
// 1024 samples at 48 kHz of audio_bytes each, from start_us for `seconds` seconds.
inline std::vector<TestSample> MakeMix(int seconds, size_t video_bytes, size_t audio_bytes,
                                       AP4_UI64 start_us = 0) {
    std::vector<TestSample> out;
    const AP4_UI64 end_us = start_us + AP4_UI64(seconds) * 1000000;
    AP4_UI64 frame = 0;
    AP4_UI64 audio_frame = 0;
    for (;;) {
        AP4_UI64 video_dts = start_us + frame * 40000;
        AP4_UI64 audio_dts = start_us + audio_frame * 1024 * 1000000 / 48000;
        if (video_dts >= end_us && audio_dts >= end_us) {
            break;
        }
        if (video_dts <= audio_dts) {
            size_t size = frame % 25 == 0 ? 3 * video_bytes : video_bytes;
            out.push_back({true, video_dts, 80000, Pattern(size, uint8_t(frame))});
            ++frame;
        } else {
            out.push_back({false, audio_dts, 0, Pattern(audio_bytes, uint8_t(audio_frame))});
            ++audio_frame;
        }
    }
    return out;
}

// One segment as the VOD channel writes it; stops at the first refused sample, as the
// channel does, and still writes the trailer. Returns the first failure, if any.
inline AP4_Result MuxSegment(const std::vector<TestSample>& samples, AP4_ByteStream& output) {
    ChannelWriter w;
    AP4_Result first_failure = AP4_SUCCESS;
    auto note = [&first_failure](AP4_Result r) {
        if (AP4_FAILED(r) && AP4_SUCCEEDED(first_failure)) {
            first_failure = r;
        }
    };
    note(w.writer.WritePAT(output));
    note(w.writer.WritePMT(output));
    for (const TestSample& s : samples) {
        AP4_Result r =
            WriteSample(s.video ? w.video : w.audio, s.data, s.dtsUs, s.ctsDeltaUs, output);
        note(r);
        if (AP4_FAILED(r)) {
            break;
        }
    }
    note(w.writer.WriteMPEG2PacketCCTO16(output));
    return first_failure;
}

}  // namespace tstest
