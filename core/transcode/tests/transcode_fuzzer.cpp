// libFuzzer target: a segment made from packets and times that come from the input. Whatever
// they hold (damaged frames, sizes and times of any value), makeSegment returns frames or an
// error, within the range's work, and never reads out of bounds.
//
// Input: kind (1 byte: the codec and layout, below), time scale (1 byte: the rate, 1000 or
// 90000), the range's first packet (1 byte) and length (1 byte, in 10 ms), then packets, each
// a 16-bit little-endian size, a 16-bit duration in samples (its time is the sum of those
// before it; 0xFFFF and 0xFFFE put the packets after it near the largest and the smallest
// time) and its bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/transcode/Transcode.h"

namespace {

class FuzzSource : public transcode::PacketSource {
public:
    size_t count() const override { return packets.size(); }
    int64_t time(size_t i) const override { return times[i]; }
    size_t firstAtOrAfter(int64_t time) const override {
        size_t i = 0;
        while (i < times.size() && times[i] < time) {
            ++i;
        }
        return i;
    }
    bool read(size_t i, std::vector<uint8_t>& bytes) override {
        bytes = packets[i];
        return true;
    }
    std::vector<std::vector<uint8_t>> packets;
    std::vector<int64_t> times;
};

transcode::SourceFormat formatOf(uint8_t kind) {
    transcode::SourceFormat format;
    format.sampleRate = 48000;
    format.channels = 2;
    switch (kind % 5) {
        case 0:
            format.codec = codec::Codec::AC3;
            break;
        case 1:
            format.codec = codec::Codec::EAC3;
            break;
        case 2:
            format.codec = codec::Codec::PCM;
            format.bitsPerSample = 16;
            format.signedSamples = true;
            break;
        case 3:
            // ALACSpecificConfig: 4096 samples a frame, 16 bits, 2 channels, 48 kHz.
            format.codec = codec::Codec::ALAC;
            format.extradata = {0, 0, 0x10, 0, 0, 16, 40, 10, 14, 2, 0,    255,
                                0, 0, 0,    0, 0, 0,  0,  0,  0,  0, 0xBB, 0x80};
            break;
        default:  // resampled and mixed: 6 channels of 24 bits at 96 kHz
            format.codec = codec::Codec::PCM;
            format.bitsPerSample = 24;
            format.signedSamples = true;
            format.sampleRate = 96000;
            format.channels = 6;
            break;
    }
    return format;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) {
        return 0;
    }
    transcode::SourceFormat format = formatOf(data[0]);
    static const uint32_t kScales[3] = {0, 1000, 90000};
    format.timeScale = data[1] % 3 == 0 ? format.sampleRate : kScales[data[1] % 3];
    FuzzSource source;
    int64_t samples = 0;
    for (size_t at = 4; at + 4 <= size && source.packets.size() < 64;) {
        const size_t length = data[at] | size_t(data[at + 1]) << 8;
        const int64_t duration = data[at + 2] | int64_t(data[at + 3]) << 8;
        at += 4;
        const size_t taken = std::min(length, size - at);
        source.packets.emplace_back(data + at, data + at + taken);
        source.times.push_back(samples / format.sampleRate * format.timeScale +
                               samples % format.sampleRate * format.timeScale / format.sampleRate);
        if (duration == 0xFFFF) {
            samples = INT64_MAX / 2;
        } else if (duration == 0xFFFE) {
            samples = INT64_MIN / 2;
        } else {
            samples += duration;
        }
        at += taken;
    }
    if (source.packets.empty()) {
        return 0;
    }
    const size_t first = std::min<size_t>(data[2], source.packets.size() - 1);
    const int64_t start = source.times[first];
    const int64_t end = start + std::min<int64_t>(INT64_MAX - start,
                                                  int64_t(data[3] % 32) * format.timeScale / 100);
    std::vector<transcode::AacFrame> frames;
    std::string error;
    if (transcode::makeSegment(format, source, start, end, frames, error)) {
        // At most the range's frames (and, from the track's start, the one before it).
        const int64_t most = (end - start) * 48000 / format.timeScale / 1024 + 3;
        if (int64_t(frames.size()) > most) {
            __builtin_trap();
        }
    } else if (error.empty()) {
        __builtin_trap();
    }
    return 0;
}
