#pragma once
// The live VOD channels, one per media file a client asked to play: created on demand,
// found by identifier (the MD5 hex digest of the file's path) from /media/vod/<id>/…,
// retired after a minute without requests and re-created transparently on their next one.
// A channel whose file was replaced or rewritten since it opened it is made anew at its next
// request, so that its replies and their validators name the new file. Every open of a file,
// a channel's first, such a second one, and the one that brings a retired channel back,
// goes through the file opener (the shared folders' check), so a path that now leads out of
// the shares opens nothing. At most maxLiveChannels channels live at once: a new one retires
// the channel asked for least recently, unless every channel was asked for within the last
// busySeconds; it is then refused.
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
#include <vector>

#include "core/foundation/databuffer.h"
#include "core/foundation/filedescriptor.h"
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
        // Channels live at once at most, and how recently a channel must have been asked for
        // to count as in use (and not be retired to make room for another).
        std::size_t maxLiveChannels = 32;
        double busySeconds = 20.0;
    };
    // Opens the file a channel plays: true with `file` open when `path` may be played (and
    // lies where it lay when it was checked); false to play nothing.
    using FileOpener = std::function<bool(const std::string& path, FileDescriptor& file)>;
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

    // How channels open their files from now on; until set, by their paths as they are.
    void setFileOpener(FileOpener opener) EXCLUDES(mMutex);

    // The playback URI list JSON of the channel for path, creating the channel if needed
    // (from `file` when it is open, else through the file opener); an empty buffer when the
    // media cannot be opened, and when every channel is in use and none may be made (`full`
    // is then set, when given).
    DataBuffer createChannel(const std::string& host, const std::string& path,
                             FileDescriptor file = FileDescriptor(), bool* full = nullptr);
    // Answers the request of the channel the target names (its body of type contentType);
    // 404 when there is none, 503 when a retired one cannot come back because every channel
    // is in use.
    [[nodiscard]] Network::Reply requestContent(const Network::IHttpRequest& request,
                                                const ZOVVODTarget& target,
                                                const std::string& contentType);

    // What a request gets when no channel may be made for it: 503 with one line of text.
    [[nodiscard]] static Network::Reply busyReply();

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
    // A channel for path opened (from `file` when it is open, else through the opener) and
    // published under id, unless another is live there that is not replacing; a request that
    // finds the same channel being opened waits for that open. Null when there is no room.
    ChannelPtr openChannel(const std::string& id, const std::string& path,
                           const ZOVVODChannel* replacing, FileDescriptor file) EXCLUDES(mMutex);
    // Room for one more channel: true at once below the limit, else after retiring the
    // channel asked for least recently, when that is not in use (into `retired`).
    bool makeRoom(Clock::time_point now, std::vector<ChannelPtr>& retired) REQUIRES(mMutex);
    // Moves the live channel id to the retired ones (its channel into `retired`).
    void retire(const std::string& id, Clock::time_point now, std::vector<ChannelPtr>& retired)
        REQUIRES(mMutex);
    // channel, or a channel made anew when its file changed since it opened it.
    ChannelPtr current(const std::string& id, ChannelPtr channel) EXCLUDES(mMutex);
    // True when at least one channel retired.
    bool retireIdleChannels() EXCLUDES(mMutex);
    void deleteChannelInactive(const std::string& id) REQUIRES(mMutex);
    void forgetOldestRetired() REQUIRES(mMutex);

    Settings mSettings;
    Mutex mMutex;
    FileOpener mFileOpener GUARDED_BY(mMutex);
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
