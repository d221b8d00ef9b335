// Subtitle benchmarks on a two-hour film's SubRip file made in memory: 2,000 cues of two
// lines each (italics, accents, '&'), about 150 KB, in UTF-8 and in Windows-1252:
//  - the file read into cues (decoding, then the SubRip reader);
//  - one WebVTT segment (6 s in the middle of the film) written from those cues;
//  - both together: what one segment request costs when nothing is kept between requests;
//  - against copying the file's bytes (memcpy), in the same run.
// Target: at most 2 ms per segment, warm. Ratios are printed after the table.
// Run: build/release/bin/subtitles_bench --benchmark_repetitions=5
//      --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/subtitles/SubtitleFile.h"
#include "core/subtitles/WebVttSegment.h"

namespace {

constexpr int kCues = 2000;
constexpr int64_t kFilmUs = 7200LL * 1000000;
constexpr int64_t kWindowStartUs = 3600LL * 1000000;
constexpr int64_t kWindowUs = 6 * 1000000;

void appendTime(int64_t us, std::string& out) {
    char text[32];
    const int64_t ms = us / 1000;
    std::snprintf(text, sizeof(text), "%02lld:%02lld:%02lld,%03lld",
                  static_cast<long long>(ms / 3600000), static_cast<long long>(ms / 60000 % 60),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    out += text;
}

// The film's subtitles, in UTF-8 or (latin true) Windows-1252.
std::vector<uint8_t> makeFilm(bool latin) {
    const std::string e = latin ? "\xE9" : "\xC3\xA9";          // é
    const std::string quote = latin ? "\x92" : "\xE2\x80\x99";  // ’
    std::string text;
    for (int i = 0; i < kCues; ++i) {
        const int64_t start = kFilmUs * i / kCues;
        text += std::to_string(i + 1) + "\r\n";
        appendTime(start, text);
        text += " --> ";
        appendTime(start + 2500000, text);
        text += "\r\n<i>Line " + std::to_string(i) + ":</i> the caf" + e + " is closed & dark\r\n";
        text += "and the d" + e + "j" + (latin ? "\xE0" : "\xC3\xA0") + " vu isn" + quote +
                "t over\r\n\r\n";
    }
    return std::vector<uint8_t>(text.begin(), text.end());
}

const std::vector<uint8_t>& film(bool latin) {
    static const std::vector<uint8_t> utf8 = makeFilm(false);
    static const std::vector<uint8_t> windows1252 = makeFilm(true);
    return latin ? windows1252 : utf8;
}

void readFilm(benchmark::State& state, bool latin) {
    const std::vector<uint8_t>& bytes = film(latin);
    std::vector<subtitles::Cue> cues;
    std::string reason;
    for (auto _ : state) {
        if (!subtitles::readSubtitleFile(bytes.data(), bytes.size(), codec::Codec::SubRip, cues,
                                         reason) ||
            cues.size() != kCues) {
            state.SkipWithError("the film's subtitles did not read");
            return;
        }
        benchmark::DoNotOptimize(cues.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_ReadSrt(benchmark::State& state) {
    readFilm(state, false);
}
BENCHMARK(BM_ReadSrt)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadSrtWindows1252(benchmark::State& state) {
    readFilm(state, true);
}
BENCHMARK(BM_ReadSrtWindows1252)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteSegment(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = film(false);
    std::vector<subtitles::Cue> cues;
    std::string reason;
    if (!subtitles::readSubtitleFile(bytes.data(), bytes.size(), codec::Codec::SubRip, cues,
                                     reason)) {
        state.SkipWithError("the film's subtitles did not read");
        return;
    }
    std::string segment;
    for (auto _ : state) {
        subtitles::writeWebVttSegment(cues, kWindowStartUs, kWindowStartUs + kWindowUs, 0, segment);
        benchmark::DoNotOptimize(segment.data());
    }
}
BENCHMARK(BM_WriteSegment)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadAndWriteSegment(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = film(false);
    std::vector<subtitles::Cue> cues;
    std::string reason;
    std::string segment;
    for (auto _ : state) {
        if (!subtitles::readSubtitleFile(bytes.data(), bytes.size(), codec::Codec::SubRip, cues,
                                         reason)) {
            state.SkipWithError("the film's subtitles did not read");
            return;
        }
        subtitles::writeWebVttSegment(cues, kWindowStartUs, kWindowStartUs + kWindowUs, 0, segment);
        benchmark::DoNotOptimize(segment.data());
    }
}
BENCHMARK(BM_ReadAndWriteSegment)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyFile(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = film(false);
    std::vector<uint8_t> copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_MemcpyFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's time per iteration (the median when repeated) for the ratios: CPU
// time, the work's own cost (the work runs on one thread), which a machine shared with other
// loads leaves as it is where it stretches real time.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const std::string& name = run.run_name.function_name;
            if (median || (run.run_type == Run::RT_Iteration && mTime.count(name) == 0)) {
                mTime[name] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double time(const char* name) const {
        const auto found = mTime.find(name);
        return found == mTime.end() ? 0 : found->second;
    }

private:
    std::map<std::string, double> mTime;  // CPU ms
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double copy = reporter.time("BM_MemcpyFile");
    std::printf("\nThe film: %d cues, %zu bytes; CPU time per iteration\n", kCues,
                film(false).size());
    std::printf("read + one segment: %.3f ms (target <= 2 ms), %.1f x memcpy of the file\n",
                reporter.time("BM_ReadAndWriteSegment"),
                reporter.time("BM_ReadAndWriteSegment") / copy);
    std::printf("read (UTF-8):       %.3f ms, %.1f x memcpy\n", reporter.time("BM_ReadSrt"),
                reporter.time("BM_ReadSrt") / copy);
    std::printf("read (Windows-1252): %.3f ms, %.1f x memcpy\n",
                reporter.time("BM_ReadSrtWindows1252"),
                reporter.time("BM_ReadSrtWindows1252") / copy);
    std::printf("one segment alone:  %.4f ms, %.2f x memcpy\n", reporter.time("BM_WriteSegment"),
                reporter.time("BM_WriteSegment") / copy);
    benchmark::Shutdown();
    return 0;
}
