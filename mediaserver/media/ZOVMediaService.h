#pragma once
// The "media" service: getMediaInfo (open a file as a VOD channel, answer its playback
// URIs; of files in the shared folders only), vod (playlists and segments of a channel) and
// live (accepted, does nothing). Owned by ZOVMediaServer; any number of threads may ask at
// once. Opening a file and answering a VOD request touch the disk: the server runs them away
// from the HTTP threads.

#include <memory>
#include <string>

#include "core/http/irequest.h"
#include "mediaserver/vod/ZOVVODManager.h"

class ZOVSharedFolders;
struct ZOVRoute;

class ZOVMediaService {
public:
    // Creates the VOD manager and starts its housekeeping worker.
    ZOVMediaService();
    // For tests: a manager with shortened housekeeping settings.
    explicit ZOVMediaService(ZOVVODManager::Settings settings);
    // Stops the manager's worker, then releases the manager and its channels.
    ~ZOVMediaService();

    // What getMediaInfo may open; until set, nothing (every file answers as missing).
    // Channels made before a change keep serving. Before requests arrive.
    void setSharedFolders(std::shared_ptr<const ZOVSharedFolders> folders);

    // Answers the operation the route's second element names.
    [[nodiscard]] Network::Reply requestContent(const Network::IHttpRequest& request,
                                                const ZOVRoute& route);

    ZOVVODManager* vodManager() { return mVODManager.get(); }

private:
    Network::Reply getMediaInfo(const Network::IHttpRequest& request, const ZOVRoute& route);

    std::unique_ptr<ZOVVODManager> mVODManager;
    std::shared_ptr<const ZOVSharedFolders> mSharedFolders;
};
