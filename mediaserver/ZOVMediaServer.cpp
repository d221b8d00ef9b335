#include "mediaserver/ZOVMediaServer.h"

#include <easylogging++.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <utility>

#include "core/foundation/constants.h"
#include "core/http/http_exceptions.h"
#include "core/http/http_server.h"
#include "core/http/request_gate.h"
#include "mediaserver/ZOVBroadcastService.h"
#include "mediaserver/ZOVHostNames.h"
#include "mediaserver/ZOVMediaService.h"
#include "mediaserver/ZOVRoute.h"
#include "mediaserver/ZOVSharedFolders.h"
#include "mediaserver/ZOVSystemService.h"
#include "mediaserver/ZOVUtils.h"
#include "mediaserver/ZOVWebService.h"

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
    // Only devices that reach this machine by an address or one of its own names are served:
    // a page of some other site cannot borrow the server through a name of that site.
    std::vector<std::string> hostNames = ZOVHostNames::thisMachine();
    hostNames.insert(hostNames.end(), mAllowedHosts.begin(), mAllowedHosts.end());
    Network::RequestGate gate(hostNames);
    gate.AddRefusalHeader(Network::Http::Response::Header::Server, COMPANYNAME);
    try {
        mHttpServer = std::make_unique<Network::HttpServer>(
            "0.0.0.0", mListeningPort, mServiceThreadCount, &ZOVMediaServer::onRequestFunction,
            this,
            Network::HttpServer::MethodPool{Network::IHttpRequest::GET,
                                            Network::IHttpRequest::POST},
            kMaxHeadersSize, kMaxBodySize, mIdleTimeout, std::move(gate));
    } catch (const Network::HttpBindException& e) {
        mStartReport.httpError = e.GetSystemError() != 0 ? e.GetSystemError() : EIO;
        LOG(ERROR) << e.what();
    } catch (const std::exception& e) {
        mStartReport.httpError = EIO;
        LOG(ERROR) << e.what();
    }

    if (!mSharedFolders) {
        mSharedFolders = std::make_shared<const ZOVSharedFolders>(ZOVSharedFolders::defaults());
    }
    std::lock_guard<std::recursive_mutex> lock(mLock);
    if (!mMediaService) {
        mMediaService = std::make_unique<ZOVMediaService>(mVODSettings);
    }
    mMediaService->setSharedFolders(mSharedFolders);
    if (!mSystemService) {
        mSystemService = std::make_unique<ZOVSystemService>();
        mSystemService->setListeningPort(mListeningPort);
    }
    mSystemService->setSharedFolders(mSharedFolders);
    if (!mWebService) {
        mWebService = std::make_unique<ZOVWebService>();
    }
    // The page's file details read only what the listings may show.
    mWebService->setPathCheck(
        [folders = mSharedFolders](const std::string& requested, std::string& resolved) {
            return folders->resolveInside(requested, resolved);
        });
    if (!mBroadcastService) {
        mBroadcastService = std::make_unique<ZovBroadcastService>(mBroadcastPort);
        mBroadcastService->mListeningPort = mListeningPort;
        // Always true: a thread that cannot be created throws instead.
        (void)mBroadcastService->start();
    }
    mStartReport.discoveryError = mBroadcastService->waitForBind();
}

void ZOVMediaServer::stop() {
    // Without the lock: a thread being joined may be waiting for it in onRequest.
    mHttpServer.reset();
    std::unique_ptr<ZovBroadcastService> responder;
    {
        std::lock_guard<std::recursive_mutex> lock(mLock);
        responder = std::move(mBroadcastService);
    }
    if (responder) {
        responder->stop();
    }
}

void ZOVMediaServer::restart() {}

void ZOVMediaServer::onRequestFunction(Network::IHttpRequestPtr request, void* userData) {
    static_cast<ZOVMediaServer*>(userData)->onRequest(std::move(request));
}

void ZOVMediaServer::onRequest(Network::IHttpRequestPtr request) {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    request->SetResponseAttr(Network::Http::Response::Header::Server, COMPANYNAME);
    if (request->GetRequestType() == Network::IHttpRequest::OPTIONS) {
        LOG(DEBUG) << request->RequestToString();
        return;
    }
    // The path is parsed here once; each layer below reads its own part of the route. A path
    // without elements names no service and is answered like an unknown one.
    const ZOVRoute route = ZOVRoute::parse(request->GetPath());
    // A service that does not exist yet (before start()) leaves the reply at 200, empty.
    switch (route.service) {
        case ZOV_SERVICE_SYSTEM:
            if (mSystemService) {
                mSystemService->requestContent(request, route);
            }
            break;
        case ZOV_SERVICE_MEDIA:
            if (mMediaService) {
                mMediaService->requestContent(request, route);
            }
            break;
        case ZOV_SERVICE_WEB:
            if (mWebService) {
                mWebService->requestContent(request, route);
            }
            break;
        default:
            ZOVUtils::makeNotFoundResponse(request);
            break;
    }
    LOG(DEBUG) << request->RequestToString();
}
