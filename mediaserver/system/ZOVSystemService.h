#pragma once
// The "system" service: getSystemInfo (machine and server facts) and getDirectoryContent
// (one folder's sub-folders and MP4 files, of the shared folders only). Owned by
// ZOVMediaServer; any number of threads may ask at once. A listing reads a folder and may take
// long on a slow disk: the server runs it away from the HTTP threads. Its lock guards only
// the last system facts, never the work of gathering them.

#include <chrono>
#include <memory>

#include "core/foundation/databuffer.h"
#include "core/foundation/mutex.h"
#include "core/http/irequest.h"
#include "mediaserver/system/ZOVDirectoryListing.h"

class ZOVSharedFolders;
struct ZOVRoute;

class ZOVSystemService {
public:
    ZOVSystemService();
    ~ZOVSystemService();

    // The HTTP port getSystemInfo reports. Before requests arrive.
    void setListeningPort(unsigned short port) EXCLUDES(mLock);
    // What getDirectoryContent may list; until set, nothing (every folder answers as
    // missing). Before requests arrive.
    void setSharedFolders(std::shared_ptr<const ZOVSharedFolders> folders);
    // How folders are read (tests slow it down); default readdir. Before requests arrive.
    void setEntryReader(ZOVDirectoryListing::EntryReader reader) { mEntryReader = reader; }

    // Answers the operation the route's second element names.
    [[nodiscard]] Network::Reply requestContent(const Network::IHttpRequest& request,
                                                const ZOVRoute& route);

private:
    Network::Reply getSystemInfo(const ZOVRoute& route) EXCLUDES(mLock);
    Network::Reply getDirectoryContent(const Network::IHttpRequest& request,
                                       const ZOVRoute& route);

    static constexpr std::chrono::seconds kSystemInfoLifetime{1};

    std::shared_ptr<const ZOVSharedFolders> mSharedFolders;
    ZOVDirectoryListing::EntryReader mEntryReader = nullptr;
    Mutex mLock;
    unsigned short mListeningPort GUARDED_BY(mLock) = 8064;
    // The last getSystemInfo answer, empty before the first.
    DataBuffer mSystemInfo GUARDED_BY(mLock);
    std::chrono::steady_clock::time_point mSystemInfoTime GUARDED_BY(mLock);
};
