// Reader and demuxer benchmarks on a long file (two hours of 25 fps H.264 at 32x32 and
// 44.1 kHz stereo AAC, made once with ffmpeg into <build>/bench-data/long.mp4):
//  - open + media information + track selection in process, and the same done by our
//    zovmediainfo tool as a process, against `ffprobe -show_format` as a process;
//  - live heap bytes per sample after opening (every allocation counted);
//  - sequential reading of every sample through the demuxer (samples/s, MB/s) against plain
//    pread of the same byte ranges;
//  - a seek to a random time (binary search) and the per-sample cost on a short file, to
//    show that neither grows with the length of the file;
//  - a channel's playlist of the two-hour file (key-frame cut points from the sample table
//    and the playlist text), on the file above (a key frame every 10 s) and on a two-hour
//    file whose every frame is a key frame (<build>/bench-data/long_intra.mp4), against the
//    open of the file;
//  - a whole channel of a two-hour HEVC film (<build>/bench-data/long_hevc.mp4: the file
//    opened, its cut points, the multivariant and media playlists and the fragmented-MP4 init
//    segment), against the same channel of the two-hour H.264 file (one transport stream).
// Ratios against the baselines are printed after the table, from the same run.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/demux/ZOVGPACMediaInfo.h"
#include "core/demux/ZOVIDemuxer.h"
#include "core/demux/ZOVTrackTiming.h"
#include "core/foundation/sample.h"
#include "core/isomedia/IsoFile.h"
#include "core/segment/ZOVSegmentCuts.h"
#include "mediaserver/vod/ZOVVODChannel.h"
#include "mediaserver/vod/ZOVVODMediaManifest.h"

// Live heap accounting: every operator new of the process (the library's too) is counted.
namespace {
std::atomic<long long> gLiveBytes{0};
}

void* operator new(std::size_t size) {
    void* block = std::malloc(size + 16);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    *static_cast<std::size_t*>(block) = size;
    gLiveBytes += static_cast<long long>(size);
    return static_cast<char*>(block) + 16;
}
void operator delete(void* pointer) noexcept {
    if (pointer != nullptr) {
        void* block = static_cast<char*>(pointer) - 16;
        gLiveBytes -= static_cast<long long>(*static_cast<std::size_t*>(block));
        std::free(block);
    }
}
void operator delete(void* pointer, std::size_t) noexcept {
    operator delete(pointer);
}

namespace {

std::string gBinDir;
std::string gLongFile;
std::string gShortFile;
std::string gIntraFile;
std::string gHevcFile;

using benchsupport::run;

// Makes the long file once: ten seconds of each stream, looped by stream copy.
bool prepareFiles() {
    const std::string dir = benchsupport::dataDir();
    gLongFile = dir + "/long.mp4";
    gShortFile = dir + "/short.mp4";
    gIntraFile = dir + "/long_intra.mp4";
    gHevcFile = dir + "/long_hevc.mp4";
    const std::string ff = "ffmpeg -nostdin -v error -y ";
    if (access(gHevcFile.c_str(), R_OK) != 0 &&
        !(run("mkdir -p '" + dir + "'") &&
          run(ff +
              "-f lavfi -i color=c=gray:size=64x64:rate=25:duration=10 -c:v libx265 "
              "-preset ultrafast -tag:v hvc1 -x265-params log-level=error:keyint=250 "
              "-pix_fmt yuv420p '" +
              dir + "/h10.mp4'") &&
          run(ff + "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=10 -c:a aac "
                   "-ac 2 '" +
              dir + "/ha10.m4a'") &&
          run(ff + "-stream_loop 719 -i '" + dir + "/h10.mp4' -stream_loop 719 -i '" + dir +
              "/ha10.m4a' -map 0:v -map 1:a -c copy -t 7200 '" + gHevcFile + "'"))) {
        return false;
    }
    if (access(gIntraFile.c_str(), R_OK) != 0 &&
        !(run("mkdir -p '" + dir + "'") &&
          run(ff +
              "-f lavfi -i color=c=gray:size=32x32:rate=25:duration=10 -c:v libx264 "
              "-preset ultrafast -g 1 -pix_fmt yuv420p '" +
              dir + "/i10.mp4'") &&
          run(ff + "-stream_loop 719 -i '" + dir + "/i10.mp4' -c copy -t 7200 '" + gIntraFile +
              "'"))) {
        return false;
    }
    if (access(gLongFile.c_str(), R_OK) == 0 && access(gShortFile.c_str(), R_OK) == 0) {
        return true;
    }
    std::fprintf(stderr, "making %s (about a minute)...\n", gLongFile.c_str());
    return run("mkdir -p '" + dir + "'") &&
           run(ff +
               "-f lavfi -i color=c=gray:size=32x32:rate=25:duration=10 -c:v libx264 "
               "-preset ultrafast -g 250 -bf 2 -pix_fmt yuv420p '" +
               dir + "/v10.mp4'") &&
           run(ff +
               "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=10 -c:a aac "
               "-ac 2 '" +
               dir + "/a10.m4a'") &&
           run(ff + "-i '" + dir + "/v10.mp4' -i '" + dir + "/a10.m4a' -c copy '" + gShortFile +
               "'") &&
           run(ff + "-stream_loop 719 -i '" + dir + "/v10.mp4' -stream_loop 719 -i '" + dir +
               "/a10.m4a' -map 0:v -map 1:a -c copy -t 7200 '" + gLongFile + "'");
}

std::unique_ptr<ZOVIDemuxer> openAndSelect(const std::string& path) {
    std::unique_ptr<ZOVIDemuxer> demuxer(ZOVIDemuxer::createInstance());
    demuxer->setUri(path);
    if (demuxer->open() != ZOV_SUCCESS) {
        return nullptr;
    }
    const GPACMediaInfo info = demuxer->getMediaInfo();
    for (const auto* track : info.audioTracks()) {
        (void)demuxer->selectTrack(static_cast<int>(track->mTrackNumber));
    }
    for (const auto* track : info.videoTracks()) {
        (void)demuxer->selectTrack(static_cast<int>(track->mTrackNumber));
    }
    return demuxer;
}

uint64_t sampleCount(const std::string& path, size_t* tableBytes = nullptr) {
    std::unique_ptr<isomedia::IsoFile> file;
    if (isomedia::IsoFile::open(path, file) != isomedia::IsoResult::Ok) {
        return 0;
    }
    if (tableBytes != nullptr) {
        *tableBytes = file->tableHeapBytes();
    }
    uint64_t total = 0;
    for (uint32_t t = 1; t <= file->trackCount(); ++t) {
        total += file->track(t)->samples.sampleCount();
    }
    return total;
}

void BM_OpenAndSelect(benchmark::State& state) {
    size_t tableBytes = 0;
    const uint64_t samples = sampleCount(gLongFile, &tableBytes);
    long long heap = 0;
    for (auto _ : state) {
        const long long before = gLiveBytes.load();
        auto demuxer = openAndSelect(gLongFile);
        heap = gLiveBytes.load() - before;
        benchmark::DoNotOptimize(demuxer.get());
    }
    state.counters["samples"] = static_cast<double>(samples);
    const double count = samples ? static_cast<double>(samples) : 1;
    state.counters["heap_bytes_per_sample"] = static_cast<double>(heap) / count;
    state.counters["table_bytes_per_sample"] = static_cast<double>(tableBytes) / count;
}
BENCHMARK(BM_OpenAndSelect)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_ToolProcess(benchmark::State& state) {
    const std::string command = "'" + gBinDir + "/zovmediainfo' '" + gLongFile + "' >/dev/null";
    for (auto _ : state) {
        if (!run(command)) {
            state.SkipWithError("zovmediainfo failed");
        }
    }
}
BENCHMARK(BM_ToolProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_FfprobeShowFormatProcess(benchmark::State& state) {
    const std::string command = "ffprobe -v error -show_format '" + gLongFile + "' >/dev/null";
    for (auto _ : state) {
        if (!run(command)) {
            state.SkipWithError("ffprobe failed");
        }
    }
}
BENCHMARK(BM_FfprobeShowFormatProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void readAllSamples(benchmark::State& state, const std::string& path) {
    uint64_t samples = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto demuxer = openAndSelect(path);
        state.ResumeTiming();
        for (int track = 1; track <= 2; ++track) {
            while (!demuxer->reachEndOfTrack(track)) {
                std::unique_ptr<Sample> sample(demuxer->readSample(track));
                if (!sample) {
                    break;
                }
                ++samples;
                bytes += static_cast<uint64_t>(sample->size());
            }
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_DemuxAllSamples(benchmark::State& state) {
    readAllSamples(state, gLongFile);
}
BENCHMARK(BM_DemuxAllSamples)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_DemuxAllSamplesShortFile(benchmark::State& state) {
    readAllSamples(state, gShortFile);
}
BENCHMARK(BM_DemuxAllSamplesShortFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreadSameBytes(benchmark::State& state) {
    std::unique_ptr<isomedia::IsoFile> file;
    if (isomedia::IsoFile::open(gLongFile, file) != isomedia::IsoResult::Ok) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<std::pair<uint64_t, uint32_t>> ranges;
    for (uint32_t t = 1; t <= file->trackCount(); ++t) {
        const isomedia::SampleTable& table = file->track(t)->samples;
        isomedia::SampleCursor cursor;
        isomedia::SampleInfo info;
        for (uint32_t i = 0; i < table.sampleCount(); ++i) {
            if (table.sampleAt(i, cursor, info)) {
                ranges.emplace_back(info.fileOffset, info.size);
            }
        }
    }
    const int fd = ::open(gLongFile.c_str(), O_RDONLY);
    std::vector<char> buffer(1 << 20);
    uint64_t samples = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        for (const auto& [offset, size] : ranges) {
            if (size > buffer.size()) {
                buffer.resize(size);
            }
            bytes +=
                static_cast<uint64_t>(::pread(fd, buffer.data(), size, static_cast<off_t>(offset)));
            ++samples;
        }
    }
    ::close(fd);
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_PreadSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_SeekRandomTime(benchmark::State& state) {
    auto demuxer = openAndSelect(gLongFile);
    std::mt19937_64 random(7);
    for (auto _ : state) {
        const uint64_t time = random() % 7200000000ULL;
        benchmark::DoNotOptimize(demuxer->seek(time));
        std::unique_ptr<Sample> sample(demuxer->readSample(1));
        benchmark::DoNotOptimize(sample.get());
    }
}
BENCHMARK(BM_SeekRandomTime)->Unit(benchmark::kMicrosecond);

// What a channel does when it opens a file, past the open: the key-frame cut points from the
// sample table and the playlist text.
void playlistOf(benchmark::State& state, const std::string& path) {
    auto demuxer = openAndSelect(path);
    if (!demuxer) {
        state.SkipWithError("open failed");
        return;
    }
    const GPACMediaInfo info = demuxer->getMediaInfo();
    std::vector<int> tracks;
    int audio = 0;
    int video = 0;
    for (const auto* track : info.audioTracks()) {
        audio = static_cast<int>(track->mTrackNumber);
        tracks.push_back(audio);
    }
    for (const auto* track : info.videoTracks()) {
        video = static_cast<int>(track->mTrackNumber);
        tracks.push_back(video);
    }
    (void)ZOVTrackTiming::alignTracks(*demuxer, tracks);
    size_t segments = 0;
    for (auto _ : state) {
        const ZOVSegmentCuts cuts =
            ZOVSegmentCuts::ofMedia(*demuxer, audio, video, info.duration());
        std::vector<int64_t> durations;
        for (size_t i = 0; i < cuts.count(); ++i) {
            durations.push_back(cuts.duration(i));
        }
        ZOVVODMediaManifest manifest;
        manifest.setChannelID("0123456789abcdef0123456789abcdef");
        manifest.setSegmentDurations(std::move(durations));
        manifest.setIndependentSegments(cuts.onKeyFrames());
        const DataBuffer text = manifest.getMediaManifest();
        benchmark::DoNotOptimize(text.data());
        segments = cuts.count();
    }
    state.counters["segments"] = static_cast<double>(segments);
}

void BM_PlaylistTwoHours(benchmark::State& state) {
    playlistOf(state, gLongFile);
}
BENCHMARK(BM_PlaylistTwoHours)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlaylistTwoHoursAllIntra(benchmark::State& state) {
    playlistOf(state, gIntraFile);
}
BENCHMARK(BM_PlaylistTwoHoursAllIntra)->Unit(benchmark::kMillisecond)->UseRealTime();

// A channel made for the file: what the first request for its playlist costs the server.
void channelOf(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        ZOVVODChannel channel("0123456789abcdef0123456789abcdef");
        if (!channel.setUri(path)) {
            state.SkipWithError("the channel did not open the file");
            return;
        }
        benchmark::DoNotOptimize(&channel);
    }
}

void BM_ChannelTwoHoursH264(benchmark::State& state) {
    channelOf(state, gLongFile);
}
BENCHMARK(BM_ChannelTwoHoursH264)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChannelTwoHoursHevc(benchmark::State& state) {
    channelOf(state, gHevcFile);
}
BENCHMARK(BM_ChannelTwoHoursHevc)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each run's real time per iteration and items per second for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            mTime[name] = run.GetAdjustedRealTime();
            auto items = run.counters.find("items_per_second");
            if (items != run.counters.end()) {
                mRate[name] = items->second;
            }
            auto bytes = run.counters.find("bytes_per_second");
            if (bytes != run.counters.end()) {
                mByteRate[name] = bytes->second;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatios() const {
        auto time = [&](const char* name) { return find(mTime, name); };
        std::printf("\nRatios (same run):\n");
        std::printf("  open+select in process / ffprobe -show_format process: %.3f\n",
                    time("BM_OpenAndSelect") / time("BM_FfprobeShowFormatProcess"));
        std::printf("  zovmediainfo process  / ffprobe -show_format process: %.3f\n",
                    time("BM_ToolProcess") / time("BM_FfprobeShowFormatProcess"));
        std::printf("  demux samples/s / pread samples/s: %.3f (MB/s ratio %.3f)\n",
                    find(mRate, "BM_DemuxAllSamples") / find(mRate, "BM_PreadSameBytes"),
                    find(mByteRate, "BM_DemuxAllSamples") / find(mByteRate, "BM_PreadSameBytes"));
        std::printf("  demux samples/s long file / short file: %.3f\n",
                    find(mRate, "BM_DemuxAllSamples") / find(mRate, "BM_DemuxAllSamplesShortFile"));
        std::printf("  playlist of the two-hour file: %.3f ms (all-intra: %.3f ms; target <= 5), "
                    "%.4f / %.4f of its open+select\n",
                    time("BM_PlaylistTwoHours"), time("BM_PlaylistTwoHoursAllIntra"),
                    time("BM_PlaylistTwoHours") / time("BM_OpenAndSelect"),
                    time("BM_PlaylistTwoHoursAllIntra") / time("BM_OpenAndSelect"));
        std::printf("  channel of the two-hour HEVC film (open, cut points, playlists, init "
                    "segment): %.3f ms, %.3f of the H.264 film's one-stream channel (%.3f ms)\n",
                    time("BM_ChannelTwoHoursHevc"),
                    time("BM_ChannelTwoHoursHevc") / time("BM_ChannelTwoHoursH264"),
                    time("BM_ChannelTwoHoursH264"));
    }

private:
    // The median of repeated runs when there are any, else the single run.
    static double find(const std::map<std::string, double>& values, const std::string& prefix) {
        double single = 0;
        for (const auto& [name, value] : values) {
            if (name.rfind(prefix, 0) != 0 ||
                (name.size() != prefix.size() && name[prefix.size()] != '/' &&
                 name[prefix.size()] != '_')) {
                continue;
            }
            if (name.find("_median") != std::string::npos) {
                return value;
            }
            const bool aggregate = name.find("_mean") != std::string::npos ||
                                   name.find("_stddev") != std::string::npos ||
                                   name.find("_cv") != std::string::npos;
            if (!aggregate) {
                single = value;
            }
        }
        return single;
    }
    std::map<std::string, double> mTime;
    std::map<std::string, double> mRate;
    std::map<std::string, double> mByteRate;
};

}  // namespace

int main(int argc, char** argv) {
    gBinDir = benchsupport::programDir();
    return benchsupport::runAll<RatioReporter>(argc, argv, prepareFiles);
}
