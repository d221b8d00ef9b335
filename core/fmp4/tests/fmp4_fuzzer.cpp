// libFuzzer target: arbitrary bytes as the decoder configurations a file may hand the writer
// (OpusHead, FLAC header, ALACSpecificConfig, vpcC and the other records, extra boxes) and as
// a fragment's sample table. Whatever the bytes, every writer either fails and leaves its
// buffer as it was, or appends exactly one whole box (a sample entry, an init segment's
// ftyp and moov) whose children are whole boxes, or a fragment header of exactly the size
// measured, whose moof holds one traf per run with samples.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/fmp4/BoxCheck.h"
#include "core/fmp4/Fragment.h"
#include "core/fmp4/InitSegment.h"
#include "core/fmp4/SampleEntry.h"

namespace {

using fmp4::ByteView;
using fmp4::Fmp4Result;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The 32-bit size of the box at the start of bytes.
size_t sizeAt(const std::vector<uint8_t>& bytes, size_t at) {
    return (size_t{bytes[at]} << 24) | (size_t{bytes[at + 1]} << 16) |
           (size_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

// A result and the buffer it left: unchanged on failure; one whole box appended on success,
// its children (from childrenAt bytes into the box) whole boxes too.
void checkEntry(Fmp4Result result, const std::vector<uint8_t>& out, size_t childrenAt) {
    if (result != Fmp4Result::Ok) {
        check(out.size() == 1 && out[0] == 0x5A);
        return;
    }
    const ByteView box(out.data() + 1, out.size() - 1);
    check(fmp4::isOneBox(box));
    check(box.size >= childrenAt);
    check(fmp4::boxesAreWhole(ByteView(box.data + childrenAt, box.size - childrenAt)));
}

// Reads the fuzzer's bytes as fields, 0 once they run out.
class Input {
public:
    Input(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
    uint32_t take(unsigned bytes) {
        uint32_t value = 0;
        for (unsigned i = 0; i < bytes; ++i) {
            value = (value << 8) | (mPos < mSize ? mData[mPos++] : 0);
        }
        return value;
    }
    ByteView rest() const { return ByteView(mData + mPos, mSize - mPos); }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mPos = 0;
};

void fuzzEntries(const uint8_t* data, size_t size) {
    const ByteView bytes(data, size);
    // Half the bytes as a configuration, the rest as extra boxes.
    const ByteView first(data, size / 2);
    const ByteView second(data + size / 2, size - size / 2);
    std::vector<uint8_t> out;
    const auto fresh = [&out]() -> std::vector<uint8_t>& {
        out.assign(1, 0x5A);
        return out;
    };
    const fmp4::VideoCoding codings[] = {fmp4::VideoCoding::Avc1, fmp4::VideoCoding::Hev1,
                                         fmp4::VideoCoding::Av01, fmp4::VideoCoding::Vp09};
    for (fmp4::VideoCoding coding : codings) {
        fmp4::VideoEntry video;
        video.coding = coding;
        video.width = 640;
        video.height = 360;
        video.decoderConfig = first;
        video.extraBoxes = second;
        checkEntry(fmp4::writeVideoSampleEntry(video, fresh()), out, 86);
    }
    fmp4::AudioEntry audio;
    audio.channelCount = 2;
    audio.sampleRate = size > 0 ? uint32_t{data[0]} << (size % 24) : 48000;
    audio.extraBoxes = second;
    fmp4::EsdsConfig esds;
    esds.decoderSpecificInfo = first;
    checkEntry(fmp4::writeMp4aSampleEntry(audio, esds, fresh()), out, 36);
    checkEntry(fmp4::writeAc3SampleEntry(audio, first, fresh()), out, 36);
    checkEntry(fmp4::writeEac3SampleEntry(audio, first, fresh()), out, 36);
    checkEntry(fmp4::writePcmSampleEntry(audio, fmp4::PcmFormat{size % 2 == 0, true}, fresh()), out,
               36);
    checkEntry(fmp4::writeOpusSampleEntry(bytes, fresh()), out, 36);
    checkEntry(fmp4::writeFlacSampleEntry(bytes, fresh()), out, 36);
    checkEntry(fmp4::writeAlacSampleEntry(bytes, fresh()), out, 36);

    // Whatever entry the bytes make, an init segment around it is ftyp then moov.
    fmp4::TrackConfig track;
    track.trackId = 1;
    track.kind = fmp4::TrackKind::Audio;
    track.timescale = 48000;
    track.sampleEntry.assign(data, data + size);
    std::vector<uint8_t> init;
    if (fmp4::writeInitSegment({track}, init) == Fmp4Result::Ok) {
        check(fmp4::boxesAreWhole(init));
        check(sizeAt(init, 0) + sizeAt(init, sizeAt(init, 0)) == init.size());
    } else {
        check(init.empty());
    }
}

void fuzzFragment(const uint8_t* data, size_t size) {
    Input input(data, size);
    const unsigned runCount = input.take(1) % 4;
    std::vector<fmp4::TrackRun> runs;
    for (unsigned r = 0; r < runCount; ++r) {
        fmp4::TrackRun run;
        run.trackId = input.take(1) % 5;
        run.baseMediaDecodeTime = uint64_t{input.take(4)} << (input.take(1) % 32);
        const unsigned count = input.take(1) % 64;
        for (unsigned i = 0; i < count; ++i) {
            const uint32_t shape = input.take(1);
            fmp4::FragmentSample sample;
            // Small values that repeat, so that shared and varying fields both occur, and
            // now and then a size near the limits of the 32-bit fields.
            sample.duration = (shape & 0x01) ? input.take(2) : 1024;
            sample.size = (shape & 0x02) ? input.take(4) : 100 + (shape & 0x04);
            sample.sync = (shape & 0x08) != 0;
            sample.compositionOffset = (shape & 0x10) ? static_cast<int32_t>(input.take(4)) : 0;
            run.samples.push_back(sample);
        }
        runs.push_back(run);
    }
    fmp4::FragmentLayout layout;
    const Fmp4Result measured = fmp4::measureFragment(runs, layout);
    std::vector<uint8_t> out(1, 0x5A);
    const Fmp4Result written = fmp4::writeFragmentHeader(input.take(4), runs, out);
    check(measured == written);
    if (written != Fmp4Result::Ok) {
        check(out.size() == 1);
        return;
    }
    check(out.size() - 1 == layout.headerSize);
    const ByteView moof(out.data() + 1, sizeAt(out, 1));
    check(fmp4::isOneBox(moof));
    // mfhd then one traf per run with samples.
    size_t trafs = 0;
    for (size_t at = 8 + 16; at < moof.size; at += sizeAt(out, 1 + at)) {
        check(sizeAt(out, 1 + at) >= 8);
        ++trafs;
    }
    size_t withSamples = 0;
    uint64_t sampleBytes = 0;
    for (const fmp4::TrackRun& run : runs) {
        withSamples += run.samples.empty() ? 0 : 1;
        for (const fmp4::FragmentSample& sample : run.samples) {
            sampleBytes += sample.size;
        }
    }
    check(trafs == withSamples);
    check(layout.dataSize == sampleBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzEntries(data, size);
    fuzzFragment(data, size);
    return 0;
}
