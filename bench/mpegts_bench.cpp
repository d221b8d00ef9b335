// Throughput of the transport-stream writer against memcpy of the same bytes.
//
// The segment: 10 seconds of 250 H.264 access units (6 Mbit/s, a key frame of four times the
// average size every 50 frames) and 469 ADTS frames of 128 kbit/s AAC interleaved in decoding
// order, PAT and PMT first and the trailer last. The sample buffers are built once outside
// the loop: they stand for the bytes a reader hands out, not the writer's work.
//   - BM_PackAgainstPlainAndMemcpy, the segment muxer's road: each sample's payload in spans
//     (the access unit behind its start code, the parameter sets before a key frame; the AAC
//     frame behind its ADTS header), packed by StartSample and PackPackets into a piece of a
//     reply that is reused once it is sent; in the same iteration the plain writer
//     (WriteSample, each TS packet on its own) packs the same payloads in place into the same
//     piece, and memcpy copies as many bytes from one warm buffer into it. Prints the medians
//     of the ratios of the CPU times: packer / plain writer, and packer / memcpy (target: at
//     most 1.5).
//   - BM_MuxTenSecondSegment: the plain writer (WriteSample, each TS packet on its own) into
//     a fresh memory stream that grows with the segment, against BM_MemcpySegmentBytes (the
//     segment's size between two warm buffers) and BM_PrescribedCopies (each sample copied
//     once on its way and once into a fresh memory stream).
//
//   build/release/bin/mpegts_bench [--benchmark_repetitions=N]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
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

// The channel's writer: both streams (microsecond times) with the system's PIDs and stream
// ids; Start writes the PAT and PMT.
struct ChannelWriter {
    AP4_Mpeg2TsWriter writer{AP4_MPEG2_TS_DEFAULT_PID_PMT};
    AP4_Mpeg2TsWriter::SampleStream* audio = nullptr;
    AP4_Mpeg2TsWriter::SampleStream* video = nullptr;
    bool Start(AP4_ByteStream& psi) {
        return AP4_SUCCEEDED(writer.SetAudioStream(1000000, AP4_MPEG2_STREAM_TYPE_ISO_IEC_13818_7,
                                                   AP4_MPEG2_TS_DEFAULT_STREAM_ID_AUDIO, audio,
                                                   AP4_MPEG2_TS_DEFAULT_PID_AUDIO)) &&
               AP4_SUCCEEDED(writer.SetVideoStream(1000000, AP4_MPEG2_STREAM_TYPE_AVC,
                                                   AP4_MPEG2_TS_DEFAULT_STREAM_ID_VIDEO, video,
                                                   AP4_MPEG2_TS_DEFAULT_PID_VIDEO)) &&
               AP4_SUCCEEDED(writer.WritePAT(psi)) && AP4_SUCCEEDED(writer.WritePMT(psi));
    }
};

// One segment as the channel writes it; returns its size.
size_t MuxSegment() {
    // One output kept from segment to segment, as the server keeps its memory: the figure is
    // the writer's, not the cost of the fresh pages a new buffer of 8 MB takes each time.
    static auto* output = new AP4_MemoryByteStream(0);
    (void)output->Seek(0);
    ChannelWriter channel;
    bool ok = channel.Start(*output);
    for (const MixSample& s : Mix()) {
        if (!ok) {
            break;
        }
        AP4_Sample sample;
        sample.SetDts(s.dts_us);
        sample.SetCtsDelta(s.cts_delta_us);
        ok = AP4_SUCCEEDED(
            (s.video ? channel.video : channel.audio)->WriteSample(sample, *s.data, true, *output));
    }
    ok = ok && AP4_SUCCEEDED(channel.writer.WriteMPEG2PacketCCTO16(*output));
    AP4_Position end = 0;
    ok = ok && AP4_SUCCEEDED(output->Tell(end));
    benchmark::DoNotOptimize(output->GetData());
    return ok ? static_cast<size_t>(end) : 0;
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

// The segment muxer's road: each sample's payload handed out in spans (an access unit's NAL
// unit behind its start code, the parameter sets before a key frame; an AAC frame behind its
// ADTS header), packed by StartSample and PackPackets into a reply piece that is reused once
// it is sent, as a reply's pieces are.
constexpr size_t kPieceBytes = 5577 * AP4_MPEG2TS_PACKET_SIZE;  // ZOVSegmentReply's piece
constexpr AP4_UI08 kStartCode[4] = {0, 0, 0, 1};
constexpr AP4_UI08 kParameterSets[40] = {0, 0, 0, 1, 0x67};
constexpr AP4_UI08 kAdtsHeader[7] = {0xFF, 0xF1, 0x4C, 0x80};

class SpanList : public AP4_Mpeg2TsPayload {
public:
    void Reset(const MixSample& s, unsigned index) {
        m_Count = 0;
        m_Next = 0;
        m_Size = 0;
        const AP4_UI08* bytes = s.data->GetData();
        const AP4_UI64 size = s.data->GetDataSize();
        if (!s.video) {
            Add(kAdtsHeader, sizeof(kAdtsHeader));
            Add(bytes, size);
            return;
        }
        if (index % 50 == 0) {
            Add(kParameterSets, sizeof(kParameterSets));
        }
        Add(kStartCode, sizeof(kStartCode));
        Add(bytes, size);
    }
    AP4_UI64 GetSize() const override { return m_Size; }
    bool NextSpan(AP4_Mpeg2TsSpan& span) override {
        if (m_Next == m_Count) {
            return false;
        }
        span = m_Spans[m_Next++];
        return true;
    }

private:
    void Add(const AP4_UI08* data, AP4_UI64 size) {
        m_Spans[m_Count++] = {data, size};
        m_Size += size;
    }
    AP4_Mpeg2TsSpan m_Spans[4];
    size_t m_Count = 0;
    size_t m_Next = 0;
    AP4_UI64 m_Size = 0;
};

// A byte stream over the piece, for the PAT and PMT and for the plain writer, which it offers
// room in the piece (BeginWrite) so that it packs in place as the packer does: a PES packet
// that does not fit what is left of the piece starts the next piece in the same memory.
class PieceStream : public AP4_ByteStream {
public:
    explicit PieceStream(AP4_UI08* piece) : m_Piece(piece) {}
    void AddReference() override {}
    void Release() override {}
    AP4_Result ReadPartial(void*, AP4_Size, AP4_Size& read) override {
        read = 0;
        return AP4_ERROR_NOT_SUPPORTED;
    }
    AP4_Result WritePartial(const void* buffer, AP4_Size size, AP4_Size& written) override {
        AP4_UI08* room = BeginWrite(size);
        if (room == nullptr) {
            written = 0;
            return AP4_ERROR_OUT_OF_RANGE;
        }
        std::memcpy(room, buffer, size);
        EndWrite(size);
        written = size;
        return AP4_SUCCESS;
    }
    AP4_UI08* BeginWrite(AP4_Size size) override {
        if (size > kPieceBytes) {
            return nullptr;
        }
        if (m_Used + size > kPieceBytes) {
            m_Used = 0;
        }
        return m_Piece + m_Used;
    }
    void EndWrite(AP4_Size size) override {
        m_Used += size;
        m_Written += size;
    }
    size_t Written() const { return m_Written; }
    AP4_Result Seek(AP4_Position) override { return AP4_ERROR_NOT_SUPPORTED; }
    AP4_Result Tell(AP4_Position& position) override {
        position = m_Used;
        return AP4_SUCCESS;
    }
    AP4_Result GetSize(AP4_LargeSize& size) override {
        size = m_Used;
        return AP4_SUCCESS;
    }

private:
    AP4_UI08* m_Piece;
    size_t m_Used = 0;
    size_t m_Written = 0;
};

// One segment packed into the piece, its PES packets by the packer (StartSample and
// PackPackets) or by the plain writer (WriteSample, each TS packet on its own, in place);
// returns its bytes.
enum class Packer { Fast, Plain };
size_t PackSegment(AP4_UI08* piece, Packer packer) {
    ChannelWriter channel;
    PieceStream stream_of_piece(piece);
    bool ok = channel.Start(stream_of_piece);
    size_t packed_bytes = 0;
    size_t used = 2 * AP4_MPEG2TS_PACKET_SIZE;
    SpanList payload;
    AP4_Mpeg2TsWriter::SampleStream::PesPacking packing;
    unsigned index = 0;
    for (const MixSample& s : Mix()) {
        if (!ok) {
            break;
        }
        payload.Reset(s, s.video ? index++ : 0);
        AP4_Sample sample;
        sample.SetDts(s.dts_us);
        sample.SetCtsDelta(s.cts_delta_us);
        AP4_Mpeg2TsWriter::SampleStream* stream = s.video ? channel.video : channel.audio;
        if (packer == Packer::Plain) {
            ok = AP4_SUCCEEDED(stream->WriteSample(sample, payload, true, stream_of_piece));
            continue;
        }
        ok = AP4_SUCCEEDED(stream->StartSample(sample, payload, true, packing));
        while (ok && !packing.Done()) {
            if (kPieceBytes - used < AP4_MPEG2TS_PACKET_SIZE) {
                used = 0;  // the piece went out; the next is packed into the same memory
            }
            const AP4_UI32 packed = stream->PackPackets(
                packing, piece + used,
                static_cast<AP4_UI32>((kPieceBytes - used) / AP4_MPEG2TS_PACKET_SIZE));
            used += packed * AP4_MPEG2TS_PACKET_SIZE;
            packed_bytes += packed * AP4_MPEG2TS_PACKET_SIZE;
        }
    }
    benchmark::DoNotOptimize(piece);
    return ok ? stream_of_piece.Written() + packed_bytes : 0;
}

long long ThreadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

double MedianOf(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The packer against the plain writer and against memcpy of the same number of bytes (from
// one warm buffer into the same reused piece: the least a server whose bytes pass through it
// pays, the read-and-send floor's copy), timed (thread CPU time) one after the other in each
// iteration so that all three meet the same load of a shared machine. Counters: the medians
// of the iterations' ratios.
void BM_PackAgainstPlainAndMemcpy(benchmark::State& state) {
    std::vector<AP4_UI08> piece(kPieceBytes, 0);
    const size_t size = PackSegment(piece.data(), Packer::Fast);
    if (size == 0 || PackSegment(piece.data(), Packer::Plain) != size) {
        state.SkipWithError("packing failed");
        return;
    }
    const std::vector<AP4_UI08> from(size, 1);
    std::vector<double> over_plain;
    std::vector<double> over_memcpy;
    for (auto _ : state) {
        const long long start = ThreadCpuNs();
        benchmark::DoNotOptimize(PackSegment(piece.data(), Packer::Fast));
        benchmark::ClobberMemory();
        const long long packed = ThreadCpuNs();
        benchmark::DoNotOptimize(PackSegment(piece.data(), Packer::Plain));
        benchmark::ClobberMemory();
        const long long plain = ThreadCpuNs();
        for (size_t at = 0; at < size; at += kPieceBytes) {
            std::memcpy(piece.data(), from.data() + at, std::min(kPieceBytes, size - at));
            benchmark::ClobberMemory();
        }
        const long long copied = ThreadCpuNs();
        const auto fast_ns = static_cast<double>(std::max(packed - start, 1LL));
        over_plain.push_back(fast_ns / static_cast<double>(std::max(plain - packed, 1LL)));
        over_memcpy.push_back(fast_ns / static_cast<double>(std::max(copied - plain, 1LL)));
    }
    state.counters["fast_over_plain"] = MedianOf(over_plain);
    state.counters["fast_over_memcpy"] = MedianOf(over_memcpy);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

BENCHMARK(BM_MuxTenSecondSegment)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpySegmentBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrescribedCopies)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackAgainstPlainAndMemcpy)->Unit(benchmark::kMillisecond);

// Prints as usual, keeps each benchmark's median throughput and the median over the
// repetitions of the packer's ratio counters.
class RatioReporter : public benchsupport::MedianReporter {
public:
    RatioReporter() : MedianReporter(counter("bytes_per_second")) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        MedianReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            for (const char* name : {"fast_over_plain", "fast_over_memcpy"}) {
                auto ratio = run.counters.find(name);
                if (ratio != run.counters.end() && run.run_type == Run::RT_Aggregate &&
                    run.aggregate_name == "median") {
                    mRatioMedian[name] = ratio->second;
                } else if (ratio != run.counters.end() && run.run_type == Run::RT_Iteration) {
                    mRatios[name].push_back(ratio->second);
                }
            }
        }
    }

    // The median over the repetitions of a ratio counter (or its only value).
    double Ratio(const std::string& name) const {
        auto median = mRatioMedian.find(name);
        if (median != mRatioMedian.end()) {
            return median->second;
        }
        auto single = mRatios.find(name);
        return single == mRatios.end() ? 0 : MedianOf(single->second);
    }

private:
    std::map<std::string, double> mRatioMedian;
    std::map<std::string, std::vector<double>> mRatios;
};

}  // namespace

int main(int argc, char** argv) {
    benchsupport::initialize(argc, argv);
    RatioReporter reporter;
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
    const double over_plain = reporter.Ratio("fast_over_plain");
    const double over_memcpy = reporter.Ratio("fast_over_memcpy");
    if (over_plain > 0 && over_memcpy > 0) {
        std::printf("packer / plain writer, CPU time, median:             %.2f\n", over_plain);
        std::printf(
            "packer / memcpy of the same bytes, CPU time, median: %.2f (target: at most "
            "1.5)\n",
            over_memcpy);
    }
    benchmark::Shutdown();
    return 0;
}
