// libFuzzer target: the segment muxer's packer (StartSample, then PackPackets a few TS packets
// at a time) against the plain writer (WriteSample, each TS packet on its own) on the same
// samples. The input chooses, for a few samples in a row: audio or video, a PCR or none, the
// time scale, the decoding time and composition offset (past 2^33 too), the payload's size,
// how many of its bytes the payload really has (the rest is padded), the lengths of the spans
// the packer gets it in (empty ones too), and how many packets each PackPackets call may
// pack. The plain writer gets the same bytes in one span. Both must give the same result, the
// same bytes, the same continuity counters and the same trailer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/mpegts/Ap4ByteStream.h"
#include "core/mpegts/Ap4Mpeg2Ts.h"
#include "core/mpegts/Ap4Sample.h"

namespace {

// The input read front to back; zeros once it is used up.
class Input {
public:
    Input(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
    uint64_t take(unsigned bytes) {
        uint64_t value = 0;
        for (unsigned i = 0; i < bytes; ++i) {
            value = value << 8 | (mAt < mSize ? mData[mAt++] : 0);
        }
        return value;
    }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mAt = 0;
};

// size bytes announced; the first `available` of bytes handed out in spans of the shape's
// lengths, taken in turn (a zero is an empty span), then no more. Each span's bytes lie in
// memory of their own, as a header and the bytes read from a file do: a packer that read on
// past a span would read other bytes (or, under AddressSanitizer, outside the allocation).
class ShapedPayload : public AP4_Mpeg2TsPayload {
public:
    ShapedPayload(const std::vector<uint8_t>& bytes, uint64_t size, uint64_t available,
                  const std::vector<uint64_t>& shape)
        : mSize(size) {
        for (uint64_t at = 0, turn = 0; at < available; ++turn) {
            const uint64_t length = std::min(shape[turn % shape.size()], available - at);
            mSpans.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
            at += length;
        }
    }
    AP4_UI64 GetSize() const override { return mSize; }
    bool NextSpan(AP4_Mpeg2TsSpan& span) override {
        if (mNext == mSpans.size()) {
            return false;
        }
        const std::vector<uint8_t>& next = mSpans[mNext++];
        span = {next.data(), next.size()};
        return true;
    }

private:
    uint64_t mSize;
    std::vector<std::vector<uint8_t>> mSpans;
    size_t mNext = 0;
};

// The channel's writer: both streams set, with the system's PIDs and stream ids.
struct Writer {
    AP4_Mpeg2TsWriter writer{AP4_MPEG2_TS_DEFAULT_PID_PMT};
    AP4_Mpeg2TsWriter::SampleStream* audio = nullptr;
    AP4_Mpeg2TsWriter::SampleStream* video = nullptr;
    explicit Writer(AP4_UI32 timescale) {
        if (AP4_FAILED(writer.SetAudioStream(timescale, AP4_MPEG2_STREAM_TYPE_ISO_IEC_13818_7,
                                             AP4_MPEG2_TS_DEFAULT_STREAM_ID_AUDIO, audio,
                                             AP4_MPEG2_TS_DEFAULT_PID_AUDIO)) ||
            AP4_FAILED(writer.SetVideoStream(timescale, AP4_MPEG2_STREAM_TYPE_AVC,
                                             AP4_MPEG2_TS_DEFAULT_STREAM_ID_VIDEO, video,
                                             AP4_MPEG2_TS_DEFAULT_PID_VIDEO))) {
            std::abort();
        }
    }
};

std::vector<uint8_t> bytesOf(AP4_MemoryByteStream& stream) {
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetDataSize());
}

// A finding: the packer and the plain writer disagree.
void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "packing_fuzzer: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const AP4_UI32 timescale = (in.take(1) & 1) != 0 ? 90000 : 1000000;
    Writer plain(timescale);
    Writer packer(timescale);
    AP4_MemoryByteStream* plainOut = new AP4_MemoryByteStream(0);
    std::vector<uint8_t> packed;
    const unsigned samples = 1 + static_cast<unsigned>(in.take(1) % 3);
    for (unsigned n = 0; n < samples; ++n) {
        const uint64_t flags = in.take(1);
        const bool video = (flags & 1) != 0;
        const bool withPcr = (flags & 2) != 0;
        AP4_Sample sample;
        // Small and huge times alike, as the segment muxer hands them over: below 2^63, with
        // a composition offset that is never negative.
        sample.SetDts(in.take(8) >> (1 + (flags >> 2 & 0x1F)));
        sample.SetCtsDelta(static_cast<AP4_SI32>(in.take(4) & 0x7FFFFFFF));
        const uint64_t payloadSize = in.take(3) % 200001;
        const uint64_t missing = (flags & 0x80) != 0 ? in.take(2) % (payloadSize + 1) : 0;
        std::vector<uint64_t> shape(1 + in.take(1) % 8);
        for (uint64_t& length : shape) {
            length = in.take(2) % 5000;
        }
        if (std::all_of(shape.begin(), shape.end(), [](uint64_t length) { return length == 0; })) {
            shape[0] = payloadSize;  // one span of it all: a payload must give its bytes
        }
        std::vector<AP4_UI32> steps(1 + in.take(1) % 4);
        for (AP4_UI32& step : steps) {
            step = 1 + static_cast<AP4_UI32>(in.take(2) % 2000);
        }
        std::vector<uint8_t> bytes(payloadSize);
        const uint64_t seed = in.take(1);
        for (uint64_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<uint8_t>(seed + i * 131 + (i >> 8));
        }
        const uint64_t available = payloadSize - missing;

        ShapedPayload whole(bytes, payloadSize, available, {available});
        AP4_Mpeg2TsWriter::SampleStream* plainStream = video ? plain.video : plain.audio;
        const AP4_Result plainResult = plainStream->WriteSample(sample, whole, withPcr, *plainOut);

        ShapedPayload spans(bytes, payloadSize, available, shape);
        AP4_Mpeg2TsWriter::SampleStream* stream = video ? packer.video : packer.audio;
        AP4_Mpeg2TsWriter::SampleStream::PesPacking packing;
        const AP4_Result started = stream->StartSample(sample, spans, withPcr, packing);
        check(started == plainResult, "the results differ");
        if (AP4_FAILED(started)) {
            continue;
        }
        const size_t begin = packed.size();
        for (size_t turn = 0; !packing.Done(); ++turn) {
            const AP4_UI32 step = steps[turn % steps.size()];
            const size_t at = packed.size();
            packed.resize(at + size_t{step} * AP4_MPEG2TS_PACKET_SIZE);
            const AP4_UI32 count = stream->PackPackets(packing, packed.data() + at, step);
            check(count >= 1 && count <= step, "PackPackets packed none, or too many");
            packed.resize(at + size_t{count} * AP4_MPEG2TS_PACKET_SIZE);
        }
        check(packing.short_payload == (available < payloadSize), "a short payload was not told");
        check(!withPcr || packed.size() - begin ==
                              stream->PacketCount(payloadSize) * AP4_MPEG2TS_PACKET_SIZE,
              "the packets are not as many as PacketCount says");
        check(packed == bytesOf(*plainOut), "the bytes differ");
        check(stream->GetContinuityCounter() == plainStream->GetContinuityCounter(),
              "the continuity counters differ");
    }
    // The trailers pad the same counters the same way.
    AP4_MemoryByteStream* trailer = new AP4_MemoryByteStream(0);
    check(AP4_SUCCEEDED(plain.writer.WriteMPEG2PacketCCTO16(*plainOut)) &&
              AP4_SUCCEEDED(packer.writer.WriteMPEG2PacketCCTO16(*trailer)),
          "a trailer was refused");
    const std::vector<uint8_t> tail = bytesOf(*trailer);
    packed.insert(packed.end(), tail.begin(), tail.end());
    check(packed == bytesOf(*plainOut), "the trailers differ");
    trailer->Release();
    plainOut->Release();
    return 0;
}
