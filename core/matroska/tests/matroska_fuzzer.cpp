// libFuzzer target: open up to 1 MiB of arbitrary bytes as a Matroska file, then read every
// track whole and in windows, and its key frames. Aborts when a frame lies outside the file
// or decodes after it is shown, or when reading a track whole again (after the other reads,
// which leave the thread's parser in whatever state they stopped in) gives anything else.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "core/matroska/MatroskaFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kMaxInput = size_t{1} << 20;
    if (size > kMaxInput) {
        size = kMaxInput;
    }
    std::unique_ptr<matroska::File> file;
    if (matroska::File::open(DataSource::fromMemory(data, size), file) != matroska::Result::Ok) {
        return 0;
    }
    constexpr int64_t kSecond = 1000000000;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    std::vector<matroska::Frame> frames;
    std::vector<matroska::Frame> first;
    const matroska::Result firstResult =
        file->frames(1, kMin, std::numeric_limits<int64_t>::max(), first);
    for (const matroska::Track& track : file->tracks()) {
        std::vector<int64_t> keys;
        (void)file->keyFrameTimes(track.number, keys);  // BadParam for tracks not video
        const int64_t windows[][2] = {{kMin, std::numeric_limits<int64_t>::max()},
                                      {kMin, 0},
                                      {0, kSecond},
                                      {kSecond, 7 * kSecond},
                                      {keys.empty() ? 0 : keys.back(), kMin + 1}};
        for (const auto& window : windows) {
            const int64_t end = window[1] == kMin + 1 ? window[0] + 6 * kSecond : window[1];
            // Broken clusters give InvalidFile with the frames before them.
            (void)file->frames(track.number, window[0], end, frames);
            for (const matroska::Frame& frame : frames) {
                if (frame.offset > size || frame.size > size - frame.offset ||
                    frame.dts > frame.pts) {
                    std::abort();
                }
            }
        }
    }
    if (file->frames(1, kMin, std::numeric_limits<int64_t>::max(), frames) != firstResult ||
        frames.size() != first.size()) {
        std::abort();
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].pts != first[i].pts || frames[i].dts != first[i].dts ||
            frames[i].offset != first[i].offset || frames[i].size != first[i].size) {
            std::abort();
        }
    }
    return 0;
}
