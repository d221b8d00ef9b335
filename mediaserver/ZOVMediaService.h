#pragma once
// The "media" service: getMediaInfo (open a file as a VOD channel, answer its playback
// URIs), vod (playlists and segments of a channel) and live (accepted, does nothing).
// Owned by ZOVMediaServer; called on the HTTP threads with the server's lock held.

#include <memory>
#include <string>

#include "core/http/irequest.h"
#include "mediaserver/ZOVVODManager.h"

class ZOVMediaService {
public:
    // Creates the VOD manager and starts its housekeeping worker.
    ZOVMediaService();
    // For tests: a manager with shortened housekeeping settings.
    explicit ZOVMediaService(ZOVVODManager::Settings settings);
    // Stops the manager's worker, then releases the manager and its channels.
    ~ZOVMediaService();

    void requestContent(Network::IHttpRequestPtr request);
    void getMediaInfo(Network::IHttpRequestPtr request);
    void processVod(Network::IHttpRequestPtr request);
    void processLive(Network::IHttpRequestPtr request);

    ZOVVODManager* vodManager() { return mVODManager.get(); }

private:
    std::unique_ptr<ZOVVODManager> mVODManager;
};
