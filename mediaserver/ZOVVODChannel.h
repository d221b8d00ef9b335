#pragma once
// One local MP4 file served as an HLS video-on-demand stream: its playlist, and every
// 10-second segment muxed into an MPEG-2 transport stream at the moment it is requested.
//
// Owned by the VOD manager from creation to retirement. It has no lock of its own: every
// call reaches it under the manager's lock, one request at a time. Reading state carries
// over between requests, so segments fetched in order never seek.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/ZOVGPACMediaInfo.h"
#include "core/ZOVIDemuxer.h"
#include "core/ZOVResults.h"
#include "core/http/irequest.h"
#include "mediaserver/ZOVCacheValidators.h"
#include "mediaserver/ZOVPlaylist.h"
#include "mediaserver/ZOVVODMediaManifest.h"

class Sample;

class ZOVVODChannel {
public:
    // Makes the demuxer the channel reads through; tests inject one that counts seeks.
    using DemuxerFactory = std::function<ZOVIDemuxer*()>;

    explicit ZOVVODChannel(const std::string& channelID);
    ZOVVODChannel(const std::string& channelID, DemuxerFactory factory);
    ~ZOVVODChannel();

    ZOVVODChannel(const ZOVVODChannel&) = delete;
    ZOVVODChannel& operator=(const ZOVVODChannel&) = delete;

    // Closes the media and frees the queued samples and the playlist.
    void release();
    // Stores the path and opens the media once; false when it could not be opened.
    bool setUri(const std::string& uri);
    // How long caches may keep the replies, and the build named in their entity tags.
    void setCachePolicy(const ZOVCachePolicy& policy) { mCachePolicy = policy; }
    // True when the file at the path is no longer the one the channel opened (replaced,
    // rewritten, or there now when it was not): the channel must be made anew to serve it.
    // A file that has gone is no change: the open file goes on playing. One stat.
    bool mediaChanged() const;
    const std::string& getUri() const { return mUri; }
    std::string getChannelID() const { return mChannelID; }
    // Adds the "hls" entry; false (nothing added) when the media did not open.
    bool getPlaybackUri(const std::string& host, ZOVPlaylists& playlists);
    // Answers a playlist or segment request. Not-found answers leave as the request's
    // 404 exception; a segment name without a leading number leaves as std::invalid_argument.
    void requestContent(Network::IHttpRequestPtr request);

private:
    bool internalMediaOpen();
    void internalMediaManifest();
    void internalProcessMediaManifestRequest(Network::IHttpRequestPtr request);
    void internalProcessSegmentRequest(Network::IHttpRequestPtr request);
    [[noreturn]] void internalSegmentNotFound(Network::IHttpRequestPtr request);
    // Positions every selected track at its first sample at or after time.
    void seekTracks(ZOV_SI64 time);
    // Reads every selected track up to its first sample at or after time, which is queued;
    // the samples before it are dropped.
    void skipTracksTo(ZOV_SI64 time);
    bool internalMediaReadTo(ZOV_SI64 time);
    ZOV_Bool internalMuxSegment(ZOV_SI64 end, Network::IHttpRequestPtr request);
    // The length of segment index's reply when it is known without muxing it: remembered
    // from muxing it once.
    bool segmentByteLength(ZOV_SI64 index, uint64_t& length) const;
    void internalSaveDataToRequest(Network::IHttpRequestPtr request, const unsigned char* data,
                                   int size);
    // "Server" and the Content-Type that the path's extension names.
    static void setReplyHeaders(const Network::IHttpRequestPtr& request);
    // Reads track until a sample at or after time, which is queued; earlier samples are
    // queued too when queueEarlier, else dropped. Stops at the track's end or a failed read.
    void readTrackUntil(int track, ZOV_SI64 time, bool queueEarlier);
    void clearQueue();

    std::string mChannelID;
    std::string mUri;
    std::vector<uint32_t> mSelectedTracks;
    std::unique_ptr<ZOVVODMediaManifest> mManifest;
    GPACMediaInfo mMediaInfo;
    std::unique_ptr<ZOVIDemuxer> mDemuxer;
    // Whether the audio and the video track were selected: the streams a segment declares.
    bool mStreamsAudio = false;
    bool mStreamsVideo = false;
    ZOV_SI64 mSegmentIndex = 0;
    // The index of the playlist's last segment (-1: none), whose window reaches one segment
    // further so that it carries the samples past the playlist's end.
    ZOV_SI64 mLastListedSegment = -1;
    std::deque<std::unique_ptr<Sample>> mSamples;
    DemuxerFactory mDemuxerFactory;
    // By track number: the decoding time of the last sample read (absent: none since the
    // last seek), and the tracks whose reading failed after that time, so that every segment
    // that lacks their later samples says so. A seek forgets both.
    std::map<int, ZOV_SI64> mLastRead;
    std::map<int, ZOV_SI64> mReadFailures;
    // The file as it was when the media was opened: what the replies' validators name.
    ZOVFileIdentity mFileIdentity;
    ZOVCachePolicy mCachePolicy;
    // By segment index: the length of the segment's reply, once it has been muxed.
    std::map<ZOV_SI64, uint64_t> mSegmentLengths;
};
