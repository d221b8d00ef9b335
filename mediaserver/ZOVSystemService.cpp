#include "mediaserver/ZOVSystemService.h"

#include <utility>

#include "mediaserver/ZOVDirectoryListing.h"
#include "mediaserver/ZOVMachineInfo.h"
#include "mediaserver/ZOVRequestBody.h"
#include "mediaserver/ZOVRoute.h"
#include "mediaserver/ZOVSharedFolders.h"
#include "mediaserver/ZOVUtils.h"
#include "mediaserver/ZOVVersion.h"

namespace {

const char gJsonContentType[] = "application/json;charset=UTF-8";

void appendJson(const Network::IHttpRequestPtr& request, const DataBuffer& json) {
    request->SetResponseBuf(json.data(), static_cast<size_t>(json.size()));
    request->SetResponseAttr(Network::Http::Response::Header::ContentType, gJsonContentType);
}

}  // namespace

ZOVSystemService::ZOVSystemService() = default;
ZOVSystemService::~ZOVSystemService() = default;

void ZOVSystemService::setListeningPort(unsigned short port) {
    mListeningPort = port;
    mSystemInfo = DataBuffer();
}

void ZOVSystemService::setSharedFolders(std::shared_ptr<const ZOVSharedFolders> folders) {
    mSharedFolders = std::move(folders);
}

void ZOVSystemService::requestContent(Network::IHttpRequestPtr request) {
    requestContent(request, ZOVRoute::parse(request->GetPath()));
}

void ZOVSystemService::requestContent(Network::IHttpRequestPtr request, const ZOVRoute& route) {
    const Network::IHttpRequest::Type type = request->GetRequestType();
    // No second element, or an unknown one: 404.
    switch (route.operation) {
        case ZOV_SERVICE_SYSTEM_GETSYSTEMINFO:
            getSystemInfo(request);
            break;
        case ZOV_SERVICE_SYSTEM_GETDIRECTORYCONTENT:
            if (type == Network::IHttpRequest::POST) {
                getDirectoryContent(request);
            } else {
                ZOVUtils::makeNotFoundResponse(request);
            }
            break;
        default:
            ZOVUtils::makeNotFoundResponse(request);
            break;
    }
}

void ZOVSystemService::getSystemInfo(const Network::IHttpRequestPtr& request) {
    // Asking the system for its names and every interface's address takes a dozen system
    // calls, ten times the cost of the rest of the request. A client polling the server
    // gets the answer of the last second; an address that changes shows within a second.
    const auto now = std::chrono::steady_clock::now();
    if (mSystemInfo.size() == 0 || now - mSystemInfoTime >= kSystemInfoLifetime) {
        ZOVMachineInfo info(mListeningPort);
        info.setAppVersion(MEDIASERVER_FULL_VERSION);
        mSystemInfo = info.getMachineInfoinJSON();
        mSystemInfoTime = now;
    }
    appendJson(request, mSystemInfo);
}

void ZOVSystemService::getDirectoryContent(const Network::IHttpRequestPtr& request) {
    std::string path;
    if (!ZOVRequestBody::readPath(request, path)) {
        ZOVUtils::makeNotFoundResponse(request);
        return;
    }
    if (path.empty()) {
        appendJson(request,
                   ZOVDirectoryListing::listFolders(mSharedFolders ? mSharedFolders->shown()
                                                                   : std::vector<std::string>()));
        return;
    }
    // A folder outside the shares answers as a missing one does: 200 with an empty body.
    std::string folder;
    if (!mSharedFolders || !mSharedFolders->resolveInside(path, folder)) {
        appendJson(request, DataBuffer());
        return;
    }
    // The resolved folder is the one checked, so it is the one read; the entries keep the
    // path the client knows.
    appendJson(request, ZOVDirectoryListing::listDirectoryContent(path, folder));
}
