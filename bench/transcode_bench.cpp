// CPU time to make one 6-second segment of AAC from AC-3, 5.1 and stereo, against decoding the
// same 6 s of AC-3 alone with libavcodec (the part of the work that no conversion avoids).
//
// The tracks are 60 s tones made once with ffmpeg into <build>/bench-data (or $ZOV_BENCH_DATA),
// as the tests' fixtures: 5.1 AC-3 at 448 kbit/s, stereo at 192 kbit/s. One iteration makes the
// segment [24 s, 30 s) with makeSegment, priming included (281 AAC frames); the baseline opens
// an AC-3 decoder and decodes the 188 packets of [24 s, 30 s). After the runs the program prints
// the medians of CPU time, the ratio to the baseline and the targets (5.1: at most 300 ms,
// stereo: at most 40 ms, 5 % and 0.7 % of a core's 6 s).
//
//   build/release/bin/transcode_bench [--benchmark_repetitions=N]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/median_reporter.h"
#include "core/transcode/Libav.h"
#include "core/transcode/Transcode.h"
#include "core/transcode/tests/TestTracks.h"

namespace {

std::string gDataDir;

// The two tracks, made once.
bool prepareFiles() {
    const std::string ff = "ffmpeg -nostdin -v error -y -f lavfi -i ";
    const std::string tone = "0.5*sin(2*PI*440*t)";
    std::string surround = tone;
    for (const char* frequency : {"550", "660", "55", "770", "880"}) {
        surround += std::string("|0.5*sin(2*PI*") + frequency + "*t)";
    }
    const struct {
        const char* name;
        std::string source;
        const char* bitRate;
    } files[] = {
        {"transcode_51.ac3", "aevalsrc=" + surround + ":s=48000:d=60:c=5.1", "448k"},
        {"transcode_stereo.ac3", "aevalsrc=" + tone + "|" + tone + ":s=48000:d=60:c=stereo",
         "192k"},
    };
    for (const auto& file : files) {
        const std::string path = gDataDir + "/" + file.name;
        if (access(path.c_str(), R_OK) == 0) {
            continue;
        }
        const std::string command =
            "mkdir -p '" + gDataDir + "' && " + ff + "'" + file.source + "' -c:a ac3 -b:a " +
            file.bitRate + " -fflags +bitexact -flags:a +bitexact -threads 1 -f ac3 '" + path + "'";
        if (std::system(command.c_str()) != 0) {
            return false;
        }
    }
    return true;
}

const transcodetest::Track& trackOf(int channels) {
    static std::map<int, transcodetest::Track> tracks;
    auto found = tracks.find(channels);
    if (found == tracks.end()) {
        const std::string name = channels == 6 ? "transcode_51.ac3" : "transcode_stereo.ac3";
        found = tracks
                    .emplace(channels,
                             transcodetest::loadSyncFrames(gDataDir + "/" + name, codec::Codec::AC3,
                                                           48000, static_cast<uint32_t>(channels)))
                    .first;
    }
    return found->second;
}

constexpr int64_t kStart = 24 * 48000;
constexpr int64_t kEnd = 30 * 48000;

void BM_MakeSegment(benchmark::State& state) {
    const transcodetest::Track& track = trackOf(static_cast<int>(state.range(0)));
    size_t frames = 0;
    for (auto _ : state) {
        transcodetest::TrackSource source(track);
        std::vector<transcode::AacFrame> out;
        std::string error;
        if (!transcode::makeSegment(track.format, source, kStart, kEnd, out, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        frames = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["frames"] = static_cast<double>(frames);
}

void BM_DecodeOnly(benchmark::State& state) {
    const transcodetest::Track& track = trackOf(static_cast<int>(state.range(0)));
    const size_t first = static_cast<size_t>(kStart / 1536);
    const size_t last = static_cast<size_t>((kEnd + 1535) / 1536);
    int64_t samples = 0;
    for (auto _ : state) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AC3);
        transcode::CodecContextPtr decoder(avcodec_alloc_context3(codec));
        transcode::PacketPtr packet(av_packet_alloc());
        transcode::FramePtr frame(av_frame_alloc());
        decoder->thread_count = 1;
        if (avcodec_open2(decoder.get(), codec, nullptr) < 0) {
            state.SkipWithError("the AC-3 decoder does not open");
            return;
        }
        samples = 0;
        for (size_t i = first; i < last; ++i) {
            const std::vector<uint8_t>& bytes = track.packets[i];
            if (av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) {
                state.SkipWithError("no memory");
                return;
            }
            std::memcpy(packet->data, bytes.data(), bytes.size());
            if (avcodec_send_packet(decoder.get(), packet.get()) < 0) {
                state.SkipWithError("a packet does not decode");
                return;
            }
            av_packet_unref(packet.get());
            while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
                samples += frame->nb_samples;
            }
        }
    }
    state.counters["samples"] = static_cast<double>(samples);
}

BENCHMARK(BM_MakeSegment)->Arg(6)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOnly)->Arg(6)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    const std::string binDir = std::string(self, length > 0 ? static_cast<size_t>(length) : 0);
    const char* env = std::getenv("ZOV_BENCH_DATA");
    gDataDir = env ? env : binDir.substr(0, binDir.rfind('/')) + "/../bench-data";
    if (!prepareFiles()) {
        std::fprintf(stderr, "cannot make the benchmark files (is ffmpeg installed?)\n");
        return 1;
    }
    benchsupport::initialize(argc, argv);
    benchsupport::MedianReporter reporter(benchsupport::MedianReporter::cpuSeconds());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nmedian CPU time for the 6-second segment [24 s, 30 s) of a 60 s tone:\n");
    const struct {
        const char* name;
        const char* arg;
        double target;
    } rows[] = {{"5.1 AC-3   ", "6", 300}, {"stereo AC-3", "2", 40}};
    for (const auto& row : rows) {
        const double segment = reporter.median(std::string("BM_MakeSegment/") + row.arg);
        const double decode = reporter.median(std::string("BM_DecodeOnly/") + row.arg);
        if (segment > 0 && decode > 0) {
            std::printf(
                "%s  AAC segment %6.1f ms (target: at most %.0f ms), decoding alone %5.1f "
                "ms, ratio %5.1f\n",
                row.name, segment * 1e3, row.target, decode * 1e3, segment / decode);
        }
    }
    benchmark::Shutdown();
    return 0;
}
