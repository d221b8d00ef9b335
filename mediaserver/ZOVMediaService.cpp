#include "mediaserver/ZOVMediaService.h"

#include <utility>

#include "mediaserver/ZOVRequestBody.h"
#include "mediaserver/ZOVRoute.h"
#include "mediaserver/ZOVSharedFolders.h"
#include "mediaserver/ZOVUtils.h"

ZOVMediaService::ZOVMediaService() : ZOVMediaService(ZOVVODManager::Settings()) {}

ZOVMediaService::ZOVMediaService(ZOVVODManager::Settings settings)
    : mVODManager(std::make_unique<ZOVVODManager>(std::move(settings))) {
    (void)mVODManager->start();  // always true: the one worker is started here
}

ZOVMediaService::~ZOVMediaService() { mVODManager.reset(); }

void ZOVMediaService::setSharedFolders(std::shared_ptr<const ZOVSharedFolders> folders) {
    mSharedFolders = std::move(folders);
}

void ZOVMediaService::requestContent(Network::IHttpRequestPtr request) {
    requestContent(request, ZOVRoute::parse(request->GetPath()));
}

void ZOVMediaService::requestContent(Network::IHttpRequestPtr request, const ZOVRoute& route) {
    // No second element, or an unknown one: 404. What follows the second belongs to the VOD
    // layer (route.vod).
    switch (route.operation) {
        case ZOV_SERVICE_MEDIA_GETMEDIAINFO:
            getMediaInfo(request);
            break;
        case ZOV_SERVICE_MEDIA_VOD:
            processVod(request, route.vod);
            break;
        case ZOV_SERVICE_MEDIA_LIVE:
            break;
        default:
            ZOVUtils::makeNotFoundResponse(request);
            break;
    }
}

void ZOVMediaService::getMediaInfo(Network::IHttpRequestPtr request) {
    if (request->GetRequestType() != Network::IHttpRequest::POST) {
        ZOVUtils::makeNotFoundResponse(request);
        return;
    }
    std::string path;
    if (!ZOVRequestBody::readPath(request, path)) {
        ZOVUtils::makeNotFoundResponse(request);
        return;
    }
    // A file outside the shares answers as a missing one does: 200 with an empty body. The
    // channel opens the resolved path, the one that was checked.
    std::string file;
    if (!mSharedFolders || !mSharedFolders->resolveInside(path, file)) {
        return;
    }
    const std::string host = request->GetHeaderAttr(Network::Http::Request::Header::Host);
    const DataBuffer uris = mVODManager ? mVODManager->createChannel(host, file) : DataBuffer();
    request->SetResponseBuf(uris.data(), static_cast<size_t>(uris.size()));
}

void ZOVMediaService::processVod(Network::IHttpRequestPtr request) {
    processVod(request, ZOVRoute::parse(request->GetPath()).vod);
}

void ZOVMediaService::processVod(Network::IHttpRequestPtr request, const ZOVVODTarget& target) {
    if (mVODManager) {
        mVODManager->requestContent(request, target);
    }
}

void ZOVMediaService::processLive(Network::IHttpRequestPtr /*request*/) {}
