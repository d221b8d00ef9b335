#include "core/isomedia/IsoFile.h"

#include <algorithm>
#include <cstring>

#include "core/isomedia/ByteReader.h"
#include "core/isomedia/MovieParser.h"

namespace isomedia {
IsoFile::IsoFile(std::unique_ptr<DataSource> source) : mSource(std::move(source)) {}

IsoFile::~IsoFile() = default;

IsoResult IsoFile::open(const std::string& path, std::unique_ptr<IsoFile>& out) {
    IsoOpenReport report;
    return open(path, out, report);
}

IsoResult IsoFile::open(std::unique_ptr<DataSource> source, std::unique_ptr<IsoFile>& out) {
    IsoOpenReport report;
    return open(std::move(source), out, report);
}

IsoResult IsoFile::open(const std::string& path, std::unique_ptr<IsoFile>& out,
                        IsoOpenReport& report) {
    std::unique_ptr<DataSource> source = DataSource::openFile(path);
    if (!source) {
        report = IsoOpenReport{};
        report.result = IsoResult::IoError;
        report.reason = "the file cannot be opened";
        return report.result;
    }
    return open(std::move(source), out, report);
}

IsoResult IsoFile::open(std::unique_ptr<DataSource> source, std::unique_ptr<IsoFile>& out,
                        IsoOpenReport& report) {
    report = IsoOpenReport{};
    if (!source) {
        report.result = IsoResult::BadParam;
        return report.result;
    }
    std::unique_ptr<IsoFile> file(new IsoFile(std::move(source)));
    MovieParser parser(*file, report);
    report.result = parser.parse();
    report.tableHeapBytes = file->tableHeapBytes();
    if (report.result != IsoResult::Ok) {
        return report.result;
    }
    out = std::move(file);
    return IsoResult::Ok;
}

const IsoTrack* IsoFile::track(uint32_t trackNumber) const {
    if (trackNumber == 0 || trackNumber > mTracks.size()) {
        return nullptr;
    }
    return &mTracks[trackNumber - 1]->track;
}

IsoResult IsoFile::setAnnexBOutput(uint32_t trackNumber, bool annexB) {
    if (trackNumber == 0 || trackNumber > mTracks.size()) {
        return IsoResult::BadParam;
    }
    mTracks[trackNumber - 1]->annexB = annexB;
    return IsoResult::Ok;
}

IsoResult IsoFile::readSample(uint32_t trackNumber, uint32_t sampleNumber, IsoSample& out) {
    out.data.clear();
    return readSampleInto(trackNumber, sampleNumber, out, [&out](size_t size) {
        out.data.resize(size);
        return out.data.data();
    });
}

bool IsoFile::locate(uint32_t trackNumber, uint32_t sampleNumber, SampleInfo& info) {
    return trackNumber != 0 && trackNumber <= mTracks.size() && sampleNumber != 0 &&
           mTracks[trackNumber - 1]->track.samples.sampleAt(sampleNumber - 1,
                                                            mTracks[trackNumber - 1]->cursor, info);
}

IsoResult IsoFile::readSampleInto(uint32_t trackNumber, uint32_t sampleNumber, IsoSample& out,
                                  const SampleSink& sink) {
    SampleInfo info;
    if (!locate(trackNumber, sampleNumber, info)) {
        return mLastError = IsoResult::BadParam;
    }
    TrackState& state = *mTracks[trackNumber - 1];
    const uint64_t fileSize = mSource->size();
    if (info.fileOffset > fileSize || info.size > fileSize - info.fileOffset) {
        return mLastError = IsoResult::IoError;  // the table points past the end of the file
    }
    const bool convert = state.annexB && state.track.sampleEntryType == fourCC("avc1");
    if (convert && !state.track.hasAvcConfig) {
        return mLastError = IsoResult::InvalidFile;  // no length size, no parameter sets
    }
    const uint8_t* raw = nullptr;
    if (!fetch(state, info, raw)) {
        return mLastError = IsoResult::IoError;
    }
    size_t size = info.size;
    if (convert &&
        annexBSize(state.track.avcConfig, raw, info.size, info.sync, size) != IsoResult::Ok) {
        return mLastError = IsoResult::InvalidFile;
    }
    if (size != 0) {
        uint8_t* room = sink(size);
        if (room == nullptr) {
            return mLastError = IsoResult::IoError;
        }
        if (convert) {
            writeAnnexB(state.track.avcConfig, raw, info.size, info.sync, room);
        } else {
            std::memcpy(room, raw, size);
        }
    }
    out.decodingTime = info.decodingTime;
    out.compositionOffset = info.compositionOffset;
    out.sync = info.sync;
    return mLastError = IsoResult::Ok;
}

bool IsoFile::fetch(TrackState& state, const SampleInfo& info, const uint8_t*& bytes) {
    if (info.fileOffset >= state.windowOffset &&
        info.fileOffset - state.windowOffset <= state.windowSize &&
        info.size <= state.windowSize - (info.fileOffset - state.windowOffset)) {
        bytes = state.window.data() + (info.fileOffset - state.windowOffset);
        return true;
    }
    // The caller checked that the sample itself lies within the file.
    uint64_t span = state.track.samples.chunkBytesFrom(state.cursor, kReadWindow);
    span = std::min<uint64_t>(span, mSource->size() - info.fileOffset);
    if (state.window.size() < span) {
        state.window.resize(static_cast<size_t>(span));
    }
    state.windowSize = 0;
    if (!mSource->readAt(info.fileOffset, state.window.data(), static_cast<size_t>(span))) {
        // A file cut short while it is open may still hold this sample.
        if (span == info.size ||
            !mSource->readAt(info.fileOffset, state.window.data(), info.size)) {
            return false;
        }
        span = info.size;
    }
    state.windowOffset = info.fileOffset;
    state.windowSize = static_cast<size_t>(span);
    bytes = state.window.data();
    return true;
}

IsoResult IsoFile::findSampleAtOrAfter(uint32_t trackNumber, uint64_t mediaTime,
                                       uint32_t& sampleNumber) const {
    const IsoTrack* found = track(trackNumber);
    if (found == nullptr) {
        return IsoResult::BadParam;
    }
    uint32_t index = 0;
    if (!found->samples.findAtOrAfter(mediaTime, index)) {
        return IsoResult::EndOfStream;
    }
    sampleNumber = index + 1;
    return IsoResult::Ok;
}

size_t IsoFile::tableHeapBytes() const {
    size_t total = 0;
    for (const auto& state : mTracks) {
        total += state->track.samples.heapBytes();
    }
    return total;
}

}  // namespace isomedia
