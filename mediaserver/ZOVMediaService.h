#pragma once
// The "media" service: getMediaInfo (open a file as a VOD channel, answer its playback
// URIs), vod (playlists and segments of a channel) and live (accepted, does nothing).
// Owned by ZOVMediaServer; called on the HTTP threads with the server's lock held.

#include <string>

#include "core/databuffer.h"
#include "core/http/irequest.h"

class ZOVMediaService {
public:
    ZOVMediaService();
    ~ZOVMediaService();

    void requestContent(Network::IHttpRequestPtr request);
    void getMediaInfo(Network::IHttpRequestPtr request);
    void processVod(Network::IHttpRequestPtr request);
    void processLive(Network::IHttpRequestPtr request);

private:
    // VOD MANAGER HOOK: the channel manager creates (or finds) the channel of path and
    // returns the playback URI list; empty while this service has no manager.
    DataBuffer createChannel(const std::string& host, const std::string& path);
};
