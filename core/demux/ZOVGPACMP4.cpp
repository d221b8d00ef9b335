#include "core/demux/ZOVGPACMP4.h"

#include <easylogging++.h>

#include <cstdint>
#include <cstring>
#include <optional>

#include "core/demux/ZOVGPACMP4SampleSource.h"
#include "core/demux/ZOVTimeConversion.h"
#include "core/foundation/logtext.h"
#include "core/foundation/mediatype.h"
#include "core/foundation/sample.h"
#include "core/isomedia/ByteReader.h"

using isomedia::fourCC;
using isomedia::IsoResult;

namespace {

constexpr uint64_t kMicroseconds = 1000000;
// The largest edit placement applied, in microseconds.
constexpr uint64_t kMaxOffset = uint64_t{1} << 61;

// duration × 1000 / timescale, truncated; 0 when either is 0. The product is taken in
// 128 bits so that no duration wraps around.
uint64_t toMilliseconds(uint64_t duration, uint64_t timescale) {
    if (duration == 0 || timescale == 0) {
        return 0;
    }
    const unsigned __int128 value = static_cast<unsigned __int128>(duration) * 1000 / timescale;
    return value > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(value);
}

bool isAudio(const isomedia::IsoTrack& track) {
    return track.handlerType == fourCC("soun");
}

bool isVideo(const isomedia::IsoTrack& track) {
    return track.handlerType == fourCC("vide");
}

// Subtitles and captions: QuickTime and ISO text, subtitle and closed-caption handlers.
bool isText(const isomedia::IsoTrack& track) {
    return track.handlerType == fourCC("text") || track.handlerType == fourCC("sbtl") ||
           track.handlerType == fourCC("subt") || track.handlerType == fourCC("clcp");
}

// What a segment needs of a track, as the file describes it.
ZOVTrackFormat formatOf(const isomedia::IsoTrack& track, uint32_t number) {
    ZOVTrackFormat format;
    format.number = number;
    format.type = isVideo(track)   ? VideoStream
                  : isAudio(track) ? AudioStream
                  : isText(track)  ? TextStream
                                   : DataStream;
    format.codec = track.codec;
    format.timeScale = track.mediaTimeScale;
    format.duration = track.mediaDuration;
    format.sampleCount = track.samples.sampleCount();
    format.objectTypeIndication = track.objectTypeIndication;
    format.config = track.configuration;
    format.sampleEntryType = track.sampleEntryType;
    format.width = track.width;
    format.height = track.height;
    format.rotation = track.rotation;
    for (const std::vector<uint8_t>& box : track.passthroughBoxes) {
        format.extraBoxes.insert(format.extraBoxes.end(), box.begin(), box.end());
    }
    format.hasColour = track.hasColour;
    format.colour = track.colour;
    format.channels = track.channelCount;
    format.sampleRate = track.sampleRate;
    format.sampleSize = track.sampleSize;
    format.pcm = track.pcm;
    format.language = track.language == "und" ? std::string() : track.language;
    format.languageTag = track.languageTag;
    format.name = track.name;
    format.enabled = track.enabled;
    return format;
}

}  // namespace

ZOVGPACMP4::ZOVGPACMP4() = default;

ZOVGPACMP4::~ZOVGPACMP4() = default;

void ZOVGPACMP4::setUri(std::string uri) {
    mUri = std::move(uri);
    LOG(TRACE) << logText(mUri);
}

ZOV_Result ZOVGPACMP4::open() {
    std::unique_ptr<isomedia::IsoFile> file;
    isomedia::IsoOpenReport report;
    const IsoResult opened = isomedia::IsoFile::open(mUri, file, report);
    return adopt(opened, std::move(file), report);
}

ZOV_Result ZOVGPACMP4::openSource(std::unique_ptr<DataSource> source) {
    std::unique_ptr<isomedia::IsoFile> file;
    isomedia::IsoOpenReport report;
    const IsoResult opened =
        source ? isomedia::IsoFile::open(std::move(source), file, report) : IsoResult::IoError;
    return adopt(opened, std::move(file), report);
}

ZOV_Result ZOVGPACMP4::adopt(IsoResult opened, std::unique_ptr<isomedia::IsoFile> file,
                             const isomedia::IsoOpenReport& report) {
    if (opened != IsoResult::Ok || !file) {
        LOG(ERROR) << "Failed to open " << logText(mUri)
                   << (report.reason.empty() ? std::string() : ": " + report.reason);
        return ZOV_FAILURE;
    }
    // A second open replaces the file; selections made on the first one no longer apply.
    mTracks.clear();
    mFile = std::shared_ptr<isomedia::IsoFile>(std::move(file));
    if (mFile->damagedFragmentCount() != 0) {
        LOG(WARNING) << mFile->damagedFragmentCount() << " of " << mFile->fragmentCount()
                     << " movie fragments of " << logText(mUri)
                     << " could not be read whole; the samples they hold past the fault are "
                        "left out";
    }
    placeTracks();
    return ZOV_SUCCESS;
}

void ZOVGPACMP4::placeTracks() {
    mEditOffsets.assign(mFile->trackCount(), 0);
    for (uint32_t number = 1; number <= mFile->trackCount(); ++number) {
        const isomedia::IsoTrack& track = *mFile->track(number);
        if (!isAudio(track) && !isVideo(track)) {
            continue;  // never streamed: its edits do not matter
        }
        if (track.editListState == isomedia::EditListState::Malformed) {
            LOG(WARNING) << "Edit list of track " << number << " of " << logText(mUri)
                         << " is malformed; the track keeps its raw times";
            continue;
        }
        if (track.editListState != isomedia::EditListState::Present) {
            continue;
        }
        isomedia::EditPlacement placement;
        // A time scale of 0 cannot place a non-zero time.
        const bool placeable = isomedia::placementOf(track.edits, placement) &&
                               (placement.emptyDuration == 0 || mFile->movieTimeScale() != 0) &&
                               (placement.mediaTime == 0 || track.mediaTimeScale != 0);
        if (!placeable) {
            LOG(WARNING) << "Edit list of track " << number << " of " << logText(mUri)
                         << " is not one edit at normal rate behind at most one empty edit;"
                            " the track keeps its raw times";
            continue;
        }
        const uint64_t empty =
            ZOVTime::convertTime(placement.emptyDuration, mFile->movieTimeScale(), kMicroseconds);
        const uint64_t start =
            ZOVTime::convertTime(placement.mediaTime, track.mediaTimeScale, kMicroseconds);
        // Times beyond 2^61 µs (73,000 years) are no placement anyone means; below it the shifts
        // that the offsets give cannot overflow.
        if (empty > kMaxOffset || start > kMaxOffset) {
            LOG(WARNING) << "Edit list of track " << number << " of " << logText(mUri)
                         << " places it out of range; the track keeps its raw times";
            continue;
        }
        mEditOffsets[number - 1] = static_cast<ZOV_SI64>(empty) - static_cast<ZOV_SI64>(start);
    }
}

ZOV_SI64 ZOVGPACMP4::getEditOffset(int trackNumber) {
    if (trackNumber <= 0 || static_cast<size_t>(trackNumber) > mEditOffsets.size()) {
        return 0;
    }
    return mEditOffsets[static_cast<size_t>(trackNumber) - 1];
}

ZOV_Result ZOVGPACMP4::setTimeShift(int trackNumber, ZOV_SI64 shift) {
    auto found = mTracks.find(trackNumber);
    if (found == mTracks.end() || shift < 0) {
        return ZOV_FAILURE;
    }
    found->second->mTimeShift = shift;
    return ZOV_SUCCESS;
}

std::vector<ZOVTrackFormat> ZOVGPACMP4::getTrackFormats() {
    std::vector<ZOVTrackFormat> formats;
    if (!mFile) {
        return formats;
    }
    for (uint32_t number = 1; number <= mFile->trackCount(); ++number) {
        formats.push_back(formatOf(*mFile->track(number), number));
    }
    return formats;
}

std::shared_ptr<const ZOVSampleSource> ZOVGPACMP4::getSampleSource() {
    if (!mFile) {
        return nullptr;
    }
    std::vector<ZOVTrackFormat> tracks;
    for (const auto& [number, record] : mTracks) {
        ZOVTrackFormat track = formatOf(*mFile->track(static_cast<uint32_t>(number)),
                                        static_cast<uint32_t>(number));
        track.timeScale = record->mTimeScale;
        track.shift = record->mTimeShift;
        tracks.push_back(std::move(track));
    }
    return std::make_shared<ZOVGPACMP4SampleSource>(mFile, std::move(tracks));
}

GPACMediaInfo ZOVGPACMP4::getMediaInfo() {
    if (!mFile) {
        return GPACMediaInfo(mUri, mUri, 0, 0, "");
    }
    GPACMediaInfo info(mUri, mUri, toMilliseconds(mFile->movieDuration(), mFile->movieTimeScale()),
                       mFile->fileSize(), "");
    for (uint32_t number = 1; number <= mFile->trackCount(); ++number) {
        const isomedia::IsoTrack& track = *mFile->track(number);
        const auto duration =
            static_cast<long long>(toMilliseconds(track.mediaDuration, track.mediaTimeScale));
        const char* codec = codec::codecName(track.codec);
        if (isAudio(track)) {
            info.addAudioTrackInfo(new GPACAudioTrackInfo(track.trackId, number, duration, "audio",
                                                          codec, track.language));
        } else if (isVideo(track)) {
            auto* video = new GPACVideoTrackInfo(track.trackId, number, duration, "video", codec);
            video->mRotation = track.rotation;
            info.addVideoTrackInfo(video);
        }
    }
    return info;
}

ZOV_Result ZOVGPACMP4::selectTrack(int trackNumber) {
    if (!mFile) {
        return ZOV_FAILURE;
    }
    if (mTracks.count(trackNumber) != 0) {
        return ZOV_SUCCESS;
    }
    const auto number = static_cast<uint32_t>(trackNumber);
    const isomedia::IsoTrack* track = trackNumber > 0 ? mFile->track(number) : nullptr;
    if (track == nullptr) {
        return ZOV_FAILURE;
    }
    if (!isAudio(*track) && !isVideo(*track)) {
        return ZOV_SUCCESS;  // neither picture nor sound: stays unselected
    }
    // H.264 samples are read as Annex-B byte streams, AAC frames behind ADTS headers; the
    // samples of other codecs as the file stores them.
    if (track->codec == codec::Codec::H264 &&
        mFile->setAnnexBOutput(number, true) != IsoResult::Ok) {
        return ZOV_FAILURE;
    }
    std::unique_ptr<isomedia::DecoderConfig> config;
    if (track->codec == codec::Codec::AAC && track->hasDecoderConfig) {
        config = std::make_unique<isomedia::DecoderConfig>(track->decoderConfig);
    }
    auto record = std::make_unique<ZOVGPACMP4Track>(
        isVideo(*track) ? ZOV_TRACKTYPE_VIDEO : ZOV_TRACKTYPE_AUDIO,
        static_cast<int>(track->trackId), trackNumber, std::move(config), track->mediaTimeScale,
        track->samples.sampleCount());
    record->mCodec = track->codec;
    const ZOV_Result result = record->parse();
    if (result != ZOV_SUCCESS) {
        return result;
    }
    mTracks[trackNumber] = std::move(record);
    return ZOV_SUCCESS;
}

ZOV_Result ZOVGPACMP4::seek(ZOV_UI64 time) {
    for (auto& entry : mTracks) {
        if (seek(entry.first, time) != ZOV_SUCCESS) {
            return ZOV_FAILURE;
        }
    }
    return ZOV_SUCCESS;
}

ZOV_Result ZOVGPACMP4::seek(int trackNumber, ZOV_UI64 time) {
    if (!mFile) {
        LOG(ERROR) << "File not Opened";
        return ZOV_FAILURE;
    }
    auto found = mTracks.find(trackNumber);
    if (found == mTracks.end()) {
        return ZOV_FAILURE;
    }
    ZOVGPACMP4Track& track = *found->second;
    const isomedia::SampleTable& table = mFile->track(static_cast<uint32_t>(trackNumber))->samples;
    const ZOV_UI64 limit = static_cast<ZOV_UI64>(INT64_MAX);
    const uint32_t index = ZOVGPACMP4SampleSource::firstSampleAtOrAfter(
        table, track.mTimeScale, track.mTimeShift,
        static_cast<int64_t>(time > limit ? limit : time));
    if (index >= table.sampleCount()) {
        track.mEnd = true;
        return ZOV_ERROR_EOS;
    }
    track.mSampleNumber = index + 1;
    track.mEnd = false;
    return ZOV_SUCCESS;
}

long long ZOVGPACMP4::sampleTime(const ZOVGPACMP4Track& track, uint64_t decodingTime) {
    return ZOVGPACMP4SampleSource::microseconds(decodingTime, track.mTimeScale, track.mTimeShift);
}

ZOV_Result ZOVGPACMP4::getSyncSampleTimes(int trackNumber, std::vector<ZOV_SI64>& times) {
    auto found = mTracks.find(trackNumber);
    if (!mFile || found == mTracks.end()) {
        return ZOV_FAILURE;
    }
    std::vector<uint64_t> ticks;
    mFile->track(static_cast<uint32_t>(trackNumber))->samples.syncSampleTimes(ticks);
    times.clear();
    times.reserve(ticks.size());
    for (uint64_t decodingTime : ticks) {
        times.push_back(sampleTime(*found->second, decodingTime));
    }
    return ZOV_SUCCESS;
}

ZOV_Bool ZOVGPACMP4::reachEndOfFile() {
    return false;
}

ZOV_Bool ZOVGPACMP4::reachEndOfTrack(int trackNumber) {
    auto found = mTracks.find(trackNumber);
    return found == mTracks.end() || found->second->reachEnd();
}

Sample* ZOVGPACMP4::readSample(int trackNumber) {
    if (!mFile) {
        LOG(ERROR) << "File not Opened";
        return nullptr;
    }
    auto found = mTracks.find(trackNumber);
    if (found == mTracks.end()) {
        LOG(ERROR) << "Track " << trackNumber << "is Not Selected";
        return nullptr;
    }
    ZOVGPACMP4Track& track = *found->second;
    const uint32_t number = track.mSampleNumber++;
    const bool video = track.mType == ZOV_TRACKTYPE_VIDEO;
    const bool adts = !video && track.mCodec == codec::Codec::AAC;
    // The bytes go straight into the storage the Sample will own, behind room for the
    // ADTS header of an AAC frame; that storage is made at its size at once (a buffer made
    // empty first would allocate an empty block only to drop it).
    const size_t headroom = adts ? ZOVGPACMP4Track::kAdtsHeaderSize : 0;
    std::optional<DataBuffer> storage;
    const auto sink = [&storage, headroom](size_t size) -> uint8_t* {
        if (size > static_cast<size_t>(INT32_MAX) - headroom) {
            return nullptr;
        }
        storage.emplace(static_cast<int>(size + headroom));
        if (storage->isEmpty()) {
            return nullptr;
        }
        return reinterpret_cast<uint8_t*>(storage->data()) + headroom;
    };
    if (mFile->readSampleInto(static_cast<uint32_t>(trackNumber), number, mScratch, sink) !=
        IsoResult::Ok) {
        track.mEnd = true;
        LOG(ERROR) << isomedia::isoResultText(mFile->lastError());
        return nullptr;
    }
    // A sample of no bytes never reached the sink.
    DataBuffer& bytes = storage ? *storage : storage.emplace();
    auto sample = std::make_unique<Sample>();
    const uint64_t dts = mScratch.decodingTime;
    // A negative composition offset larger than the decoding time would wrap around to a
    // time near 2^64; such a sample is presented at 0 instead.
    const int64_t offset = mScratch.compositionOffset;
    const uint64_t pts = (offset < 0 && static_cast<uint64_t>(-offset) > dts)
                             ? 0
                             : dts + static_cast<uint64_t>(offset);
    sample->setDts(sampleTime(track, dts));
    sample->setPts(sampleTime(track, pts));
    sample->setKey(mScratch.sync);
    if (video) {
        sample->setType(VideoStream);
        sample->setDataBuffer(bytes);
        return sample.release();
    }
    sample->setType(AudioStream);
    if (adts && !fillAudio(track, bytes)) {
        return nullptr;
    }
    sample->setDataBuffer(bytes);
    return sample.release();
}

bool ZOVGPACMP4::fillAudio(const ZOVGPACMP4Track& track, DataBuffer& frame) {
    const int headerSize = static_cast<int>(ZOVGPACMP4Track::kAdtsHeaderSize);
    if (frame.isEmpty() && !frame.resize(headerSize)) {  // a frame of no bytes: header only
        return false;
    }
    const auto frameSize = static_cast<uint32_t>(frame.size() - headerSize);
    uint8_t header[ZOVGPACMP4Track::kAdtsHeaderSize];
    if (!track.adtsHeader(frameSize, header)) {
        LOG(ERROR) << "AAC frame of " << frameSize << " bytes is too long for ADTS";
        return false;
    }
    std::memcpy(frame.data(), header, sizeof(header));
    return true;
}
