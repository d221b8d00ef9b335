#pragma once
// The live VOD channels, one per media file a client asked to play: created on demand,
// found by identifier (the MD5 hex digest of the file's path) from /media/vod/<id>/…,
// retired after a minute without requests and re-created transparently on their next one.
// A channel whose file was replaced or rewritten since it opened it is made anew at its next
// request, so that its replies and their validators name the new file.
//
// One recursive mutex serialises everything: channel creation, every VOD request (all
// reading and muxing included) and every housekeeping pass. The housekeeping worker sleeps
// without the lock. Owned by the media service.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/foundation/databuffer.h"
#include "core/foundation/threads.h"
#include "core/http/irequest.h"
#include "mediaserver/ZOVCacheValidators.h"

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
    // Hands the request to the channel the target names; 404 (empty) when there is none.
    void requestContent(Network::IHttpRequestPtr request, const ZOVVODTarget& target);
    // The same for a request not yet parsed (tests).
    void requestContent(Network::IHttpRequestPtr request);

    int onThreadProc(int index);
    // One retirement pass at the current time; the worker runs one every period. A pass that
    // retires a channel hands the allocator's free memory back to the system.
    void runHousekeepingPass();

    bool isChannelExist(const std::string& id, ZOVVODChannel*& channel);
    bool isChannelAtInActive(const std::string& id, std::string& path);
    std::size_t liveChannelCount();
    std::size_t retiredChannelCount();

private:
    // True when at least one channel retired.
    bool retireIdleChannels();
    bool internalCreateChannel(const std::string& id, const std::string& path);
    // The live channel id, made anew first when its file changed since it was opened.
    ZOVVODChannel* currentChannel(const std::string& id, ZOVVODChannel* channel);
    void deleteChannelInactive(const std::string& id);
    void forgetOldestRetired();

    Settings mSettings;
    std::recursive_mutex mMutex;
    std::map<std::string, std::unique_ptr<ZOVVODChannel>> mChannels;
    std::map<std::string, std::string> mInactiveChannels;
    std::map<std::string, Clock::time_point> mInactiveTimes;
    std::map<std::string, Clock::time_point> mLastRequestTimes;

    // Lets stop() cut the worker's sleep short.
    std::mutex mSleepMutex;
    std::condition_variable mSleepCondition;
    bool mStopRequested = false;

    Threads<ZOVVODManager> mThreads;  // last: stopped before the members it uses go
};
