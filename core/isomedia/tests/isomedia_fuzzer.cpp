// libFuzzer target: open arbitrary bytes as an ISO base media file and read every sample
// of every track, stepping and seeking, with Annex-B conversion on.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/isomedia/IsoFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<isomedia::IsoFile> file;
    if (isomedia::IsoFile::open(DataSource::fromMemory(data, size), file) !=
        isomedia::IsoResult::Ok) {
        return 0;
    }
    isomedia::IsoSample sample;
    for (uint32_t t = 1; t <= file->trackCount(); ++t) {
        (void)file->setAnnexBOutput(t, true);
        const uint32_t count = file->track(t)->samples.sampleCount();
        // Bounded: a crafted table may claim billions of samples without holding them.
        const uint32_t limit = count < 20000 ? count : 20000;
        for (uint32_t n = 1; n <= limit; ++n) {
            (void)file->readSample(t, n, sample);
        }
        for (uint32_t n = limit; n >= 1 && n + 50 > limit; --n) {
            (void)file->readSample(t, n, sample);
        }
        uint32_t found = 0;
        for (uint64_t time : {uint64_t{0}, uint64_t{1000}, uint64_t{1} << 40}) {
            if (file->findSampleAtOrAfter(t, time, found) == isomedia::IsoResult::Ok) {
                (void)file->readSample(t, found, sample);
            }
        }
    }
    return 0;
}
