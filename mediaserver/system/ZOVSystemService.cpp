#include "mediaserver/system/ZOVSystemService.h"

#include <utility>

#include "mediaserver/common/ZOVPathText.h"
#include "mediaserver/common/ZOVRequestBody.h"
#include "mediaserver/common/ZOVRoute.h"
#include "mediaserver/common/ZOVVersion.h"
#include "mediaserver/shares/ZOVSharedFolders.h"
#include "mediaserver/system/ZOVMachineInfo.h"

namespace {

Network::Reply json(const ZOVRoute& route, const DataBuffer& body) {
    Network::Reply reply;
    reply.contentType = route.contentType;
    reply.text.assign(body.data(), static_cast<size_t>(body.size()));
    return reply;
}

}  // namespace

ZOVSystemService::ZOVSystemService() = default;
ZOVSystemService::~ZOVSystemService() = default;

void ZOVSystemService::setListeningPort(unsigned short port) {
    MutexLock lock(mLock);
    mListeningPort = port;
    mSystemInfo = DataBuffer();
}

void ZOVSystemService::setSharedFolders(std::shared_ptr<const ZOVSharedFolders> folders) {
    mSharedFolders = std::move(folders);
}

Network::Reply ZOVSystemService::requestContent(const Network::IHttpRequest& request,
                                                const ZOVRoute& route) {
    // No second element, or an unknown one: 404.
    switch (route.operation) {
        case ZOV_SERVICE_SYSTEM_GETSYSTEMINFO:
            return getSystemInfo(route);
        case ZOV_SERVICE_SYSTEM_GETDIRECTORYCONTENT:
            if (request.GetRequestType() == Network::IHttpRequest::POST) {
                return getDirectoryContent(request, route);
            }
            break;
        default:
            break;
    }
    return Network::Reply::NotFound();
}

Network::Reply ZOVSystemService::getSystemInfo(const ZOVRoute& route) {
    // Asking the system for its names and every interface's address takes a dozen system
    // calls, ten times the cost of the rest of the request. A client polling the server
    // gets the answer of the last second; an address that changes shows within a second.
    // Gathered without the lock: two requests at once may both gather.
    const auto now = std::chrono::steady_clock::now();
    unsigned short port = 0;
    {
        MutexLock lock(mLock);
        if (mSystemInfo.size() != 0 && now - mSystemInfoTime < kSystemInfoLifetime) {
            return json(route, mSystemInfo);
        }
        port = mListeningPort;
    }
    ZOVMachineInfo info(port);
    info.setAppVersion(MEDIASERVER_FULL_VERSION);
    const DataBuffer facts = info.getMachineInfoinJSON();
    MutexLock lock(mLock);
    if (port == mListeningPort) {
        mSystemInfo = facts;
        mSystemInfoTime = now;
    }
    return json(route, facts);
}

Network::Reply ZOVSystemService::getDirectoryContent(const Network::IHttpRequest& request,
                                                     const ZOVRoute& route) {
    std::string path;
    if (!ZOVRequestBody::readPath(request, path)) {
        return Network::Reply::NotFound();
    }
    if (path.empty()) {
        return json(route, ZOVDirectoryListing::listFolders(
                               mSharedFolders ? mSharedFolders->shown() : std::vector<std::string>()));
    }
    // A folder outside the shares answers as a missing one does: 200 with an empty body.
    std::string bytes;
    ZOVOpenedPath folder;
    if (!ZOVPathText::fromClient(path, bytes) || !mSharedFolders ||
        !mSharedFolders->openInside(bytes, ZOVSharedFolders::Kind::Folder, folder)) {
        return json(route, DataBuffer());
    }
    // The folder is read through the descriptor the check opened, so it is the one checked;
    // the entries keep the path the client knows.
    return json(route, mEntryReader != nullptr
                           ? ZOVDirectoryListing::listDirectoryContent(
                                 bytes, std::move(folder.descriptor), mEntryReader)
                           : ZOVDirectoryListing::listDirectoryContent(
                                 bytes, std::move(folder.descriptor)));
}
