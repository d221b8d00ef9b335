// Muxing throughput of the transport-stream writer against memcpy of the same bytes.
//
// One iteration muxes a realistic 10-second segment as the VOD channel does: a fresh memory
// stream and writer, PAT and PMT, 250 H.264 access units (6 Mbit/s, a key frame of four times
// the average size every 50 frames) and 469 ADTS frames of 128 kbit/s AAC interleaved in
// decoding order, then the trailer. The sample buffers are built once outside the loop: they
// are the channel's copies, not the writer's work. The baseline copies the segment's size
// with memcpy between two warm buffers. After the runs the program prints the medians and
// their ratio (writer / memcpy).
//
//   build/release/bin/mpegts_bench [--benchmark_repetitions=N]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/median_reporter.h"
#include "core/mpegts/Ap4ByteStream.h"
#include "core/mpegts/Ap4Mpeg2Ts.h"

namespace {

struct MixSample {
    bool video;
    AP4_UI64 dts_us;
    AP4_SI32 cts_delta_us;
    std::unique_ptr<AP4_DataBuffer> data;
};

std::unique_ptr<AP4_DataBuffer> Payload(size_t size, unsigned seed) {
    std::vector<AP4_Byte> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<AP4_Byte>(seed * 31 + i * 7);
    }
    return std::make_unique<AP4_DataBuffer>(bytes.data(), static_cast<AP4_Size>(size));
}

std::vector<MixSample> MakeTenSecondMix() {
    constexpr size_t kVideoAverage = 6000000 / 8 / 25;  // 30,000 bytes per access unit
    constexpr size_t kKeyFrame = 4 * kVideoAverage;     // every 50th frame
    constexpr size_t kOtherFrame = (50 * kVideoAverage - kKeyFrame) / 49;
    constexpr size_t kAudioFrame = 128000 / 8 * 1024 / 48000;  // 341 bytes, ADTS header included
    std::vector<MixSample> mix;
    unsigned video = 0, audio = 0;
    const AP4_UI64 end = 10000000;
    for (;;) {
        AP4_UI64 vdts = video * 40000ull;
        AP4_UI64 adts = audio * 1024ull * 1000000 / 48000;
        if (vdts >= end && adts >= end) {
            break;
        }
        if (vdts < end && vdts <= adts) {
            mix.push_back(
                {true, vdts, 80000, Payload(video % 50 ? kOtherFrame : kKeyFrame, video)});
            ++video;
        } else {
            mix.push_back({false, adts, 0, Payload(kAudioFrame, audio)});
            ++audio;
        }
    }
    return mix;
}

const std::vector<MixSample>& Mix() {
    static const std::vector<MixSample> mix = MakeTenSecondMix();
    return mix;
}

// One segment as the channel writes it; returns its size.
size_t MuxSegment() {
    auto* output = new AP4_MemoryByteStream(0);
    AP4_Mpeg2TsWriter writer(AP4_MPEG2_TS_DEFAULT_PID_PMT);
    AP4_Mpeg2TsWriter::SampleStream* audio = nullptr;
    AP4_Mpeg2TsWriter::SampleStream* video = nullptr;
    bool ok = AP4_SUCCEEDED(writer.SetAudioStream(1000000, AP4_MPEG2_STREAM_TYPE_ISO_IEC_13818_7,
                                                  AP4_MPEG2_TS_DEFAULT_STREAM_ID_AUDIO, audio,
                                                  AP4_MPEG2_TS_DEFAULT_PID_AUDIO)) &&
              AP4_SUCCEEDED(writer.SetVideoStream(1000000, AP4_MPEG2_STREAM_TYPE_AVC,
                                                  AP4_MPEG2_TS_DEFAULT_STREAM_ID_VIDEO, video,
                                                  AP4_MPEG2_TS_DEFAULT_PID_VIDEO)) &&
              AP4_SUCCEEDED(writer.WritePAT(*output)) && AP4_SUCCEEDED(writer.WritePMT(*output));
    for (const MixSample& s : Mix()) {
        if (!ok) {
            break;
        }
        AP4_Sample sample;
        sample.SetDts(s.dts_us);
        sample.SetCtsDelta(s.cts_delta_us);
        ok = AP4_SUCCEEDED((s.video ? video : audio)->WriteSample(sample, *s.data, true, *output));
    }
    ok = ok && AP4_SUCCEEDED(writer.WriteMPEG2PacketCCTO16(*output));
    size_t size = ok ? output->GetDataSize() : 0;
    benchmark::DoNotOptimize(output->GetData());
    output->Release();
    return size;
}

size_t SegmentSize() {
    static const size_t size = MuxSegment();
    return size;
}

void BM_MuxTenSecondSegment(benchmark::State& state) {
    size_t size = SegmentSize();
    if (size == 0) {
        state.SkipWithError("muxing failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(MuxSegment());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void BM_MemcpySegmentBytes(benchmark::State& state) {
    size_t size = SegmentSize();
    std::vector<char> from(size, 1);
    std::vector<char> to(size, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

// The copies the writer cannot avoid, without any packetising: every sample copied once on
// its way (the PES path) and once into a fresh memory stream that grows as the segment's does.
void BM_PrescribedCopies(benchmark::State& state) {
    size_t size = SegmentSize();
    std::vector<AP4_Byte> staging(256 * 1024);
    for (auto _ : state) {
        auto* output = new AP4_MemoryByteStream(0);
        for (const MixSample& s : Mix()) {
            AP4_Size n = s.data->GetDataSize();
            std::memcpy(staging.data(), s.data->GetData(), n);
            if (AP4_FAILED(output->Write(staging.data(), n))) {
                state.SkipWithError("write failed");
            }
        }
        benchmark::DoNotOptimize(output->GetData());
        output->Release();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

BENCHMARK(BM_MuxTenSecondSegment)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpySegmentBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrescribedCopies)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::initialize(argc, argv);
    benchsupport::MedianReporter reporter(
        benchsupport::MedianReporter::counter("bytes_per_second"));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double mux = reporter.median("BM_MuxTenSecondSegment");
    double copy = reporter.median("BM_MemcpySegmentBytes");
    double prescribed = reporter.median("BM_PrescribedCopies");
    std::printf("\nsegment: %zu bytes of TS (%zu packets)\n", SegmentSize(), SegmentSize() / 188);
    std::printf("median muxing throughput: %8.1f MB/s\n", mux / 1e6);
    std::printf("median memcpy throughput: %8.1f MB/s\n", copy / 1e6);
    if (mux > 0 && copy > 0) {
        std::printf("ratio muxing / memcpy:    %8.3f (target: at least 0.25)\n", mux / copy);
    }
    if (mux > 0 && prescribed > 0) {
        std::printf("median prescribed copies: %8.1f MB/s\n", prescribed / 1e6);
        std::printf("ratio muxing / copies:    %8.3f\n", mux / prescribed);
    }
    benchmark::Shutdown();
    return 0;
}
