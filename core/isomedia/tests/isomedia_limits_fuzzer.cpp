// libFuzzer target for the reader's limits: a file far larger than the input, made of the
// input's given bytes followed by a unit of bytes repeated (PatternSource), opened, and the
// reader's own accounting held against the bounds it promises. Any breach traps.
//
// Input: size in KiB (4 bytes, little-endian), unit length (2 bytes, little-endian), the
// unit, then the bytes the file starts with. The size is capped so that one input costs
// at most a few million boxes of walking (the unit decides how many boxes a size holds).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/isomedia/IsoFile.h"
#include "core/isomedia/tests/PatternSource.h"

namespace {

constexpr uint64_t kMaxBoxesWalked = uint64_t{8} << 20;
constexpr uint64_t kMaxSize = uint64_t{320} << 20;

void require(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) {
        return 0;
    }
    const uint64_t kib =
        data[0] | (uint32_t{data[1]} << 8) | (uint32_t{data[2]} << 16) | (uint32_t{data[3]} << 24);
    size_t unitLength = data[4] | (size_t{data[5]} << 8);
    unitLength = unitLength == 0 ? 1 : unitLength;
    if (size - 6 < unitLength) {
        return 0;
    }
    std::vector<uint8_t> unit(data + 6, data + 6 + unitLength);
    std::vector<uint8_t> prefix(data + 6 + unitLength, data + size);
    const uint64_t smallestBox = unitLength < 8 ? 8 : unitLength;
    uint64_t fileSize = kib * 1024;
    fileSize = fileSize < kMaxSize ? fileSize : kMaxSize;
    fileSize = fileSize < kMaxBoxesWalked * smallestBox ? fileSize : kMaxBoxesWalked * smallestBox;
    fileSize = fileSize > prefix.size() ? fileSize : prefix.size();

    auto counts = std::make_shared<testsupport::ReadCounts>();
    std::unique_ptr<isomedia::IsoFile> file;
    isomedia::IsoOpenReport report;
    const isomedia::IsoResult result = isomedia::IsoFile::open(
        std::make_unique<testsupport::PatternSource>(prefix, unit, fileSize, counts), file, report);

    require(report.result == result);
    require((result == isomedia::IsoResult::Ok) == report.reason.empty());
    require(report.boxesVisited <= isomedia::IsoFile::kMaxTopLevelBoxes + 1);
    require(report.fragmentsVisited <= fileSize / isomedia::IsoFile::kMinFragmentBytes + 1);
    require(report.boxBytesRead <= fileSize);
    // The file is read once, a window at a time, beside the boxes read whole.
    require(counts->bytes <= 2 * fileSize + report.boxBytesRead + 4096);
    // Tables stay within a small multiple of the bytes that describe them.
    require(report.tableHeapBytes <= 16 * report.boxBytesRead + 64 * 1024);
    if (result != isomedia::IsoResult::Ok) {
        return 0;
    }
    uint64_t samples = 0;
    for (uint32_t t = 1; t <= file->trackCount(); ++t) {
        samples += file->track(t)->samples.sampleCount();
    }
    require(samples <= fileSize);
    // The first and last samples of each track read (or fail) without trouble.
    isomedia::IsoSample sample;
    for (uint32_t t = 1; t <= file->trackCount(); ++t) {
        const uint32_t count = file->track(t)->samples.sampleCount();
        if (count != 0) {
            (void)file->readSample(t, 1, sample);
            (void)file->readSample(t, count, sample);
        }
    }
    return 0;
}
