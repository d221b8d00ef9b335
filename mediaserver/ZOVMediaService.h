#pragma once
// The "media" service: getMediaInfo (open a file as a VOD channel, answer its playback
// URIs; of files in the shared folders only), vod (playlists and segments of a channel) and
// live (accepted, does nothing). Owned by ZOVMediaServer; called on the HTTP threads with the
// server's lock held.

#include <memory>
#include <string>

#include "core/http/irequest.h"
#include "mediaserver/ZOVVODManager.h"

class ZOVSharedFolders;
struct ZOVRoute;
struct ZOVVODTarget;

class ZOVMediaService {
public:
    // Creates the VOD manager and starts its housekeeping worker.
    ZOVMediaService();
    // For tests: a manager with shortened housekeeping settings.
    explicit ZOVMediaService(ZOVVODManager::Settings settings);
    // Stops the manager's worker, then releases the manager and its channels.
    ~ZOVMediaService();

    // What getMediaInfo may open; until set, nothing (every file answers as missing).
    // Channels made before a change keep serving.
    void setSharedFolders(std::shared_ptr<const ZOVSharedFolders> folders);

    // Answers the operation the route's second element names.
    void requestContent(Network::IHttpRequestPtr request, const ZOVRoute& route);
    // The same for a request not yet parsed (tests).
    void requestContent(Network::IHttpRequestPtr request);
    void getMediaInfo(Network::IHttpRequestPtr request);
    void processVod(Network::IHttpRequestPtr request, const ZOVVODTarget& target);
    void processVod(Network::IHttpRequestPtr request);
    void processLive(Network::IHttpRequestPtr request);

    ZOVVODManager* vodManager() { return mVODManager.get(); }

private:
    std::unique_ptr<ZOVVODManager> mVODManager;
    std::shared_ptr<const ZOVSharedFolders> mSharedFolders;
};
