#include "mediaserver/common/ZOVRoute.h"

#include <cerrno>
#include <cstdlib>

#include "core/http/content_type.h"
#include "mediaserver/common/ZOVUtils.h"

namespace {

const char kJsonContentType[] = "application/json;charset=UTF-8";

// The index a segment name starts with, read as std::stol reads it, without its exceptions.
bool readIndex(const std::string& name, long& index) {
    const char* text = name.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE) {
        return false;
    }
    index = value;
    return true;
}

}  // namespace

ZOVRoute ZOVRoute::parse(const std::string& path) {
    ZOVRoute route;
    route.elements = ZOVUtils::splitUri(path);
    if (!route.elements.empty()) {
        route.service = ZOVUtils::getServiceTypeByPath(route.elements[0]);
    }
    if (route.elements.size() > 1) {
        route.operation = ZOVUtils::getServiceTypeByPath(route.elements[1]);
    }
    if (route.elements.size() > 2) {
        route.vod.channel = route.elements[2];
    }
    if (path.find(".m3u8") != std::string::npos) {
        route.vod.kind = ZOVVODTarget::Kind::Playlist;
    } else if (path.find(".ts") != std::string::npos) {
        route.vod.kind = ZOVVODTarget::Kind::Segment;
        route.vod.name = path.substr(path.rfind('/') + 1);
        route.vod.indexValid = readIndex(route.vod.name, route.vod.index);
    }
    namespace types = Network::Http::Content::Type::Private;
    if (route.service == ZOV_SERVICE_SYSTEM ||
        (route.service == ZOV_SERVICE_MEDIA &&
         route.operation == ZOV_SERVICE_MEDIA_GETMEDIAINFO)) {
        route.contentType = kJsonContentType;
    } else if (route.service == ZOV_SERVICE_MEDIA && route.operation == ZOV_SERVICE_MEDIA_VOD) {
        route.contentType = route.vod.kind == ZOVVODTarget::Kind::Playlist  ? types::m3u8::Value
                            : route.vod.kind == ZOVVODTarget::Kind::Segment ? types::ts::Value
                                                                            : "";
    }
    return route;
}
