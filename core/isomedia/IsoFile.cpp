#include "core/isomedia/IsoFile.h"

#include "core/isomedia/ByteReader.h"
#include "core/isomedia/MovieParser.h"

namespace isomedia {

IsoFile::IsoFile(std::unique_ptr<DataSource> source) : mSource(std::move(source)) {}

IsoFile::~IsoFile() = default;

IsoResult IsoFile::open(const std::string& path, std::unique_ptr<IsoFile>& out) {
    std::unique_ptr<DataSource> source;
    const IsoResult result = DataSource::openFile(path, source);
    if (result != IsoResult::Ok) {
        return result;
    }
    return open(std::move(source), out);
}

IsoResult IsoFile::open(std::unique_ptr<DataSource> source, std::unique_ptr<IsoFile>& out) {
    if (!source) {
        return IsoResult::BadParam;
    }
    std::unique_ptr<IsoFile> file(new IsoFile(std::move(source)));
    MovieParser parser(*file);
    const IsoResult result = parser.parse();
    if (result != IsoResult::Ok) {
        return result;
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
    if (trackNumber == 0 || trackNumber > mTracks.size() || sampleNumber == 0) {
        return mLastError = IsoResult::BadParam;
    }
    TrackState& state = *mTracks[trackNumber - 1];
    SampleInfo info;
    if (!state.track.samples.sampleAt(sampleNumber - 1, state.cursor, info)) {
        return mLastError = IsoResult::BadParam;
    }
    const uint64_t fileSize = mSource->size();
    if (info.fileOffset > fileSize || info.size > fileSize - info.fileOffset) {
        return mLastError = IsoResult::IoError;  // the table points past the end of the file
    }
    const bool convert = state.annexB && state.track.sampleEntryType == fourCC("avc1");
    if (convert && !state.track.hasAvcConfig) {
        return mLastError = IsoResult::InvalidFile;  // no length size, no parameter sets
    }
    std::vector<uint8_t>& raw = convert ? state.scratch : out.data;
    raw.resize(info.size);
    if (!mSource->readAt(info.fileOffset, raw.data(), raw.size())) {
        return mLastError = IsoResult::IoError;
    }
    if (convert) {
        out.data.clear();
        if (appendAnnexB(state.track.avcConfig, raw.data(), raw.size(), info.sync, out.data) !=
            IsoResult::Ok) {
            return mLastError = IsoResult::InvalidFile;
        }
    }
    out.decodingTime = info.decodingTime;
    out.compositionOffset = info.compositionOffset;
    out.sync = info.sync;
    return mLastError = IsoResult::Ok;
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
