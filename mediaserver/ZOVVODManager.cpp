#include "mediaserver/ZOVVODManager.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <easylogging++.h>

#include <vector>

#include "mediaserver/ZOVPlaylist.h"
#include "mediaserver/ZOVRoute.h"
#include "mediaserver/ZOVUtils.h"
#include "mediaserver/ZOVVODChannel.h"
#include "util/md5.h"

ZOVVODManager::ZOVVODManager() : ZOVVODManager(Settings()) {}

ZOVVODManager::ZOVVODManager(Settings settings) : mSettings(std::move(settings)), mThreads(this) {}

ZOVVODManager::~ZOVVODManager() { stop(); }

bool ZOVVODManager::start() {
    {
        std::lock_guard<std::mutex> lock(mSleepMutex);
        mStopRequested = false;
    }
    return mThreads.start(1, 0, "");
}

void ZOVVODManager::stop() {
    {
        std::lock_guard<std::mutex> lock(mSleepMutex);
        mStopRequested = true;
    }
    mSleepCondition.notify_all();
    mThreads.stopAll();
    mThreads.waitAll();
}

DataBuffer ZOVVODManager::createChannel(const std::string& host, const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    const std::string id = md5(path);
    ZOVVODChannel* channel = nullptr;
    if (!isChannelExist(id, channel)) {
        internalCreateChannel(id, path);
    }
    if (isChannelExist(id, channel)) {
        channel = currentChannel(id, channel);
        ZOVPlaylists playlists;
        if (channel->getPlaybackUri(host, playlists)) {
            return playlists.toJSON();
        }
    }
    return DataBuffer();
}

void ZOVVODManager::requestContent(Network::IHttpRequestPtr request) {
    requestContent(request, ZOVRoute::parse(request->GetPath()).vod);
}

void ZOVVODManager::requestContent(Network::IHttpRequestPtr request, const ZOVVODTarget& target) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    // The channel the route names, live or brought back from retirement; a path without one
    // (fewer than three elements) names none. Whatever the channel cannot find is its own
    // answer.
    const std::string& id = target.channel;
    ZOVVODChannel* channel = nullptr;
    std::string path;
    if (!id.empty() && isChannelExist(id, channel)) {
        mLastRequestTimes[id] = mSettings.now();
        currentChannel(id, channel)->requestContent(request, target);
        return;
    }
    if (!id.empty() && isChannelAtInActive(id, path)) {
        internalCreateChannel(id, path);
        const bool live = isChannelExist(id, channel);
        if (live) {
            channel->requestContent(request, target);
        }
        deleteChannelInactive(id);
        if (live) {
            return;
        }
    }
    ZOVUtils::makeNotFoundResponse(request);
}

int ZOVVODManager::onThreadProc(int index) {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mSleepMutex);
            if (mSleepCondition.wait_for(lock, mSettings.period,
                                         [this] { return mStopRequested; })) {
                break;
            }
        }
        if (mThreads.isStop(index)) {
            break;
        }
        runHousekeepingPass();
    }
    return index;
}

namespace {
// Once channels retire, the memory the C library keeps of their tables and of the replies
// made from them goes back to the system, so that a server nobody plays from shrinks back
// towards its idle size.
void releaseFreeMemory() {
#ifdef __GLIBC__
    (void)malloc_trim(0);
#endif
}
}  // namespace

void ZOVVODManager::runHousekeepingPass() {
    if (retireIdleChannels()) {
        releaseFreeMemory();  // outside the lock: requests need not wait for it
    }
}

bool ZOVVODManager::retireIdleChannels() {
    const Clock::time_point now = mSettings.now();
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    std::vector<std::string> expired;
    for (const auto& entry : mLastRequestTimes) {
        const double idle = std::chrono::duration<double>(now - entry.second).count();
        if (idle > mSettings.idleLimitSeconds) {
            expired.push_back(entry.first);
        }
    }
    for (const std::string& id : expired) {
        auto channel = mChannels.find(id);
        if (mInactiveChannels.size() > mSettings.rememberedLimit) {
            forgetOldestRetired();
        }
        deleteChannelInactive(id);
        if (channel != mChannels.end()) {
            mInactiveChannels[id] = channel->second->getUri();
            mInactiveTimes[id] = now;
            mChannels.erase(channel);  // closes the media, frees the queue and the playlist
        }
        mLastRequestTimes.erase(id);
    }
    return !expired.empty();
}

void ZOVVODManager::forgetOldestRetired() {
    auto oldest = mInactiveTimes.begin();
    for (auto it = mInactiveTimes.begin(); it != mInactiveTimes.end(); ++it) {
        if (it->second < oldest->second) {
            oldest = it;
        }
    }
    if (oldest != mInactiveTimes.end()) {
        deleteChannelInactive(std::string(oldest->first));
    }
}

bool ZOVVODManager::isChannelExist(const std::string& id, ZOVVODChannel*& channel) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    auto it = mChannels.find(id);
    if (it == mChannels.end()) {
        return false;
    }
    channel = it->second.get();
    return true;
}

bool ZOVVODManager::isChannelAtInActive(const std::string& id, std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    auto it = mInactiveChannels.find(id);
    if (it == mInactiveChannels.end()) {
        return false;
    }
    path = it->second;
    return true;
}

std::size_t ZOVVODManager::liveChannelCount() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mChannels.size();
}

std::size_t ZOVVODManager::retiredChannelCount() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mInactiveChannels.size();
}

ZOVVODChannel* ZOVVODManager::currentChannel(const std::string& id, ZOVVODChannel* channel) {
    if (!channel->mediaChanged()) {
        return channel;
    }
    // Its replies would carry the old file's samples under the new file's validators.
    const std::string path = channel->getUri();
    LOG(INFO) << "Media file changed since its channel opened it; opening it again: " << path;
    internalCreateChannel(id, path);  // deletes the old channel
    (void)isChannelExist(id, channel);
    return channel;
}

bool ZOVVODManager::internalCreateChannel(const std::string& id, const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    auto channel = mSettings.demuxerFactory
                       ? std::make_unique<ZOVVODChannel>(id, mSettings.demuxerFactory)
                       : std::make_unique<ZOVVODChannel>(id);
    channel->setCachePolicy(mSettings.cache);
    (void)channel->setUri(path);  // a channel whose media did not open still counts as live
    mChannels[id] = std::move(channel);
    mLastRequestTimes[id] = mSettings.now();
    return true;
}

void ZOVVODManager::deleteChannelInactive(const std::string& id) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mInactiveChannels.erase(id);
    mInactiveTimes.erase(id);
}
