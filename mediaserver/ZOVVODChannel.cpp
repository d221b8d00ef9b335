#include "mediaserver/ZOVVODChannel.h"

#include <easylogging++.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/ZOVConstants.h"
#include "core/ZOVTrackTiming.h"
#include "core/http/content_type.h"
#include "core/mediatype.h"
#include "core/mpegts/Ap4ByteStream.h"
#include "core/mpegts/Ap4DataBuffer.h"
#include "core/mpegts/Ap4Mpeg2Ts.h"
#include "core/mpegts/Ap4Sample.h"
#include "core/sample.h"

namespace {
// The playlist's segment length, in microseconds.
constexpr ZOV_SI64 kSegmentDuration = ZOVVODMediaManifest::kSegmentSeconds * 1000000;
// The largest index whose window end still fits a signed 64-bit microsecond count.
const long kMaxSegmentIndex = INT64_MAX / kSegmentDuration - 1;

// Transport-stream layout of every segment (ISO/IEC 13818-1): one program, PMT on 0x100,
// AAC in ADTS (stream_type 0x0F) on 0x101, H.264 (0x1B) on 0x102, each when the file has
// it; timestamps in µs.
const uint16_t kPmtPid = AP4_MPEG2_TS_DEFAULT_PID_PMT;
const uint16_t kAudioPid = AP4_MPEG2_TS_DEFAULT_PID_AUDIO;
const uint16_t kVideoPid = AP4_MPEG2_TS_DEFAULT_PID_VIDEO;
const uint8_t kAudioStreamType = AP4_MPEG2_STREAM_TYPE_ISO_IEC_13818_7;
const uint8_t kVideoStreamType = AP4_MPEG2_STREAM_TYPE_AVC;
const uint16_t kAudioStreamId = AP4_MPEG2_TS_DEFAULT_STREAM_ID_AUDIO;
const uint16_t kVideoStreamId = AP4_MPEG2_TS_DEFAULT_STREAM_ID_VIDEO;
const uint32_t kTimeScale = 1000000;

// Room for the transport stream of the samples before end, as the writer bounds it, in whole
// MiB, so that the segments of a file, which differ in size by a few percent, keep fitting
// the one block the muxer recycles.
template <typename Queue>
AP4_Size segmentRoom(const Queue& samples, ZOV_SI64 end) {
    AP4_Mpeg2TsSizeBound bound;
    for (const auto& sample : samples) {
        if (sample->dts() >= end) {
            break;
        }
        const auto size = static_cast<AP4_Size>(sample->size());
        if (sample->type() == AudioStream) {
            bound.AddAudioSample(size);
        } else {
            bound.AddVideoSample(size);
        }
    }
    const uint64_t kMiB = 1024 * 1024;
    const uint64_t total = (bound.GetBytes() + kMiB - 1) / kMiB * kMiB;
    return total < AP4_MemoryByteStream::MaxSize
               ? static_cast<AP4_Size>(total)
               : static_cast<AP4_Size>(AP4_MemoryByteStream::MaxSize);
}

// The release of a segment's bytes handed to the reply: context carries the capacity of the
// storage, which it needs to go back where it came from.
void releaseSegmentBytes(const void* data, size_t /*size*/, void* context) {
    AP4_DataBuffer::FreeDetached(static_cast<AP4_Byte*>(const_cast<void*>(data)),
                                 static_cast<AP4_Size>(reinterpret_cast<uintptr_t>(context)));
}

struct MemoryStreamReleaser {
    void operator()(AP4_MemoryByteStream* stream) const { stream->Release(); }
};
}  // namespace

ZOVVODChannel::ZOVVODChannel(const std::string& channelID)
    : ZOVVODChannel(channelID, [] { return ZOVIDemuxer::createInstance(); }) {}

ZOVVODChannel::ZOVVODChannel(const std::string& channelID, DemuxerFactory factory)
    : mChannelID(channelID), mDemuxerFactory(std::move(factory)) {}

ZOVVODChannel::~ZOVVODChannel() {
    release();
}

void ZOVVODChannel::release() {
    mDemuxer.reset();
    mManifest.reset();
    clearQueue();
}

void ZOVVODChannel::clearQueue() {
    mSamples.clear();
}

bool ZOVVODChannel::setUri(const std::string& uri) {
    mUri = uri;
    if (!mDemuxer) {
        mFileIdentity = ZOVFileIdentity::of(mUri);
        return internalMediaOpen();
    }
    return true;
}

bool ZOVVODChannel::mediaChanged() const {
    const ZOVFileIdentity now = ZOVFileIdentity::of(mUri);
    return now.known && now != mFileIdentity;
}

bool ZOVVODChannel::getPlaybackUri(const std::string& host, ZOVPlaylists& playlists) {
    if (!mManifest) {
        return false;
    }
    const std::string uri = std::string(ZOV_HTTP_C) + host + ZOV_FORWARDSLASH_C +
                            ZOV_MEDIASERVER_MEDIA_C + "/" + ZOV_MEDIASERVER_VOD_C + "/" +
                            mManifest->getManifestUri();
    playlists.push(ZOVPlaylist("hls", uri));
    return true;
}

bool ZOVVODChannel::internalMediaOpen() {
    if (mDemuxer) {
        return true;
    }
    std::unique_ptr<ZOVIDemuxer> demuxer(mDemuxerFactory());
    if (!demuxer) {
        return false;
    }
    demuxer->setUri(mUri);
    if (demuxer->open() != ZOV_SUCCESS) {
        return false;
    }
    mDemuxer = std::move(demuxer);
    mMediaInfo = mDemuxer->getMediaInfo();

    // The first AAC track, then the first H.264 track. A track that cannot be selected
    // stays listed and simply never yields a sample; only the selected ones are streamed.
    std::vector<int> streamed;
    for (const GPACAudioTrackInfo* audio : mMediaInfo.audioTracks()) {
        if (audio->mType == "audio") {
            const int track = static_cast<int>(audio->mTrackNumber);
            mStreamsAudio = mDemuxer->selectTrack(track) == ZOV_SUCCESS;
            mSelectedTracks.push_back(audio->mTrackNumber);
            if (mStreamsAudio) {
                streamed.push_back(track);
            }
            break;
        }
    }
    for (const GPACVideoTrackInfo* video : mMediaInfo.videoTracks()) {
        if (video->mType == "video") {
            const int track = static_cast<int>(video->mTrackNumber);
            mStreamsVideo = mDemuxer->selectTrack(track) == ZOV_SUCCESS;
            mSelectedTracks.push_back(video->mTrackNumber);
            if (mStreamsVideo) {
                streamed.push_back(track);
            }
            break;
        }
    }
    // Sample times follow the file's edit lists, so that sound and picture keep the
    // placement the file gives them; the segment windows and seeks use these times.
    (void)ZOVTrackTiming::alignTracks(*mDemuxer, streamed);
    internalMediaManifest();
    return true;
}

void ZOVVODChannel::internalMediaManifest() {
    if (mManifest) {
        return;
    }
    mManifest = std::make_unique<ZOVVODMediaManifest>();
    mManifest->setChannelID(mChannelID);
    // Whole seconds rounded up: truncating would drop the last partial segment of every
    // file and leave a file shorter than a second with nothing to play.
    const uint64_t milliseconds = mMediaInfo.duration();
    const uint64_t seconds = milliseconds / 1000 + (milliseconds % 1000 != 0 ? 1 : 0);
    mManifest->setMediaDuration(static_cast<long long>(seconds));
    // The playlist lists one segment per started segment length.
    const uint64_t perSegment = static_cast<uint64_t>(ZOVVODMediaManifest::kSegmentSeconds);
    mLastListedSegment = static_cast<ZOV_SI64>((seconds + perSegment - 1) / perSegment) - 1;
}

void ZOVVODChannel::requestContent(Network::IHttpRequestPtr request) {
    const std::string path = request->GetPath();
    if (path.find(".m3u8") != std::string::npos) {
        internalProcessMediaManifestRequest(request);
    } else if (path.find(".ts") != std::string::npos && mDemuxer) {
        internalProcessSegmentRequest(request);
    } else {
        internalSegmentNotFound(request);
    }
}

void ZOVVODChannel::internalProcessMediaManifestRequest(Network::IHttpRequestPtr request) {
    if (ZOVCacheValidators::answer(*request, mFileIdentity, "playlist", mCachePolicy)) {
        request->SetResponseAttr("Server", COMPANYNAME);
        return;
    }
    DataBuffer body = mManifest ? mManifest->getMediaManifest() : DataBuffer();
    internalSaveDataToRequest(request, reinterpret_cast<const unsigned char*>(body.data()),
                              body.size());
}

void ZOVVODChannel::internalProcessSegmentRequest(Network::IHttpRequestPtr request) {
    const std::string path = request->GetPath();
    const std::string name = path.substr(path.rfind('/') + 1);
    // A name without a leading number throws here and is answered with the 500 page.
    const long index = std::stol(name, nullptr, 10);
    if (index < 0 || index > kMaxSegmentIndex) {
        internalSegmentNotFound(request);
    }
    // Validators only for the listed segments: "If-None-Match: *" must not find one past them.
    if (index <= mLastListedSegment &&
        ZOVCacheValidators::answer(*request, mFileIdentity, std::to_string(index), mCachePolicy)) {
        request->SetResponseAttr("Server", COMPANYNAME);
        return;
    }
    uint64_t length = 0;
    if (request->GetRequestType() == Network::IHttpRequest::HEAD &&
        segmentByteLength(index, length)) {
        // Headers only; otherwise a HEAD muxes the segment once, like a GET, and the HTTP
        // server sends the headers with its length.
        setReplyHeaders(request);
        request->SetResponseAttr("Content-Length", std::to_string(length));
        return;
    }
    const ZOV_SI64 start = static_cast<ZOV_SI64>(index) * kSegmentDuration;
    ZOV_SI64 end = start + kSegmentDuration;
    if (index == mLastListedSegment) {
        // A track's last samples can lie past the playlist's end (AAC frames beyond the
        // movie's duration, a track moved later by its edit list); the last listed segment
        // takes them, up to one more segment's length, so that a player fetching the
        // listed segments gets every sample.
        end += kSegmentDuration;
    }
    const bool seeking = index != mSegmentIndex;
    if (seeking) {
        clearQueue();
        seekTracks(start);
        mSegmentIndex = index;
    }
    // The window's bytes in a few large reads instead of one read per chunk; a failure only
    // leaves the samples to be read one chunk at a time.
    (void)mDemuxer->prefetch(end);
    if (seeking) {
        skipTracksTo(start);
    }
    internalMediaReadTo(end);
    mDemuxer->endPrefetch();
    internalMuxSegment(end, request);
}

void ZOVVODChannel::internalSegmentNotFound(Network::IHttpRequestPtr request) {
    request->SetResponseAttr("Server", COMPANYNAME);
    request->SetResponseNotFound();
    // SetResponseNotFound throws; a call through the interface is not known not to return.
    throw Network::HttpRequestException(404, "Could not find content for uri.");
}

void ZOVVODChannel::seekTracks(ZOV_SI64 time) {
    mLastRead.clear();
    mReadFailures.clear();
    // Each track is sought on its own: a track that has nothing at or after the time (audio
    // ending before the video does) must not keep the other track at its old position.
    for (uint32_t track : mSelectedTracks) {
        (void)mDemuxer->seek(static_cast<int>(track), static_cast<ZOV_UI64>(time));
    }
}

void ZOVVODChannel::skipTracksTo(ZOV_SI64 time) {
    for (uint32_t track : mSelectedTracks) {
        readTrackUntil(static_cast<int>(track), time, false);
    }
}

void ZOVVODChannel::readTrackUntil(int track, ZOV_SI64 time, bool queueEarlier) {
    while (!mDemuxer->reachEndOfTrack(track)) {
        std::unique_ptr<Sample> sample(mDemuxer->readSample(track));
        if (!sample) {
            // Not the end of the track: its samples from here on cannot be had.
            const auto last = mLastRead.find(track);
            mReadFailures[track] = last != mLastRead.end() ? last->second : -1;
            return;
        }
        mLastRead[track] = sample->dts();
        const bool reached = sample->dts() >= time;
        if (reached || queueEarlier) {
            mSamples.push_back(std::move(sample));
        }
        if (reached) {
            return;
        }
    }
}

bool ZOVVODChannel::internalMediaReadTo(ZOV_SI64 time) {
    for (uint32_t track : mSelectedTracks) {
        readTrackUntil(static_cast<int>(track), time, true);
    }
    // On equal decoding times audio goes before video, also for samples a seek queued
    // before this read: a segment's bytes do not depend on how its samples were reached
    // (edit lists make an audio and a video sample share a time often). Stable, so samples
    // of one track keep their order.
    std::stable_sort(mSamples.begin(), mSamples.end(),
                     [](const std::unique_ptr<Sample>& a, const std::unique_ptr<Sample>& b) {
                         if (a->dts() != b->dts()) {
                             return a->dts() < b->dts();
                         }
                         return a->type() == AudioStream && b->type() != AudioStream;
                     });
    return true;
}

ZOV_Bool ZOVVODChannel::internalMuxSegment(ZOV_SI64 end, Network::IHttpRequestPtr request) {
    std::unique_ptr<AP4_MemoryByteStream, MemoryStreamReleaser> output(new AP4_MemoryByteStream(0));
    AP4_Mpeg2TsWriter writer(kPmtPid);
    if (mSamples.empty()) {
        internalSegmentNotFound(request);
    }
    // One allocation for the whole segment instead of a copy at every growth step; when it
    // cannot be had, the stream still grows as it is written.
    (void)output->Reserve(segmentRoom(mSamples, end));
    // The program declares only the streams the file has: a stream that never carries a
    // packet, named as the PCR_PID, would point players at a clock that does not exist
    // (ISO/IEC 13818-1 2.4.4.9). The writer puts the PCR_PID on video when it is declared,
    // else on audio, which is where the PCRs go.
    AP4_Mpeg2TsWriter::SampleStream* audio = nullptr;
    AP4_Mpeg2TsWriter::SampleStream* video = nullptr;
    if (mStreamsAudio &&
        (AP4_FAILED(writer.SetAudioStream(kTimeScale, kAudioStreamType, kAudioStreamId, audio,
                                          kAudioPid, nullptr, 0)) ||
         audio == nullptr)) {
        LOG(ERROR) << "MPEG2 TS, failed to create audio stream";
        internalSegmentNotFound(request);
    }
    if (mStreamsVideo &&
        (AP4_FAILED(writer.SetVideoStream(kTimeScale, kVideoStreamType, kVideoStreamId, video,
                                          kVideoPid, nullptr, 0)) ||
         video == nullptr)) {
        LOG(ERROR) << "MPEG2 TS, failed to create video stream";
        internalSegmentNotFound(request);
    }
    (void)writer.WritePAT(*output);
    (void)writer.WritePMT(*output);
    std::string shortBy;  // why the segment lacks samples of its window, when it does
    for (const auto& [track, after] : mReadFailures) {
        if (after < end) {
            shortBy += (shortBy.empty() ? "" : "; ") + std::string("track ") +
                       std::to_string(track) + " could not be read after " +
                       (after < 0 ? std::string("its start") : std::to_string(after) + " us");
        }
    }
    while (!mSamples.empty() && mSamples.front()->dts() < end) {
        std::unique_ptr<Sample> sample = std::move(mSamples.front());
        mSamples.pop_front();
        AP4_Sample record;
        record.SetDts(static_cast<AP4_UI64>(sample->dts()));
        const int64_t delta = sample->pts() > sample->dts() ? sample->pts() - sample->dts() : 0;
        record.SetCtsDelta(static_cast<AP4_SI32>(std::min<int64_t>(delta, INT32_MAX)));
        record.SetSync(sample->isKey());
        // The writer only reads the bytes, and the sample outlives the write: refer to
        // them instead of copying them.
        AP4_DataBuffer bytes;
        (void)bytes.SetBuffer(reinterpret_cast<AP4_Byte*>(const_cast<char*>(sample->data())),
                              static_cast<AP4_Size>(sample->size()));
        (void)bytes.SetDataSize(static_cast<AP4_Size>(sample->size()));
        AP4_Result result = AP4_SUCCESS;
        if (sample->type() == AudioStream && audio != nullptr) {
            result = audio->WriteSample(record, bytes, true, *output);
        } else if (sample->type() == VideoStream && video != nullptr) {
            result = video->WriteSample(record, bytes, true, *output);
        }
        if (AP4_FAILED(result)) {
            shortBy += (shortBy.empty() ? "" : "; ") + std::string("the muxer refused the ") +
                       (sample->type() == AudioStream ? "audio" : "video") + " sample of " +
                       std::to_string(sample->size()) + " bytes at " +
                       std::to_string(sample->dts()) + " us (" + AP4_ResultText(result) + ")";
            break;
        }
    }
    // The samples carried over to the next segment (the first of each track at or after the
    // window's end) take a copy of their bytes, so that the block the window was read into
    // goes back at once instead of waiting for the next request.
    for (const std::unique_ptr<Sample>& carried : mSamples) {
        carried->setDataBuffer(carried->dataBuffer().clone());
    }
    if (!shortBy.empty()) {
        // Still sent: what the segment holds plays, and a player moves on to the next one.
        LOG(WARNING) << "Segment " << mSegmentIndex << " of " << mUri
                     << " is shorter than its window: " << shortBy;
    }
    (void)writer.WriteMPEG2PacketCCTO16(*output);
    setReplyHeaders(request);
    // The reply sends the muxer's storage itself; its large blocks come back to the muxer's
    // cache once they are sent.
    AP4_Size size = 0;
    AP4_Size capacity = 0;
    AP4_Byte* bytes = output->Detach(size, capacity);
    mSegmentLengths[mSegmentIndex] = size;
    request->SetResponseRef(bytes, size, &releaseSegmentBytes,
                            reinterpret_cast<void*>(static_cast<uintptr_t>(capacity)));
    ++mSegmentIndex;
    return true;
}

bool ZOVVODChannel::segmentByteLength(ZOV_SI64 index, uint64_t& length) const {
    const auto known = mSegmentLengths.find(index);
    if (known == mSegmentLengths.end()) {
        return false;
    }
    length = known->second;
    return true;
}

void ZOVVODChannel::internalSaveDataToRequest(Network::IHttpRequestPtr request,
                                              const unsigned char* data, int size) {
    setReplyHeaders(request);
    request->SetResponseBuf(data, static_cast<size_t>(size));
}

void ZOVVODChannel::setReplyHeaders(const Network::IHttpRequestPtr& request) {
    request->SetResponseAttr("Server", COMPANYNAME);
    const std::string path = request->GetPath();
    const size_t dot = path.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
    request->SetResponseAttr(
        "Content-Type", extension.empty() ? ""
                                          : Network::Http::Content::Type::Private::FindType::Find(
                                                extension.c_str()));
}
