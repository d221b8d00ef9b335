#include "mediaserver/server/ZOVMediaServer.h"

#include <easylogging++.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <utility>

#include "core/foundation/constants.h"
#include "core/foundation/logthrottle.h"
#include "core/http/http_exceptions.h"
#include "core/http/http_server.h"
#include "core/http/log_text.h"
#include "core/http/request_gate.h"
#include "core/http/request_snapshot.h"
#include "mediaserver/common/ZOVRequestBody.h"
#include "mediaserver/common/ZOVRoute.h"
#include "mediaserver/discovery/ZOVBroadcastService.h"
#include "mediaserver/media/ZOVMediaService.h"
#include "mediaserver/shares/ZOVHostNames.h"
#include "mediaserver/shares/ZOVSharedFolders.h"
#include "mediaserver/system/ZOVSystemService.h"
#include "mediaserver/web/ZOVWebService.h"

namespace {

// One DEBUG line per request while requests come at a human pace; a flood of requests leaves
// a few lines a second and says how many it left out.
void logRequest(const Network::IHttpRequest& request, int status) {
    static LogThrottle throttle(200, 2);
    uint64_t leftOut = 0;
    if (throttle.admit(leftOut)) {
        LOG(DEBUG) << Network::RequestLine(request, status) << LogThrottle::leftOutNote(leftOut);
    }
}

// Every connection costs a descriptor, and the soft limit (often 1,024) is far below what
// the system allows the process (the hard limit): a crowd of idle connections would lock
// everybody out long before the machine runs short.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) == 0) {
            LOG(INFO) << "Open files allowed: " << limit.rlim_cur << " (was " << before << ")";
        }
    }
}

}  // namespace

ZOVMediaServer::ZOVMediaServer() = default;

ZOVMediaServer::~ZOVMediaServer() {
    stop();
    mMediaService.reset();
    mSystemService.reset();
    mWebService.reset();
}

void ZOVMediaServer::setServiceThreadCount(unsigned short count) {
    mServiceThreadCount = count;
}
void ZOVMediaServer::setListeningPort(unsigned short port) {
    mListeningPort = port;
}
void ZOVMediaServer::setBroadcastPort(unsigned short port) {
    mBroadcastPort = port;
}
void ZOVMediaServer::setIdleTimeout(std::chrono::seconds timeout) {
    mIdleTimeout = timeout;
}
void ZOVMediaServer::setVODSettings(ZOVVODManager::Settings settings) {
    mVODSettings = std::move(settings);
}

void ZOVMediaServer::setSharedFolders(std::shared_ptr<const ZOVSharedFolders> folders) {
    mSharedFolders = std::move(folders);
}
void ZOVMediaServer::setAllowedHosts(std::vector<std::string> names) {
    mAllowedHosts = std::move(names);
}
void ZOVMediaServer::setCacheMaxAge(std::chrono::seconds maxAge) {
    mVODSettings.cache.maxAgeSeconds = maxAge.count() > 0 ? maxAge.count() : 0;
}

void ZOVMediaServer::start() {
    mStartReport = StartReport();
    std::lock_guard<std::mutex> lock(mLock);
    raiseDescriptorLimit();
    // Everything a request reaches is made before the HTTP threads start, so that no request
    // meets a service half made.
    if (!mSharedFolders) {
        mSharedFolders = std::make_shared<const ZOVSharedFolders>(ZOVSharedFolders::defaults());
    }
    if (!mMediaService) {
        mMediaService = std::make_unique<ZOVMediaService>(mVODSettings);
    }
    mMediaService->setSharedFolders(mSharedFolders);
    if (!mSystemService) {
        mSystemService = std::make_unique<ZOVSystemService>();
        mSystemService->setListeningPort(mListeningPort);
    }
    mSystemService->setSharedFolders(mSharedFolders);
    mSystemService->setEntryReader(mFolderReader);
    if (!mWebService) {
        mWebService = std::make_unique<ZOVWebService>();
    }
    // The page's file details read only what the listings may show.
    mWebService->setPathCheck(
        [folders = mSharedFolders](const std::string& requested, ZOVOpenedPath& opened) {
            return folders->openInside(requested, ZOVSharedFolders::Kind::File, opened);
        });
    if (!mDiskWork) {
        mDiskWork = std::make_unique<WorkerPool>(kDiskWorkers, kMaxWaitingDiskWork);
    }

    // Only devices that reach this machine by an address or one of its own names are served:
    // a page of some other site cannot borrow the server through a name of that site.
    std::vector<std::string> hostNames = ZOVHostNames::thisMachine();
    hostNames.insert(hostNames.end(), mAllowedHosts.begin(), mAllowedHosts.end());
    // No service reads more of a body than a list of paths; a longer body gets the 404 that
    // a body too long for its service gets, as soon as it is known to be longer.
    Network::HeldRequests held;
    held.bodyRead = ZOVRequestBody::kMaxListBodySize;
    held.overStatus = 404;
    held.together = mHeldRequestBudget;
    try {
        mHttpServer = std::make_unique<Network::HttpServer>(
            "0.0.0.0", mListeningPort, mServiceThreadCount, &ZOVMediaServer::onRequestFunction,
            this,
            Network::HttpServer::MethodPool{Network::IHttpRequest::GET,
                                            Network::IHttpRequest::POST},
            kMaxHeadersSize, kMaxBodySize, mIdleTimeout, Network::RequestGate(hostNames),
            Network::Reply::Headers{{Network::Http::Response::Header::Server, COMPANYNAME}},
            held);
    } catch (const Network::HttpBindException& e) {
        mStartReport.httpError = e.GetSystemError() != 0 ? e.GetSystemError() : EIO;
        LOG(ERROR) << e.what();
    } catch (const std::exception& e) {
        mStartReport.httpError = EIO;
        LOG(ERROR) << e.what();
    }

    if (!mBroadcastService) {
        mBroadcastService = std::make_unique<ZovBroadcastService>(mBroadcastPort);
        mBroadcastService->mListeningPort = mListeningPort;
        // Always true: a thread that cannot be created throws instead.
        (void)mBroadcastService->start();
    }
    mStartReport.discoveryError = mBroadcastService->waitForBind();
}

void ZOVMediaServer::stop() {
    // The HTTP threads first: they finish the replies on their way (the disk workers' among
    // them, for a few seconds at most), then nothing new reaches the workers.
    mHttpServer.reset();
    std::unique_ptr<WorkerPool> diskWork;
    std::unique_ptr<ZovBroadcastService> responder;
    {
        std::lock_guard<std::mutex> lock(mLock);
        diskWork = std::move(mDiskWork);
        responder = std::move(mBroadcastService);
    }
    diskWork.reset();
    if (responder) {
        responder->stop();
    }
}

void ZOVMediaServer::onRequestFunction(Network::IHttpRequestPtr request, void* userData) {
    static_cast<ZOVMediaServer*>(userData)->onRequest(std::move(request));
}

bool ZOVMediaServer::readsTheDisk(const Network::IHttpRequest& request,
                                  const ZOVRoute& route) const {
    switch (route.service) {
        case ZOV_SERVICE_SYSTEM:
            return route.operation == ZOV_SERVICE_SYSTEM_GETDIRECTORYCONTENT;
        case ZOV_SERVICE_MEDIA:
            return route.operation == ZOV_SERVICE_MEDIA_GETMEDIAINFO ||
                   route.operation == ZOV_SERVICE_MEDIA_VOD;
        case ZOV_SERVICE_WEB:
            return ZOVWebService::asksForDetails(request, route);
        default:
            return false;
    }
}

Network::Reply ZOVMediaServer::dispatch(const Network::IHttpRequest& request,
                                        const ZOVRoute& route) {
    // A service that does not exist yet (before start()) leaves the reply at 200, empty.
    switch (route.service) {
        case ZOV_SERVICE_SYSTEM:
            return mSystemService ? mSystemService->requestContent(request, route)
                                  : Network::Reply();
        case ZOV_SERVICE_MEDIA:
            return mMediaService ? mMediaService->requestContent(request, route)
                                 : Network::Reply();
        case ZOV_SERVICE_WEB:
            return mWebService ? mWebService->requestContent(request, route) : Network::Reply();
        default:
            return Network::Reply::NotFound();
    }
}

void ZOVMediaServer::onRequest(Network::IHttpRequestPtr request) {
    if (request->GetRequestType() == Network::IHttpRequest::OPTIONS) {
        logRequest(*request, 200);
        return;
    }
    // The path is parsed here once; each layer below reads its own part of the route. A path
    // without elements names no service and is answered like an unknown one.
    const ZOVRoute route = ZOVRoute::parse(request->GetPath());
    if (!mDiskWork || !readsTheDisk(*request, route)) {
        Network::Reply reply = dispatch(*request, route);
        logRequest(*request, reply.status);
        request->SendReply(std::move(reply));
        return;
    }
    // Read on a disk worker from a copy of the request; the reply goes back to this
    // request's HTTP thread when it is made. A failure there is answered as one here would be.
    std::shared_ptr<const Network::IHttpRequest> copy = request->Snapshot();
    std::shared_ptr<Network::IHttpRequest::IDeferredReply> deferred = request->Defer();
    const bool posted = mDiskWork->post([this, copy, deferred, route] {
        Network::Reply reply;
        try {
            reply = dispatch(*copy, route);
            logRequest(*copy, reply.status);
        } catch (const Network::HttpRequestException& e) {
            reply = Network::Reply();
            reply.status = e.GetCode() != 0 ? e.GetCode() : 500;
        } catch (const std::exception& e) {
            LOG(ERROR) << "A request for " << Network::LogText(copy->GetPath())
                       << " failed inside the server: " << e.what();
            reply = Network::Reply();
            reply.status = 500;
        }
        deferred->Complete(std::move(reply));
    });
    if (!posted) {
        static LogThrottle throttle(20, 0.5);
        uint64_t leftOut = 0;
        if (throttle.admit(leftOut)) {
            LOG(WARNING) << "Refused a request for " << Network::LogText(request->GetPath())
                         << ": " << kMaxWaitingDiskWork << " requests already wait for the disk"
                         << LogThrottle::leftOutNote(leftOut);
        }
        Network::Reply busy;
        busy.status = 503;
        busy.contentType = "text/plain; charset=utf-8";
        busy.text = "The server is busy; try again in a moment\n";
        deferred->Complete(std::move(busy));
    }
}
