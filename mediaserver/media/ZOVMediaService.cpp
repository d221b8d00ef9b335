#include "mediaserver/media/ZOVMediaService.h"

#include <utility>

#include "mediaserver/common/ZOVPathText.h"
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
    // A channel that opens its file again, or comes back after it retired, passes the same
    // check as the first open: the path may lead elsewhere by then.
    mVODManager->setFileOpener(
        [folders = mSharedFolders](const std::string& path, FileDescriptor& file) {
            ZOVOpenedPath opened;
            if (!folders || !folders->openInside(path, ZOVSharedFolders::Kind::File, opened)) {
                return false;
            }
            file = std::move(opened.descriptor);
            return true;
        });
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
    // channel reads the file the check opened, and is named after the path it resolved to.
    Network::Reply reply;
    reply.contentType = route.contentType;
    std::string bytes;
    ZOVOpenedPath file;
    if (!ZOVPathText::fromClient(path, bytes) || !mSharedFolders ||
        !mSharedFolders->openInside(bytes, ZOVSharedFolders::Kind::File, file)) {
        return reply;
    }
    bool full = false;
    const DataBuffer uris = mVODManager->createChannel(request.GetHost(), file.resolved,
                                                       std::move(file.descriptor), &full);
    if (full) {
        return ZOVVODManager::busyReply();
    }
    reply.text.assign(uris.data(), static_cast<size_t>(uris.size()));
    return reply;
}
