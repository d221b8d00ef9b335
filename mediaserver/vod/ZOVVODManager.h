#pragma once
// The live VOD channels, one per media file a client asked to play: created on demand,
// found by identifier (the MD5 hex digest of the file's path) from /media/vod/<id>/…,
// retired after a minute without requests and re-created transparently on their next one.
// A channel whose file was replaced or rewritten since it opened it is made anew at its next
// request, so that its replies and their validators name the new file.
//
// Any number of threads may create channels and ask them at once. The lock guards the tables
// (the channels, the opens under way, the retired and the request times) and is never held
// while a file is opened, read or closed: a channel is opened outside it and then published;
// several requests for a channel being opened wait for that one open; a retired channel is
// closed after it left the tables. A published channel does not change, so requests use it
// without any lock. The housekeeping worker sleeps without the lock. Owned by the media
// service.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/foundation/databuffer.h"
#include "core/foundation/mutex.h"
#include "core/foundation/threads.h"
#include "core/http/irequest.h"
#include "mediaserver/vod/ZOVCacheValidators.h"

class ZOVIDemuxer;
class ZOVVODChannel;
struct ZOVVODTarget;

class ZOVVODManager {
public:
    using Clock = std::chrono::system_clock;
    // Housekeeping settings. The defaults are the product's; tests shorten them and
    // advance the clock by hand.
    struct Settings {
        std::chrono::milliseconds period{10000};
        double idleLimitSeconds = 60.0;
        std::size_t rememberedLimit = 100;  // pruning starts above this many
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
        // How long caches may keep the channels' replies.
        ZOVCachePolicy cache;
        // Makes the demuxer of each new channel; empty: the MP4 demuxer. Tests count reads.
        std::function<ZOVIDemuxer*()> demuxerFactory;
    };
    using ChannelPtr = std::shared_ptr<const ZOVVODChannel>;

    ZOVVODManager();
    explicit ZOVVODManager(Settings settings);
    // Stops the worker and waits for it before anything is released.
    ~ZOVVODManager();

    ZOVVODManager(const ZOVVODManager&) = delete;
    ZOVVODManager& operator=(const ZOVVODManager&) = delete;

    bool start();
    // Ends the housekeeping worker within one pass and waits for it.
    void stop();

    // The playback URI list JSON of the channel for path, creating the channel if needed;
    // an empty buffer when the media cannot be opened.
    DataBuffer createChannel(const std::string& host, const std::string& path);
    // Answers the request of the channel the target names (its body of type contentType);
    // 404 when there is none.
    [[nodiscard]] Network::Reply requestContent(const Network::IHttpRequest& request,
                                                const ZOVVODTarget& target,
                                                const std::string& contentType);

    int onThreadProc(int index);
    // One retirement pass at the current time; the worker runs one every period. A pass that
    // retires a channel hands the allocator's free memory back to the system.
    void runHousekeepingPass();

    // The live channel id, or null.
    ChannelPtr liveChannel(const std::string& id) EXCLUDES(mMutex);
    bool isChannelAtInActive(const std::string& id, std::string& path) EXCLUDES(mMutex);
    std::size_t liveChannelCount() EXCLUDES(mMutex);
    std::size_t retiredChannelCount() EXCLUDES(mMutex);

private:
    // The live channel id or null; with noteRequest its request time becomes now.
    ChannelPtr findLive(const std::string& id, bool noteRequest) EXCLUDES(mMutex);
    // A channel for path opened and published under id, unless another is live there that is
    // not replacing; a request that finds the same channel being opened waits for that open.
    ChannelPtr openChannel(const std::string& id, const std::string& path,
                           const ZOVVODChannel* replacing) EXCLUDES(mMutex);
    // channel, or a channel made anew when its file changed since it opened it.
    ChannelPtr current(const std::string& id, ChannelPtr channel) EXCLUDES(mMutex);
    // True when at least one channel retired.
    bool retireIdleChannels() EXCLUDES(mMutex);
    void deleteChannelInactive(const std::string& id) REQUIRES(mMutex);
    void forgetOldestRetired() REQUIRES(mMutex);

    Settings mSettings;
    Mutex mMutex;
    std::map<std::string, ChannelPtr> mChannels GUARDED_BY(mMutex);
    std::map<std::string, std::shared_future<ChannelPtr>> mOpening GUARDED_BY(mMutex);
    std::map<std::string, std::string> mInactiveChannels GUARDED_BY(mMutex);
    std::map<std::string, Clock::time_point> mInactiveTimes GUARDED_BY(mMutex);
    std::map<std::string, Clock::time_point> mLastRequestTimes GUARDED_BY(mMutex);

    // Lets stop() cut the worker's sleep short.
    std::mutex mSleepMutex;
    std::condition_variable mSleepCondition;
    bool mStopRequested = false;

    Threads<ZOVVODManager> mThreads;  // last: stopped before the members it uses go
};
