#pragma once
// One local media file served as an HLS video-on-demand stream. What it offers is decided
// when it opens the file (ZOVPresentation): a file of one H.264 and one AAC track plays as it
// always has, one media playlist of MPEG-2 transport-stream segments (ZOVTsSegment); any other
// file gets a multivariant playlist at the same URI whose renditions (the video, each audio
// track) are media playlists of their own under <id>/<rendition>/, of transport-stream or
// fragmented-MP4 segments (ZOVFmp4Segment, after the rendition's init.mp4). Every segment is
// cut on the video's key frames (ZOVSegmentCuts) and muxed while it is sent
// (ZOVSegmentReply). A track it leaves out is named once in the log and in its media
// information.
//
// Made and opened (setUri) by the VOD manager, outside any lock, then published: from then on
// it does not change, and any number of threads may ask it for its playlist and segments at
// once. The manager and the requests in progress share it; it closes its file when the last of
// them lets go. A segment is a function of the file and its index alone: it is planned from
// the sample tables when it is asked for, and its reply reads and muxes it afterwards on the
// HTTP thread, sharing only the channel's immutable sample source, which keeps the file open
// until the last such reply ends (even after the channel retired).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/demux/ZOVGPACMediaInfo.h"
#include "core/demux/ZOVIDemuxer.h"
#include "core/demux/ZOVSampleSource.h"
#include "core/foundation/filedescriptor.h"
#include "core/foundation/results.h"
#include "core/http/irequest.h"
#include "core/segment/ZOVFmp4Segment.h"
#include "core/segment/ZOVPresentation.h"
#include "core/segment/ZOVSegmentCuts.h"
#include "core/segment/ZOVTsSegment.h"
#include "mediaserver/vod/ZOVCacheValidators.h"
#include "mediaserver/vod/ZOVMultivariantPlaylist.h"
#include "mediaserver/vod/ZOVPlaylist.h"
#include "mediaserver/vod/ZOVVODMediaManifest.h"

struct ZOVVODTarget;

class ZOVVODChannel {
public:
    // Makes the demuxer the channel opens its file with; tests inject one that counts.
    using DemuxerFactory = std::function<ZOVIDemuxer*()>;

    explicit ZOVVODChannel(const std::string& channelID);
    ZOVVODChannel(const std::string& channelID, DemuxerFactory factory);
    ~ZOVVODChannel();

    ZOVVODChannel(const ZOVVODChannel&) = delete;
    ZOVVODChannel& operator=(const ZOVVODChannel&) = delete;

    // Closes the media (replies still sending keep it open until they end) and frees the
    // playlist. Before the channel is shared, or once nobody else holds it.
    void release();
    // Stores the path and opens the media once; false when it could not be opened. Before
    // the channel is shared.
    bool setUri(const std::string& uri);
    // The same, reading the file `file` holds open (the one a check of the path opened),
    // which it then owns: its validators name that file, whatever the path names now. With
    // no file (the path was refused) it opens nothing and returns false.
    bool setUri(const std::string& uri, FileDescriptor file);
    // How long caches may keep the replies, and the build named in their entity tags. Before
    // the channel is shared.
    void setCachePolicy(const ZOVCachePolicy& policy) { mCachePolicy = policy; }
    // True when the file at the path is no longer the one the channel opened (replaced,
    // rewritten, or there now when it was not): the channel must be made anew to serve it.
    // A file that has gone is no change: the open file goes on playing. One stat.
    bool mediaChanged() const;
    const std::string& getUri() const { return mUri; }
    std::string getChannelID() const { return mChannelID; }
    // What the demuxer reported when the media opened, with the tracks the channel leaves out.
    const GPACMediaInfo& mediaInfo() const { return mMediaInfo; }
    const ZOVPresentation& presentation() const { return mPresentation; }
    // Adds the "hls" entry, the turn of the picture played and the tracks left out; false
    // (nothing added) when the media did not open.
    bool getPlaybackUri(const std::string& host, ZOVPlaylists& playlists) const;
    // Answers the playlist or the segment the target asks for, its body of type contentType.
    // A segment name without a leading number is logged and leaves as an
    // HttpRequestException without a code (the 500 page).
    [[nodiscard]] Network::Reply requestContent(const Network::IHttpRequest& request,
                                                const ZOVVODTarget& target,
                                                const std::string& contentType) const;

private:
    bool internalMediaOpen(FileDescriptor file);
    void internalMediaManifest();
    // One rendition of a multivariant presentation: its segments' program and playlist.
    struct Rendition {
        const ZOVRendition* rendition = nullptr;  // in mPresentation
        std::shared_ptr<const ZOVTsProgram> ts;
        std::shared_ptr<const ZOVFmp4Program> fmp4;
        ZOVVODMediaManifest manifest;
    };
    // Builds a rendition's program; false (logged) when it cannot be carried after all.
    bool addRendition(const ZOVRendition& rendition);
    // The bitrates of each rendition's segments, from the sample tables.
    void measureRenditions();
    const Rendition* findRendition(const std::string& id) const;

    Network::Reply playlistReply(const Network::IHttpRequest& request, const ZOVVODTarget& target,
                                 const std::string& contentType) const;
    Network::Reply initReply(const Network::IHttpRequest& request, const ZOVVODTarget& target,
                             const std::string& contentType) const;
    Network::Reply segmentReply(const Network::IHttpRequest& request, const ZOVVODTarget& target,
                                const std::string& contentType) const;
    // A segment of one program, or 404 when it carries nothing.
    Network::Reply streamReply(const std::string& cachePart, const std::string& label,
                               const Network::IHttpRequest& request, size_t index,
                               const std::string& contentType, const Rendition* rendition) const;

    std::string mChannelID;
    std::string mUri;
    std::vector<uint32_t> mSelectedTracks;
    std::unique_ptr<ZOVVODMediaManifest> mManifest;
    GPACMediaInfo mMediaInfo;
    std::unique_ptr<ZOVIDemuxer> mDemuxer;
    DemuxerFactory mDemuxerFactory;
    // The streamed tracks' numbers (0: none), whose streams every segment declares.
    int mAudioTrack = 0;
    int mVideoTrack = 0;
    ZOVSegmentCuts mCuts;
    std::shared_ptr<const ZOVSampleSource> mSource;  // null when the media is not open
    std::shared_ptr<const ZOVTsProgram> mProgram;    // a single playlist's segments
    ZOVPresentation mPresentation;
    std::vector<Rendition> mRenditions;  // of a multivariant presentation
    std::map<std::string, ZOVMultivariantPlaylist::Bitrate> mBitrates;
    std::string mMultivariant;  // its playlist text
    // The file as it was when the media was opened: what the replies' validators name.
    ZOVFileIdentity mFileIdentity;
    ZOVCachePolicy mCachePolicy;
};
