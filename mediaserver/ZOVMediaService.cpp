#include "mediaserver/ZOVMediaService.h"

#include "core/ZOVUtils.h"
#include "mediaserver/ZOVRequestBody.h"

ZOVMediaService::ZOVMediaService() = default;
ZOVMediaService::~ZOVMediaService() = default;

void ZOVMediaService::requestContent(Network::IHttpRequestPtr request) {
    const std::vector<std::string> elements = ZOVUtils::splitUri(request->GetPath());
    if (elements.size() < 2) {
        ZOVUtils::makeNotFoundResponse(request);
        return;
    }
    // Elements after the second belong to the VOD layer.
    switch (ZOVUtils::getServiceTypeByPath(elements[1])) {
        case ZOV_SERVICE_MEDIA_GETMEDIAINFO:
            getMediaInfo(request);
            break;
        case ZOV_SERVICE_MEDIA_VOD:
            processVod(request);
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
    const std::string host = request->GetHeaderAttr(Network::Http::Request::Header::Host);
    const DataBuffer uris = createChannel(host, path);
    request->SetResponseBuf(uris.data(), static_cast<size_t>(uris.size()));
}

void ZOVMediaService::processVod(Network::IHttpRequestPtr /*request*/) {
    // VOD MANAGER HOOK: hand the request to the channel manager once it exists; without
    // one the reply stays 200 with an empty body.
}

void ZOVMediaService::processLive(Network::IHttpRequestPtr /*request*/) {}

DataBuffer ZOVMediaService::createChannel(const std::string& /*host*/,
                                          const std::string& /*path*/) {
    return DataBuffer();
}
