#pragma once
// The "system" service: getSystemInfo (machine and server facts) and getDirectoryContent
// (one folder's sub-folders and MP4 files). Owned by ZOVMediaServer; called on the HTTP
// threads with the server's lock held, one request at a time.

#include "core/http/irequest.h"

class ZOVSystemService {
public:
    ZOVSystemService();
    ~ZOVSystemService();

    // The HTTP port getSystemInfo reports.
    void setListeningPort(unsigned short port);
    void requestContent(Network::IHttpRequestPtr request);

private:
    void getSystemInfo(const Network::IHttpRequestPtr& request);
    void getDirectoryContent(const Network::IHttpRequestPtr& request);

    unsigned short mListeningPort = 8064;
};
