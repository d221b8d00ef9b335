// Matroska reader benchmarks on a two-hour .mkv (25 fps H.264 with B-frames at 32x32, a key
// frame every 2 s, and 44.1 kHz stereo AAC; made once with ffmpeg by looping a 10 s clip with
// stream copy into <build>/bench-data/long.mkv, which has Cues):
//  - open (head, Cues, the first groups of pictures), warm, against `ffprobe -show_format` of
//    the same file as a process; target <= 20 ms;
//  - the key frames' decoding times (the cut points a playlist needs);
//  - frames() of one 6 s window of the video and of the audio, in the middle of the film;
//  - open of the same film written without Cues (ffmpeg into a pipe: no Cues, no Duration,
//    a segment of unknown size), which scans its clusters.
// Ratios against the baseline are printed after the table, from the same run.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/matroska/MatroskaFile.h"

namespace {

std::string gLongFile;
std::string gNoCuesFile;
constexpr int64_t kSecond = 1000000000;

using benchsupport::run;

bool prepareFiles() {
    const std::string dir = benchsupport::dataDir();
    gLongFile = dir + "/long.mkv";
    gNoCuesFile = dir + "/long_nocues.mkv";
    if (access(gLongFile.c_str(), R_OK) == 0 && access(gNoCuesFile.c_str(), R_OK) == 0) {
        return true;
    }
    std::fprintf(stderr, "making %s (about a minute)...\n", gLongFile.c_str());
    const std::string ff = "ffmpeg -nostdin -v error -y ";
    const std::string loop = "-stream_loop 719 -i '" + dir + "/mkv_v10.mp4' -stream_loop 719 -i '" +
                             dir + "/mkv_a10.m4a' -map 0:v -map 1:a -c copy -t 7200 ";
    return run("mkdir -p '" + dir + "'") &&
           run(ff +
               "-f lavfi -i testsrc2=size=32x32:rate=25:duration=10 -c:v libx264 "
               "-preset ultrafast -g 50 -bf 2 -pix_fmt yuv420p '" +
               dir + "/mkv_v10.mp4'") &&
           run(ff +
               "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=10 -c:a aac "
               "-ac 2 '" +
               dir + "/mkv_a10.m4a'") &&
           run(ff + loop + "'" + gLongFile + "'") &&
           run(ff + loop + "-f matroska pipe:1 > '" + gNoCuesFile + "'");
}

std::unique_ptr<matroska::File> openFile(const std::string& path) {
    std::unique_ptr<matroska::File> file;
    if (matroska::File::open(DataSource::openFile(path), file) != matroska::Result::Ok) {
        return nullptr;
    }
    return file;
}

void BM_Open(benchmark::State& state) {
    for (auto _ : state) {
        auto file = openFile(gLongFile);
        if (!file) {
            state.SkipWithError("open failed");
            break;
        }
        benchmark::DoNotOptimize(file.get());
    }
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_FfprobeShowFormatProcess(benchmark::State& state) {
    const std::string command = "ffprobe -v error -show_format '" + gLongFile + "' >/dev/null";
    for (auto _ : state) {
        if (!run(command)) {
            state.SkipWithError("ffprobe failed");
        }
    }
}
BENCHMARK(BM_FfprobeShowFormatProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_KeyFrameTimes(benchmark::State& state) {
    auto file = openFile(gLongFile);
    std::vector<int64_t> keys;
    for (auto _ : state) {
        if (!file || file->keyFrameTimes(1, keys) != matroska::Result::Ok) {
            state.SkipWithError("no key frames");
            break;
        }
        benchmark::DoNotOptimize(keys.data());
    }
    state.counters["key_frames"] = static_cast<double>(keys.size());
}
BENCHMARK(BM_KeyFrameTimes)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One 6 s window an hour in: for the video, from a key frame (as a segment is cut).
void windowOf(benchmark::State& state, uint32_t track) {
    auto file = openFile(gLongFile);
    std::vector<int64_t> keys;
    if (!file || file->keyFrameTimes(1, keys) != matroska::Result::Ok || keys.size() < 4) {
        state.SkipWithError("no key frames");
        return;
    }
    const int64_t start = keys[keys.size() / 2];
    std::vector<matroska::Frame> frames;
    for (auto _ : state) {
        if (file->frames(track, start, start + 6 * kSecond, frames) != matroska::Result::Ok) {
            state.SkipWithError("frames failed");
            break;
        }
        benchmark::DoNotOptimize(frames.data());
    }
    state.counters["frames"] = static_cast<double>(frames.size());
}

void BM_FramesSixSecondsVideo(benchmark::State& state) {
    windowOf(state, 1);
}
BENCHMARK(BM_FramesSixSecondsVideo)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FramesSixSecondsAudio(benchmark::State& state) {
    windowOf(state, 2);
}
BENCHMARK(BM_FramesSixSecondsAudio)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_OpenWithoutCues(benchmark::State& state) {
    for (auto _ : state) {
        auto file = openFile(gNoCuesFile);
        if (!file || !file->indexedByScan()) {
            state.SkipWithError("open without Cues failed");
            break;
        }
        benchmark::DoNotOptimize(file.get());
    }
}
BENCHMARK(BM_OpenWithoutCues)->Unit(benchmark::kMillisecond)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            mTime[run.benchmark_name()] = run.GetAdjustedRealTime();
            mCpu[run.benchmark_name()] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatios() const {
        const double open = find("BM_Open");
        const double probe = find("BM_FfprobeShowFormatProcess");
        std::printf(
            "\nRatios (same run; real time, and this process's CPU time where a shared "
            "machine makes real time wait):\n");
        std::printf(
            "  open in process: %.3f ms, %.3f ms CPU (target <= 20) / ffprobe "
            "-show_format process: %.3f\n",
            open, find("BM_Open", mCpu), probe > 0 ? open / probe : 0.0);
        std::printf(
            "  one 6 s window: video %.3f ms (%.3f CPU), audio %.3f ms (%.3f CPU); "
            "%.4f and %.4f of the open\n",
            find("BM_FramesSixSecondsVideo") / 1000, find("BM_FramesSixSecondsVideo", mCpu) / 1000,
            find("BM_FramesSixSecondsAudio") / 1000, find("BM_FramesSixSecondsAudio", mCpu) / 1000,
            find("BM_FramesSixSecondsVideo") / 1000 / open,
            find("BM_FramesSixSecondsAudio") / 1000 / open);
        std::printf(
            "  open without Cues (scan): %.0f ms, %.0f ms CPU; / ffprobe -show_format "
            "process: %.3f\n",
            find("BM_OpenWithoutCues"), find("BM_OpenWithoutCues", mCpu),
            probe > 0 ? find("BM_OpenWithoutCues") / probe : 0.0);
    }

private:
    // The run of the benchmark with this name (its arguments, as "/min_time:2.000", after).
    double find(const std::string& name) const { return find(name, mTime); }
    static double find(const std::string& name, const std::map<std::string, double>& times) {
        for (const auto& [run, time] : times) {
            if (run == name || run.rfind(name + "/", 0) == 0) {
                return time;
            }
        }
        return 0;
    }
    std::map<std::string, double> mTime;
    std::map<std::string, double> mCpu;
};

}  // namespace

int main(int argc, char** argv) {
    return benchsupport::runAll<RatioReporter>(argc, argv, prepareFiles);
}
