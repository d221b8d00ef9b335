// The fragmented-MP4 writer's share of a segment, against memcpy of the segment's bytes.
//
// One iteration makes a 6-second segment as the segment library will: the moof and mdat
// header of 150 HEVC frames (6 Mbit/s, 25 fps, a key frame first, B-frame composition
// offsets) and 282 AAC frames (128 kbit/s, 48 kHz), then the sample bytes copied after it
// into one warm buffer. The baseline copies the same number of bytes with memcpy between two
// warm buffers, timed in the same iteration. Counters: fragment_over_memcpy (the ratio of the
// two times), header_us (the header alone) and init_us (an init segment of the two tracks).
//
//   build/release/bin/fmp4_bench [--benchmark_repetitions=N]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "core/fmp4/Fragment.h"
#include "core/fmp4/InitSegment.h"
#include "core/fmp4/SampleEntry.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<fmp4::TrackRun> sixSecondRuns() {
    constexpr uint32_t kVideoAverage = 6000000 / 8 / 25;
    fmp4::TrackRun video{1, 0, {}};
    for (uint32_t i = 0; i < 150; ++i) {
        const int32_t reorder[] = {1024, 2048, 512, 0};
        video.samples.push_back({512, i == 0 ? 4 * kVideoAverage : kVideoAverage - 600 + i % 7,
                                 i == 0, reorder[i % 4]});
    }
    fmp4::TrackRun audio{2, 0, {}};
    for (uint32_t i = 0; i < 282; ++i) {
        audio.samples.push_back({1024, 341 + i % 3, true, 0});
    }
    return {video, audio};
}

std::vector<fmp4::TrackConfig> twoTracks() {
    std::vector<fmp4::TrackConfig> tracks(2);
    fmp4::VideoEntry video;
    video.coding = fmp4::VideoCoding::Hvc1;
    video.width = 1920;
    video.height = 1080;
    const std::vector<uint8_t> hvcC(120, 1);
    video.decoderConfig = hvcC;
    tracks[0] = {1, fmp4::TrackKind::Video, 12800, "und", 1920, 1080, 90, {}};
    (void)fmp4::writeVideoSampleEntry(video, tracks[0].sampleEntry);  // checked by the loop
    fmp4::AudioEntry audio;
    audio.channelCount = 2;
    audio.sampleRate = 48000;
    const std::vector<uint8_t> asc = {0x11, 0x90};
    fmp4::EsdsConfig esds;
    esds.decoderSpecificInfo = asc;
    tracks[1] = {2, fmp4::TrackKind::Audio, 48000, "eng", 0, 0, 0, {}};
    (void)fmp4::writeMp4aSampleEntry(audio, esds, tracks[1].sampleEntry);
    return tracks;
}

double microseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::micro>(duration).count();
}

void BM_FragmentAgainstMemcpy(benchmark::State& state) {
    const std::vector<fmp4::TrackRun> runs = sixSecondRuns();
    const std::vector<fmp4::TrackConfig> tracks = twoTracks();
    fmp4::FragmentLayout layout;
    if (fmp4::measureFragment(runs, layout) != fmp4::Fmp4Result::Ok) {
        state.SkipWithError("the segment cannot be measured");
        return;
    }
    const size_t data = static_cast<size_t>(layout.dataSize);
    const std::vector<uint8_t> samples(data, 7);
    std::vector<uint8_t> fragment(static_cast<size_t>(layout.totalSize()));
    const std::vector<uint8_t> original(fragment.size(), 7);
    std::vector<uint8_t> header, init, copy(fragment.size());
    header.reserve(static_cast<size_t>(layout.headerSize));
    Clock::duration fragmentTime{}, headerTime{}, copyTime{}, initTime{};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        header.clear();
        if (fmp4::writeFragmentHeader(1, runs, header) != fmp4::Fmp4Result::Ok) {
            state.SkipWithError("writing failed");
            break;
        }
        const Clock::time_point written = Clock::now();
        std::memcpy(fragment.data(), header.data(), header.size());
        std::memcpy(fragment.data() + header.size(), samples.data(), data);
        benchmark::ClobberMemory();
        const Clock::time_point copied = Clock::now();
        std::memcpy(copy.data(), original.data(), original.size());
        benchmark::ClobberMemory();
        const Clock::time_point baseline = Clock::now();
        init.clear();
        if (fmp4::writeInitSegment(tracks, init) != fmp4::Fmp4Result::Ok) {
            state.SkipWithError("the init segment failed");
            break;
        }
        const Clock::time_point initDone = Clock::now();
        fragmentTime += copied - start;
        headerTime += written - start;
        copyTime += baseline - copied;
        initTime += initDone - baseline;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["fragment_over_memcpy"] =
        microseconds(fragmentTime) / std::max(microseconds(copyTime), 1e-9);
    state.counters["header_us"] = microseconds(headerTime) / iterations;
    state.counters["init_us"] = microseconds(initTime) / iterations;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(fragment.size()));
}

BENCHMARK(BM_FragmentAgainstMemcpy)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
