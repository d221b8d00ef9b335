#pragma once
// The media server: owns the HTTP server, the three services, the disk workers and the
// discovery responder. The host program creates one, configures it and calls start();
// requests then arrive on the HTTP threads, where onRequest dispatches them, any number at
// once. Work that reads the disk (folder listings, opening a film, its playlist and
// segments, the page's file details) goes to the disk workers, so that an HTTP thread never
// waits on a disk and a slow one holds up only the requests that need it; the rest is
// answered at once on the HTTP thread. start(), stop() and the destructor belong to the
// owner's thread and must not be called from a request.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/foundation/workerpool.h"
#include "core/http/irequest.h"
#include "mediaserver/system/ZOVDirectoryListing.h"
#include "mediaserver/vod/ZOVVODManager.h"

namespace Network {
class HttpServer;
}
class ZOVMediaService;
class ZOVSharedFolders;
class ZOVSystemService;
class ZOVWebService;
class ZovBroadcastService;
struct ZOVRoute;

class ZOVMediaServer {
public:
    ZOVMediaServer();
    // Stops the HTTP threads and discovery first (see stop()), then deletes the services.
    ~ZOVMediaServer();

    ZOVMediaServer(const ZOVMediaServer&) = delete;
    ZOVMediaServer& operator=(const ZOVMediaServer&) = delete;

    // Take effect only before start(). Defaults: 4 threads, HTTP port 8064, discovery
    // port 8065. The discovery port is fixed for clients; tests move it to run beside a
    // server that already holds it.
    void setServiceThreadCount(unsigned short count);
    void setListeningPort(unsigned short port);
    void setBroadcastPort(unsigned short port);
    // How long a connection may stay silent, or stop in the middle of a request, before the
    // server closes it (default 60 s). Takes effect at the next start().
    void setIdleTimeout(std::chrono::seconds timeout);
    // The VOD manager's housekeeping (period, idle limit, clock). Takes effect only before
    // the first start() creates the media service; tests shorten it to see channels retire.
    void setVODSettings(ZOVVODManager::Settings settings);
    // The folders clients may list and stream from. Takes effect at the next start(); until
    // one is set, the first start() shares ZOVSharedFolders::defaults().
    void setSharedFolders(std::shared_ptr<const ZOVSharedFolders> folders);
    // Host names the server answers to besides its addresses, "localhost" and this machine's
    // own names (ZOVHostNames). Takes effect at the next start().
    void setAllowedHosts(std::vector<std::string> names);
    // What the unfinished requests of all clients may hold together (default
    // kHeldRequestBudget; tests lower it). Takes effect at the next start().
    void setHeldRequestBudget(size_t bytes) { mHeldRequestBudget = bytes; }
    // How folders are read, in listings (tests slow it down); default readdir. Takes effect
    // at the next start().
    void setFolderReader(ZOVDirectoryListing::EntryReader reader) { mFolderReader = reader; }
    // How long browsers and caching proxies may keep playlists and segments before they ask
    // again ("Cache-Control: public, max-age=<seconds>", default 60 s; 0 lets them keep a
    // reply but ask every time; a negative value counts as 0). Takes effect only before the
    // first start(); setVODSettings replaces it.
    void setCacheMaxAge(std::chrono::seconds maxAge);

    // Starts the HTTP server (a failure is logged and the rest starts anyway), then creates
    // what is missing of the services and the discovery responder.
    void start();
    // Stops and joins the HTTP threads, then the disk workers (work still waiting is dropped)
    // and the discovery responder; the services stay. A later start() brings them up again.
    void stop();

    // What the last start() brought up. A failure reason is the system's (an errno value);
    // 0 when that part runs.
    struct StartReport {
        int httpError = 0;
        int discoveryError = 0;
    };
    [[nodiscard]] StartReport startReport() const { return mStartReport; }
    unsigned short listeningPort() const { return mListeningPort; }
    unsigned short broadcastPort() const { return mBroadcastPort; }
    // What is shared: null before the first start() unless set.
    [[nodiscard]] std::shared_ptr<const ZOVSharedFolders> sharedFolders() const {
        return mSharedFolders;
    }

    // What one request may cost: request line and headers, and body, in bytes.
    static constexpr size_t kMaxHeadersSize = 64 * 1024;
    static constexpr size_t kMaxBodySize = 1024 * 1024;
    // What the unfinished requests of all clients may hold together (a crowd of clients that
    // each send part of a body and stop): past it, the larger ones are answered 503.
    static constexpr size_t kHeldRequestBudget = 64 * 1024 * 1024;
    // The disk workers: enough that several slow disks, or a slow listing and several
    // players, do not take them all; requests beyond kMaxWaitingDiskWork waiting for one are
    // answered 503.
    static constexpr size_t kDiskWorkers = 8;
    static constexpr size_t kMaxWaitingDiskWork = 1024;

    static void onRequestFunction(Network::IHttpRequestPtr request, void* userData);
    // Dispatches one request by its first path element: the path is parsed into a ZOVRoute
    // here, once, and handed to the service, on this thread or on a disk worker.
    void onRequest(Network::IHttpRequestPtr request);

private:
    // The reply of the service the route names; 404 for none.
    Network::Reply dispatch(const Network::IHttpRequest& request, const ZOVRoute& route);
    // Whether answering the route reads the disk.
    bool readsTheDisk(const Network::IHttpRequest& request, const ZOVRoute& route) const;

    std::mutex mLock;  // start and stop against each other
    std::unique_ptr<Network::HttpServer> mHttpServer;
    unsigned short mListeningPort = 8064;
    unsigned short mBroadcastPort = 8065;
    unsigned short mServiceThreadCount = 4;
    std::chrono::seconds mIdleTimeout{60};
    size_t mHeldRequestBudget = kHeldRequestBudget;
    StartReport mStartReport;
    ZOVVODManager::Settings mVODSettings;
    std::shared_ptr<const ZOVSharedFolders> mSharedFolders;
    std::vector<std::string> mAllowedHosts;
    std::unique_ptr<ZOVMediaService> mMediaService;
    std::unique_ptr<ZOVSystemService> mSystemService;
    std::unique_ptr<ZOVWebService> mWebService;
    std::unique_ptr<ZovBroadcastService> mBroadcastService;
    std::unique_ptr<WorkerPool> mDiskWork;
    ZOVDirectoryListing::EntryReader mFolderReader = nullptr;
};
