#include "mediaserver/vod/ZOVVODChannel.h"

#include <easylogging++.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/demux/ZOVTrackTiming.h"
#include "core/foundation/constants.h"
#include "core/foundation/datasource.h"
#include "core/foundation/logtext.h"
#include "core/http/http_exceptions.h"
#include "mediaserver/common/ZOVRoute.h"
#include "mediaserver/vod/ZOVSegmentReply.h"

ZOVVODChannel::ZOVVODChannel(const std::string& channelID)
    : ZOVVODChannel(channelID, [] { return ZOVIDemuxer::createInstance(); }) {}

ZOVVODChannel::ZOVVODChannel(const std::string& channelID, DemuxerFactory factory)
    : mChannelID(channelID), mDemuxerFactory(std::move(factory)) {}

ZOVVODChannel::~ZOVVODChannel() {
    release();
}

void ZOVVODChannel::release() {
    mProgram.reset();
    mSource.reset();
    mDemuxer.reset();
    mManifest.reset();
}

bool ZOVVODChannel::setUri(const std::string& uri) {
    mUri = uri;
    if (!mDemuxer) {
        mFileIdentity = ZOVFileIdentity::of(mUri);
        return internalMediaOpen(FileDescriptor());
    }
    return true;
}

bool ZOVVODChannel::setUri(const std::string& uri, FileDescriptor file) {
    mUri = uri;
    if (!file.valid()) {
        return false;  // nothing to read: the path was refused
    }
    if (!mDemuxer) {
        mFileIdentity = ZOVFileIdentity::of(file.get());
        return internalMediaOpen(std::move(file));
    }
    return true;
}

bool ZOVVODChannel::mediaChanged() const {
    const ZOVFileIdentity now = ZOVFileIdentity::of(mUri);
    return now.known && now != mFileIdentity;
}

bool ZOVVODChannel::getPlaybackUri(const std::string& host, ZOVPlaylists& playlists) const {
    if (!mManifest) {
        return false;
    }
    const std::string uri = std::string(ZOV_HTTP_C) + host + ZOV_FORWARDSLASH_C +
                            ZOV_MEDIASERVER_MEDIA_C + "/" + ZOV_MEDIASERVER_VOD_C + "/" +
                            mManifest->getManifestUri();
    playlists.push(ZOVPlaylist("hls", uri));
    return true;
}

bool ZOVVODChannel::internalMediaOpen(FileDescriptor file) {
    if (mDemuxer) {
        return true;
    }
    std::unique_ptr<ZOVIDemuxer> demuxer(mDemuxerFactory());
    if (!demuxer) {
        return false;
    }
    demuxer->setUri(mUri);
    const ZOV_Result opened = file.valid()
                                  ? demuxer->openSource(DataSource::fromDescriptor(file.release()))
                                  : demuxer->open();
    if (opened != ZOV_SUCCESS) {
        return false;
    }
    mDemuxer = std::move(demuxer);
    mMediaInfo = mDemuxer->getMediaInfo();

    // The first AAC track, then the first H.264 track. A track that cannot be selected
    // stays listed and simply never yields a sample; only the selected ones are streamed.
    std::vector<int> streamed;
    std::string audioProblem;
    std::string videoProblem;
    for (const GPACAudioTrackInfo* audio : mMediaInfo.audioTracks()) {
        if (audio->mType == "audio") {
            const int track = static_cast<int>(audio->mTrackNumber);
            mSelectedTracks.push_back(audio->mTrackNumber);
            const ZOV_Result selected = mDemuxer->selectTrack(track);
            if (selected == ZOV_SUCCESS) {
                streamed.push_back(track);
                mAudioTrack = track;
            } else {
                audioProblem = "its AAC track " + std::to_string(track) +
                               " could not be prepared (its decoder configuration is missing or "
                               "unusable: " +
                               ZOVResult2Text(selected) + ")";
            }
            break;
        }
    }
    for (const GPACVideoTrackInfo* video : mMediaInfo.videoTracks()) {
        if (video->mType == "video") {
            const int track = static_cast<int>(video->mTrackNumber);
            mSelectedTracks.push_back(video->mTrackNumber);
            const ZOV_Result selected = mDemuxer->selectTrack(track);
            if (selected == ZOV_SUCCESS) {
                streamed.push_back(track);
                mVideoTrack = track;
            } else {
                videoProblem = "its H.264 track " + std::to_string(track) +
                               " could not be prepared (" + ZOVResult2Text(selected) + ")";
            }
            break;
        }
    }
    // Sample times follow the file's edit lists, so that sound and picture keep the
    // placement the file gives them; the segment windows and seeks use these times.
    (void)ZOVTrackTiming::alignTracks(*mDemuxer, streamed);
    // Segments read the file through this from the HTTP threads: it keeps the tracks as
    // selected and placed now.
    mSource = mDemuxer->getSampleSource();
    // A track that is streamed but whose samples cannot be framed is as good as missing.
    if (mSource) {
        std::string audioFraming;
        std::string videoFraming;
        mProgram =
            ZOVTsProgram::make(*mSource, mAudioTrack, mVideoTrack, audioFraming, videoFraming);
        if (audioProblem.empty()) {
            audioProblem = audioFraming;
        }
        if (videoProblem.empty()) {
            videoProblem = videoFraming;
        }
    }
    // Said once, when the channel opens its file: every segment would otherwise lack the
    // track without a word.
    if (!audioProblem.empty()) {
        LOG(WARNING) << logText(mUri) << " plays without sound: " << audioProblem;
    }
    if (!videoProblem.empty()) {
        LOG(WARNING) << logText(mUri) << " plays without picture: " << videoProblem;
    }
    internalMediaManifest();
    return true;
}

void ZOVVODChannel::internalMediaManifest() {
    if (mManifest) {
        return;
    }
    // Segments start on the video's key frames, so that a player can start or seek into any
    // of them; the cuts come from the sample table alone.
    mCuts = ZOVSegmentCuts::ofMedia(*mDemuxer, mAudioTrack, mVideoTrack, mMediaInfo.duration());
    std::vector<int64_t> durations;
    durations.reserve(mCuts.count());
    for (size_t i = 0; i < mCuts.count(); ++i) {
        durations.push_back(mCuts.duration(i));
    }
    mManifest = std::make_unique<ZOVVODMediaManifest>();
    mManifest->setChannelID(mChannelID);
    mManifest->setSegmentDurations(std::move(durations));
    mManifest->setIndependentSegments(mCuts.onKeyFrames());
}

Network::Reply ZOVVODChannel::requestContent(const Network::IHttpRequest& request,
                                             const ZOVVODTarget& target,
                                             const std::string& contentType) const {
    switch (target.kind) {
        case ZOVVODTarget::Kind::Playlist:
            return playlistReply(request, contentType);
        case ZOVVODTarget::Kind::Segment:
            if (mSource && mProgram) {
                return segmentReply(request, target, contentType);
            }
            break;
        case ZOVVODTarget::Kind::Other:
            break;
    }
    return Network::Reply::NotFound();
}

Network::Reply ZOVVODChannel::playlistReply(const Network::IHttpRequest& request,
                                            const std::string& contentType) const {
    Network::Reply reply;
    if (ZOVCacheValidators::answer(request, mFileIdentity, "playlist", mCachePolicy, reply)) {
        return reply;
    }
    reply.contentType = contentType;
    if (mManifest) {
        const DataBuffer body = mManifest->getMediaManifest();
        reply.text.assign(body.data(), static_cast<size_t>(body.size()));
    }
    return reply;
}

Network::Reply ZOVVODChannel::segmentReply(const Network::IHttpRequest& request,
                                           const ZOVVODTarget& target,
                                           const std::string& contentType) const {
    if (!target.indexValid) {
        // Answered with the 500 page, as the number's conversion has always failed here.
        LOG(WARNING) << "Refused the segment name " << logText(target.name) << " of channel "
                     << mChannelID << ": it does not start with a number";
        throw Network::HttpRequestException("Segment name without a number.");
    }
    const long index = target.index;
    if (index < 0 || static_cast<unsigned long>(index) >= mCuts.count()) {
        return Network::Reply::NotFound();
    }
    // A segment is a function of the file, its index and the build: a client that holds this
    // one is answered from a stat, without planning or reading anything.
    Network::Reply reply;
    if (ZOVCacheValidators::answer(request, mFileIdentity, std::to_string(index), mCachePolicy,
                                   reply)) {
        return reply;
    }
    // The last segment ends nowhere: a track's last samples can lie past the movie's end (AAC
    // frames beyond its duration, a track moved later by its edit list), and a player that
    // fetches every listed segment gets every sample.
    const auto at = static_cast<size_t>(index);
    ZOVTsProgram::Plan plan = mProgram->plan(*mSource, mCuts.start(at), mCuts.end(at));
    if (plan.leftOut != 0) {
        // Still sent: what the segment holds plays, and a player moves on to the next one.
        LOG(WARNING) << "Segment " << index << " of " << logText(mUri)
                     << " is shorter than its window: " << plan.leftOut
                     << " of its samples cannot be carried (their bytes lie past the end of the "
                        "file, or they do not fit a segment)";
    }
    if (plan.samples.empty()) {
        return Network::Reply::NotFound();
    }
    reply.contentType = contentType;
    reply.streamLength = plan.length;
    reply.stream = std::make_unique<ZOVSegmentReply>(
        std::make_unique<ZOVTsSegment>(mSource, mProgram, std::move(plan)),
        "segment " + std::to_string(index) + " of " + logText(mUri));
    return reply;
}
