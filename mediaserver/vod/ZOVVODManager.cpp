#include "mediaserver/vod/ZOVVODManager.h"

#include <easylogging++.h>

#include <utility>
#include <vector>

#include "core/foundation/freememory.h"
#include "core/foundation/logtext.h"
#include "core/foundation/logthrottle.h"
#include "mediaserver/common/ZOVRoute.h"
#include "mediaserver/vod/ZOVPlaylist.h"
#include "mediaserver/vod/ZOVVODChannel.h"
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

void ZOVVODManager::setFileOpener(FileOpener opener) {
    MutexLock lock(mMutex);
    mFileOpener = std::move(opener);
}

DataBuffer ZOVVODManager::createChannel(const std::string& host, const std::string& path,
                                        FileDescriptor file, bool* full) {
    const std::string id = md5(path);
    // An existing live channel is reused as it is; its request time is not refreshed.
    ChannelPtr channel = findLive(id, false);
    channel = channel ? current(id, std::move(channel))
                      : openChannel(id, path, nullptr, std::move(file));
    if (full != nullptr) {
        *full = !channel;
    }
    ZOVPlaylists playlists;
    if (channel && channel->getPlaybackUri(host, playlists)) {
        return playlists.toJSON();
    }
    return DataBuffer();
}

Network::Reply ZOVVODManager::busyReply() {
    Network::Reply reply;
    reply.status = 503;
    reply.contentType = "text/plain; charset=utf-8";
    reply.text = "The server is playing as many films as it can; try again in a moment\n";
    return reply;
}

Network::Reply ZOVVODManager::requestContent(const Network::IHttpRequest& request,
                                             const ZOVVODTarget& target,
                                             const std::string& contentType) {
    // The channel the route names, live or brought back from retirement; a path without one
    // (fewer than three elements) names none. Whatever the channel cannot find is its own
    // answer.
    const std::string& id = target.channel;
    if (id.empty()) {
        return Network::Reply::NotFound();
    }
    ChannelPtr channel = findLive(id, true);
    if (channel) {
        channel = current(id, std::move(channel));
        return channel ? channel->requestContent(request, target, contentType) : busyReply();
    }
    std::string path;
    if (!isChannelAtInActive(id, path)) {
        return Network::Reply::NotFound();
    }
    // Brought back through the file opener: the path is checked again.
    channel = openChannel(id, path, nullptr, FileDescriptor());
    if (!channel) {
        return busyReply();
    }
    {
        MutexLock lock(mMutex);
        deleteChannelInactive(id);
    }
    return channel->requestContent(request, target, contentType);
}

ZOVVODManager::ChannelPtr ZOVVODManager::findLive(const std::string& id, bool noteRequest) {
    MutexLock lock(mMutex);
    const auto found = mChannels.find(id);
    if (found == mChannels.end()) {
        return nullptr;
    }
    if (noteRequest) {
        mLastRequestTimes[id] = mSettings.now();
    }
    return found->second;
}

namespace {

LogThrottle& refusals() {
    static LogThrottle throttle(20, 0.5);
    return throttle;
}

}  // namespace

bool ZOVVODManager::makeRoom(Clock::time_point now, std::vector<ChannelPtr>& retired) {
    if (mChannels.size() + mOpening.size() < mSettings.maxLiveChannels) {
        return true;
    }
    const std::string* oldest = nullptr;
    Clock::time_point oldestTime = now;
    for (const auto& entry : mLastRequestTimes) {
        if (mChannels.count(entry.first) != 0 && (oldest == nullptr || entry.second < oldestTime)) {
            oldest = &entry.first;
            oldestTime = entry.second;
        }
    }
    if (oldest == nullptr ||
        std::chrono::duration<double>(now - oldestTime).count() < mSettings.busySeconds) {
        return false;
    }
    retire(std::string(*oldest), now, retired);
    return true;
}

ZOVVODManager::ChannelPtr ZOVVODManager::openChannel(const std::string& id,
                                                     const std::string& path,
                                                     const ZOVVODChannel* replacing,
                                                     FileDescriptor file) {
    std::shared_future<ChannelPtr> waiting;
    std::promise<ChannelPtr> opened;
    std::vector<ChannelPtr> retired;  // closed outside the lock
    FileOpener opener;
    bool room = true;
    {
        MutexLock lock(mMutex);
        const auto live = mChannels.find(id);
        if (live != mChannels.end() && live->second.get() != replacing) {
            return live->second;  // opened and published by another request meanwhile
        }
        const auto underway = mOpening.find(id);
        if (underway != mOpening.end()) {
            waiting = underway->second;
        } else if (replacing != nullptr || (room = makeRoom(mSettings.now(), retired))) {
            mOpening[id] = opened.get_future().share();
            opener = mFileOpener;
        }
    }
    if (!retired.empty()) {
        retired.clear();
        // At most once a second: a crowd of channels retiring one by one to make room for
        // others costs one pass, not one each.
        (void)returnFreeMemory();
    }
    if (waiting.valid()) {
        return waiting.get();  // the channel another request is opening, once it is open
    }
    if (!room) {
        uint64_t leftOut = 0;
        if (refusals().admit(leftOut)) {
            LOG(WARNING) << "Refused a channel for " << logText(path) << ": "
                         << mSettings.maxLiveChannels
                         << " channels are open and each was asked for within the last "
                         << mSettings.busySeconds << " s" << LogThrottle::leftOutNote(leftOut);
        }
        return nullptr;
    }
    // Opened outside the lock: a file on a slow disk holds up the requests for that file
    // alone.
    ChannelPtr published;
    try {
        if (!file.valid() && opener && !opener(path, file)) {
            file.reset();  // refused: the channel opens nothing
        }
        auto channel = mSettings.demuxerFactory
                           ? std::make_shared<ZOVVODChannel>(id, mSettings.demuxerFactory)
                           : std::make_shared<ZOVVODChannel>(id);
        channel->setCachePolicy(mSettings.cache);
        // A channel whose media did not open still counts as live. Without an opener (tests
        // of the manager alone) the path is opened as it is.
        if (file.valid() || opener) {
            (void)channel->setUri(path, std::move(file));
        } else {
            (void)channel->setUri(path);
        }
        published = std::move(channel);
    } catch (...) {
        {
            MutexLock lock(mMutex);
            mOpening.erase(id);
        }
        opened.set_exception(std::current_exception());
        throw;
    }
    ChannelPtr replaced;  // closed here, outside the lock, once its last request ends
    {
        MutexLock lock(mMutex);
        ChannelPtr& slot = mChannels[id];
        replaced = std::move(slot);
        slot = published;
        mLastRequestTimes[id] = mSettings.now();
        mOpening.erase(id);
    }
    opened.set_value(published);
    return published;
}

ZOVVODManager::ChannelPtr ZOVVODManager::current(const std::string& id, ChannelPtr channel) {
    if (!channel->mediaChanged()) {
        return channel;
    }
    // Its replies would carry the old file's samples under the new file's validators. The
    // path is checked again on the way: it may lead elsewhere now.
    const std::string path = channel->getUri();
    LOG(INFO) << "Media file changed since its channel opened it; opening it again: "
              << logText(path);
    return openChannel(id, path, channel.get(), FileDescriptor());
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

void ZOVVODManager::runHousekeepingPass() {
    // Once channels retire, the memory the C library keeps of their tables and of the replies
    // made from them goes back to the system, so that a server nobody plays from shrinks back
    // towards its idle size; outside the lock, so that requests need not wait for it.
    if (retireIdleChannels()) {
        returnFreeMemoryNow();
    }
}

bool ZOVVODManager::retireIdleChannels() {
    const Clock::time_point now = mSettings.now();
    std::vector<ChannelPtr> retired;  // closed once the lock is released
    {
        MutexLock lock(mMutex);
        std::vector<std::string> expired;
        for (const auto& entry : mLastRequestTimes) {
            const double idle = std::chrono::duration<double>(now - entry.second).count();
            if (idle > mSettings.idleLimitSeconds) {
                expired.push_back(entry.first);
            }
        }
        if (expired.empty()) {
            return false;
        }
        for (const std::string& id : expired) {
            retire(id, now, retired);
        }
    }
    retired.clear();  // closes their files; replies still sending keep theirs open
    return true;
}

void ZOVVODManager::retire(const std::string& id, Clock::time_point now,
                           std::vector<ChannelPtr>& retired) {
    auto channel = mChannels.find(id);
    if (mInactiveChannels.size() > mSettings.rememberedLimit) {
        forgetOldestRetired();
    }
    deleteChannelInactive(id);
    if (channel != mChannels.end()) {
        mInactiveChannels[id] = channel->second->getUri();
        mInactiveTimes[id] = now;
        retired.push_back(std::move(channel->second));
        mChannels.erase(channel);
    }
    mLastRequestTimes.erase(id);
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

ZOVVODManager::ChannelPtr ZOVVODManager::liveChannel(const std::string& id) {
    return findLive(id, false);
}

bool ZOVVODManager::isChannelAtInActive(const std::string& id, std::string& path) {
    MutexLock lock(mMutex);
    auto it = mInactiveChannels.find(id);
    if (it == mInactiveChannels.end()) {
        return false;
    }
    path = it->second;
    return true;
}

std::size_t ZOVVODManager::liveChannelCount() {
    MutexLock lock(mMutex);
    return mChannels.size();
}

std::size_t ZOVVODManager::retiredChannelCount() {
    MutexLock lock(mMutex);
    return mInactiveChannels.size();
}

void ZOVVODManager::deleteChannelInactive(const std::string& id) {
    mInactiveChannels.erase(id);
    mInactiveTimes.erase(id);
}
