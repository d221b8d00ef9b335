#pragma once
// The "system" service: getSystemInfo (machine and server facts) and getDirectoryContent
// (one folder's sub-folders and MP4 files, of the shared folders only). Owned by
// ZOVMediaServer; called on the HTTP threads with the server's lock held, one request at a
// time.

#include <chrono>
#include <memory>

#include "core/foundation/databuffer.h"
#include "core/http/irequest.h"

class ZOVSharedFolders;
struct ZOVRoute;

class ZOVSystemService {
public:
    ZOVSystemService();
    ~ZOVSystemService();

    // The HTTP port getSystemInfo reports.
    void setListeningPort(unsigned short port);
    // What getDirectoryContent may list; until set, nothing (every folder answers as missing).
    void setSharedFolders(std::shared_ptr<const ZOVSharedFolders> folders);
    // Answers the operation the route's second element names.
    void requestContent(Network::IHttpRequestPtr request, const ZOVRoute& route);
    // The same for a request not yet parsed (tests).
    void requestContent(Network::IHttpRequestPtr request);

private:
    void getSystemInfo(const Network::IHttpRequestPtr& request);
    void getDirectoryContent(const Network::IHttpRequestPtr& request);

    static constexpr std::chrono::seconds kSystemInfoLifetime{1};

    unsigned short mListeningPort = 8064;
    std::shared_ptr<const ZOVSharedFolders> mSharedFolders;
    DataBuffer mSystemInfo;  // the last getSystemInfo answer, empty before the first
    std::chrono::steady_clock::time_point mSystemInfoTime;
};
