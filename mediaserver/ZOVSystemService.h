#pragma once
// The "system" service: getSystemInfo (machine and server facts) and getDirectoryContent
// (one folder's sub-folders and MP4 files). Owned by ZOVMediaServer; called on the HTTP
// threads with the server's lock held, one request at a time.

#include <chrono>

#include "core/databuffer.h"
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

    static constexpr std::chrono::seconds kSystemInfoLifetime{1};

    unsigned short mListeningPort = 8064;
    DataBuffer mSystemInfo;  // the last getSystemInfo answer, empty before the first
    std::chrono::steady_clock::time_point mSystemInfoTime;
};
