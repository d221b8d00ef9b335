#include "mediaserver/media/ZOVMediaService.h"

#include <utility>

#include "mediaserver/common/ZOVRequestBody.h"
#include "mediaserver/common/ZOVRoute.h"
#include "mediaserver/shares/ZOVSharedFolders.h"

ZOVMediaService::ZOVMediaService() : ZOVMediaService(ZOVVODManager::Settings()) {}

ZOVMediaService::ZOVMediaService(ZOVVODManager::Settings settings)
    : mVODManager(std::make_unique<ZOVVODManager>(std::move(settings))) {
    (void)mVODManager->start();  // always true: the one worker is started here
}

ZOVMediaService::~ZOVMediaService() { mVODManager.reset(); }

void ZOVMediaService::setSharedFolders(std::shared_ptr<const ZOVSharedFolders> folders) {
    mSharedFolders = std::move(folders);
}

Network::Reply ZOVMediaService::requestContent(const Network::IHttpRequest& request,
                                               const ZOVRoute& route) {
    // No second element, or an unknown one: 404. What follows the second belongs to the VOD
    // layer (route.vod); live is accepted and answered empty.
    switch (route.operation) {
        case ZOV_SERVICE_MEDIA_GETMEDIAINFO:
            return getMediaInfo(request, route);
        case ZOV_SERVICE_MEDIA_VOD:
            return mVODManager->requestContent(request, route.vod, route.contentType);
        case ZOV_SERVICE_MEDIA_LIVE:
            return Network::Reply();
        default:
            return Network::Reply::NotFound();
    }
}

Network::Reply ZOVMediaService::getMediaInfo(const Network::IHttpRequest& request,
                                             const ZOVRoute& route) {
    if (request.GetRequestType() != Network::IHttpRequest::POST) {
        return Network::Reply::NotFound();
    }
    std::string path;
    if (!ZOVRequestBody::readPath(request, path)) {
        return Network::Reply::NotFound();
    }
    // A file outside the shares answers as a missing one does: 200 with an empty body. The
    // channel opens the resolved path, the one that was checked.
    Network::Reply reply;
    reply.contentType = route.contentType;
    std::string file;
    if (!mSharedFolders || !mSharedFolders->resolveInside(path, file)) {
        return reply;
    }
    const std::string host = request.GetHeaderAttr(Network::Http::Request::Header::Host);
    const DataBuffer uris = mVODManager->createChannel(host, file);
    reply.text.assign(uris.data(), static_cast<size_t>(uris.size()));
    return reply;
}
