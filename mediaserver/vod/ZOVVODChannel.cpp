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
    for (const GPACVideoTrackInfo* video : mMediaInfo.videoTracks()) {
        if (static_cast<int>(video->mTrackNumber) == mPresentation.videoTrack()) {
            playlists.setRotation(video->mRotation);
        }
    }
    playlists.setNotPlayed(mMediaInfo.notPlayed());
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
    mPresentation = ZOVPresentation::of(mDemuxer->getTrackFormats());

    // The tracks the presentation plays. A track that cannot be selected simply never yields
    // a sample; only the selected ones are streamed.
    std::vector<int> streamed;
    std::string audioProblem;
    std::string videoProblem;
    for (int track : mPresentation.tracks()) {
        mSelectedTracks.push_back(static_cast<uint32_t>(track));
        const ZOV_Result selected = mDemuxer->selectTrack(track);
        const bool audio = track == mPresentation.audioTrack();
        if (selected == ZOV_SUCCESS) {
            streamed.push_back(track);
            (audio ? mAudioTrack : mVideoTrack) = mPresentation.single() ? track : 0;
        } else if (audio) {
            audioProblem = "its AAC track " + std::to_string(track) +
                           " could not be prepared (its decoder configuration is missing or "
                           "unusable: " +
                           ZOVResult2Text(selected) + ")";
        } else if (track == mPresentation.videoTrack()) {
            videoProblem = "its H.264 track " + std::to_string(track) +
                           " could not be prepared (" + ZOVResult2Text(selected) + ")";
        }
    }
    // Sample times follow the file's edit lists, so that sound and picture keep the
    // placement the file gives them; the segment windows and seeks use these times.
    (void)ZOVTrackTiming::alignTracks(*mDemuxer, streamed);
    // Segments read the file through this from the HTTP threads: it keeps the tracks as
    // selected and placed now.
    mSource = mDemuxer->getSampleSource();
    // A track that is streamed but whose samples cannot be framed is as good as missing.
    if (mSource && mPresentation.single()) {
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
    } else if (mSource) {
        mRenditions.reserve(mPresentation.renditions().size());
        for (const ZOVRendition& rendition : mPresentation.renditions()) {
            (void)addRendition(rendition);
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
    for (const GPACNotPlayed& track : mPresentation.notPlayed()) {
        LOG(WARNING) << logText(mUri) << ": track " << track.trackNumber << " (" << track.type << ", "
                     << track.codec << ") does not play: " << track.reason;
    }
    mMediaInfo.setNotPlayed(mPresentation.notPlayed());
    internalMediaManifest();
    return true;
}

bool ZOVVODChannel::addRendition(const ZOVRendition& rendition) {
    Rendition state;
    state.rendition = &rendition;
    std::string whyNot;
    if (rendition.format == ZOVRendition::Format::FragmentedMp4) {
        state.fmp4 = ZOVFmp4Program::make(*mSource, {rendition.track}, whyNot);
    } else {
        std::string audioProblem;
        std::string videoProblem;
        const bool audio = rendition.kind == ZOVRendition::Kind::Audio;
        state.ts = ZOVTsProgram::make(*mSource, audio ? rendition.track : 0,
                                      audio ? 0 : rendition.track, audioProblem, videoProblem);
        whyNot = audio ? audioProblem : videoProblem;
        if (!whyNot.empty()) {
            state.ts.reset();
        }
    }
    if (!state.ts && !state.fmp4) {
        LOG(WARNING) << logText(mUri) << ": track " << rendition.track << " does not play: " << whyNot;
        return false;
    }
    mRenditions.push_back(std::move(state));
    return true;
}

const ZOVVODChannel::Rendition* ZOVVODChannel::findRendition(const std::string& id) const {
    for (const Rendition& rendition : mRenditions) {
        if (rendition.rendition->id == id) {
            return &rendition;
        }
    }
    return nullptr;
}

void ZOVVODChannel::measureRenditions() {
    // Each rendition's bytes per segment, from the sample tables: the peak and the average
    // a player weighs a variant by (RFC 8216 4.3.4.2). The segments' own framing adds a
    // little: a transport stream some 4 % and a PES header per sample, a fragment its moof.
    for (const Rendition& state : mRenditions) {
        const ZOVRendition& rendition = *state.rendition;
        uint64_t totalBits = 0;
        int64_t totalDuration = 0;
        uint64_t peak = 0;
        for (size_t i = 0; i < mCuts.count(); ++i) {
            std::vector<ZOVSampleRef> samples;
            size_t leftOut = 0;
            (void)mSource->collect(rendition.track, mCuts.start(i), mCuts.end(i), samples,
                                   leftOut);
            uint64_t bytes = 0;
            for (const ZOVSampleRef& sample : samples) {
                bytes += sample.size;
            }
            const bool ts = rendition.format == ZOVRendition::Format::TransportStream;
            bytes = ts ? bytes * 188 / 184 + samples.size() * 20 : bytes + samples.size() * 16;
            const int64_t duration = std::max<int64_t>(mCuts.duration(i), 1);
            peak = std::max(peak, bytes * 8 * 1000000 / static_cast<uint64_t>(duration));
            totalBits += bytes * 8;
            totalDuration += duration;
        }
        ZOVMultivariantPlaylist::Bitrate bitrate;
        bitrate.peak = peak;
        bitrate.average =
            totalDuration > 0 ? totalBits * 1000000 / static_cast<uint64_t>(totalDuration) : 0;
        mBitrates[rendition.id] = bitrate;
    }
}

void ZOVVODChannel::internalMediaManifest() {
    if (mManifest) {
        return;
    }
    // Segments start on the video's key frames, so that a player can start or seek into any
    // of them; the cuts come from the sample table alone. Every rendition is cut alike.
    const int video = mPresentation.single() ? mVideoTrack : mPresentation.videoTrack();
    const int audio = mPresentation.single() ? mAudioTrack : mPresentation.audioTrack();
    const bool videoStreamed = mPresentation.single() || findRendition("v") != nullptr;
    mCuts = ZOVSegmentCuts::ofMedia(*mDemuxer, audio, videoStreamed ? video : 0,
                                    mMediaInfo.duration());
    std::vector<int64_t> durations;
    durations.reserve(mCuts.count());
    for (size_t i = 0; i < mCuts.count(); ++i) {
        durations.push_back(mCuts.duration(i));
    }
    mManifest = std::make_unique<ZOVVODMediaManifest>();
    mManifest->setChannelID(mChannelID);
    mManifest->setSegmentDurations(durations);
    mManifest->setIndependentSegments(mCuts.onKeyFrames());
    if (mPresentation.single()) {
        return;
    }
    for (Rendition& state : mRenditions) {
        state.manifest.setChannelID(mChannelID);
        state.manifest.setSegmentDurations(durations);
        // Audio frames all decode on their own; video segments start on key frames.
        state.manifest.setIndependentSegments(
            state.rendition->kind == ZOVRendition::Kind::Audio || mCuts.onKeyFrames());
        if (state.fmp4) {
            state.manifest.setFragmentedMp4("init.mp4");
        }
    }
    measureRenditions();
    mMultivariant = ZOVMultivariantPlaylist::write(mPresentation, mBitrates);
}

Network::Reply ZOVVODChannel::requestContent(const Network::IHttpRequest& request,
                                             const ZOVVODTarget& target,
                                             const std::string& contentType) const {
    switch (target.kind) {
        case ZOVVODTarget::Kind::Playlist:
            return playlistReply(request, target, contentType);
        case ZOVVODTarget::Kind::Init:
            return initReply(request, target, contentType);
        case ZOVVODTarget::Kind::Segment:
            if (mSource) {
                return segmentReply(request, target, contentType);
            }
            break;
        case ZOVVODTarget::Kind::Other:
            break;
    }
    return Network::Reply::NotFound();
}

Network::Reply ZOVVODChannel::playlistReply(const Network::IHttpRequest& request,
                                            const ZOVVODTarget& target,
                                            const std::string& contentType) const {
    // The channel's own playlist: the media playlist of a single presentation, the
    // multivariant one of any other; a rendition's under its folder.
    const Rendition* rendition = nullptr;
    if (!target.rendition.empty() && !mPresentation.single()) {
        rendition = findRendition(target.rendition);
        if (rendition == nullptr) {
            return Network::Reply::NotFound();
        }
    }
    Network::Reply reply;
    const std::string part =
        rendition != nullptr ? rendition->rendition->id + "/playlist" : std::string("playlist");
    if (ZOVCacheValidators::answer(request, mFileIdentity, part, mCachePolicy, reply)) {
        return reply;
    }
    reply.contentType = contentType;
    if (rendition != nullptr) {
        const DataBuffer body = rendition->manifest.getMediaManifest();
        reply.text.assign(body.data(), static_cast<size_t>(body.size()));
    } else if (!mPresentation.single() && mManifest) {
        reply.text = mMultivariant;
    } else if (mManifest) {
        const DataBuffer body = mManifest->getMediaManifest();
        reply.text.assign(body.data(), static_cast<size_t>(body.size()));
    }
    return reply;
}

Network::Reply ZOVVODChannel::initReply(const Network::IHttpRequest& request,
                                        const ZOVVODTarget& target,
                                        const std::string& contentType) const {
    const Rendition* rendition = findRendition(target.rendition);
    if (rendition == nullptr || !rendition->fmp4) {
        return Network::Reply::NotFound();
    }
    Network::Reply reply;
    if (ZOVCacheValidators::answer(request, mFileIdentity, rendition->rendition->id + "/init",
                                   mCachePolicy, reply)) {
        return reply;
    }
    reply.contentType = contentType;
    const std::vector<uint8_t>& init = rendition->fmp4->initSegment();
    reply.text.assign(init.begin(), init.end());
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
    const auto at = static_cast<size_t>(index);
    if (mPresentation.single()) {
        if (!mProgram) {
            return Network::Reply::NotFound();
        }
        return streamReply(std::to_string(index), "segment " + std::to_string(index), request,
                           at, contentType, nullptr);
    }
    const Rendition* rendition = findRendition(target.rendition);
    // A rendition's segments have the extension of its format.
    const bool m4s = target.name.size() > 4 &&
                     target.name.compare(target.name.size() - 4, 4, ".m4s") == 0;
    if (rendition == nullptr || m4s != static_cast<bool>(rendition->fmp4)) {
        return Network::Reply::NotFound();
    }
    const std::string& id = rendition->rendition->id;
    return streamReply(id + "/" + std::to_string(index),
                       "segment " + std::to_string(index) + " of rendition " + id, request, at,
                       contentType, rendition);
}

Network::Reply ZOVVODChannel::streamReply(const std::string& cachePart, const std::string& label,
                                          const Network::IHttpRequest& request, size_t index,
                                          const std::string& contentType,
                                          const Rendition* rendition) const {
    // A segment is a function of the file, its index and the build: a client that holds this
    // one is answered from a stat, without planning or reading anything.
    Network::Reply reply;
    if (ZOVCacheValidators::answer(request, mFileIdentity, cachePart, mCachePolicy, reply)) {
        return reply;
    }
    // The last segment ends nowhere: a track's last samples can lie past the movie's end (AAC
    // frames beyond its duration, a track moved later by its edit list), and a player that
    // fetches every listed segment gets every sample.
    const int64_t start = mCuts.start(index);
    const int64_t end = mCuts.end(index);
    size_t leftOut = 0;
    bool empty = false;
    std::unique_ptr<ZOVSegmentMuxer> muxer;
    if (rendition != nullptr && rendition->fmp4) {
        ZOVFmp4Program::Plan plan =
            rendition->fmp4->plan(*mSource, static_cast<uint32_t>(index), start, end);
        leftOut = plan.leftOut;
        empty = plan.order.empty();
        reply.streamLength = plan.length;
        muxer = std::make_unique<ZOVFmp4Segment>(mSource, rendition->fmp4, std::move(plan));
    } else {
        const std::shared_ptr<const ZOVTsProgram>& program =
            rendition != nullptr ? rendition->ts : mProgram;
        ZOVTsProgram::Plan plan = program->plan(*mSource, start, end);
        leftOut = plan.leftOut;
        empty = plan.samples.empty();
        reply.streamLength = plan.length;
        muxer = std::make_unique<ZOVTsSegment>(mSource, program, std::move(plan));
    }
    if (leftOut != 0) {
        // Still sent: what the segment holds plays, and a player moves on to the next one.
        LOG(WARNING) << "Segment " << index
                     << (rendition != nullptr ? " of rendition " + rendition->rendition->id
                                              : std::string())
                     << " of " << logText(mUri) << " is shorter than its window: " << leftOut
                     << " of its samples cannot be carried (their bytes lie past the end of the "
                        "file, or they do not fit a segment)";
    }
    if (empty) {
        return Network::Reply::NotFound();
    }
    reply.contentType = contentType;
    reply.stream = std::make_unique<ZOVSegmentReply>(std::move(muxer), label + " of " + logText(mUri));
    return reply;
}
