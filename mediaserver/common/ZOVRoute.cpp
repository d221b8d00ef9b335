#include "mediaserver/common/ZOVRoute.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/http/content_type.h"
#include "mediaserver/common/ZOVUtils.h"

namespace {

const char kJsonContentType[] = "application/json;charset=UTF-8";
const char kIsoMediaContentType[] = "video/mp4";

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
    if (route.elements.size() == 5) {
        route.vod.rendition = route.elements[3];
    }
    const std::string name = path.substr(path.rfind('/') + 1);
    const auto endsWith = [&name](const char* suffix) {
        const size_t length = std::strlen(suffix);
        return name.size() >= length && name.compare(name.size() - length, length, suffix) == 0;
    };
    if (path.find(".m3u8") != std::string::npos) {
        route.vod.kind = ZOVVODTarget::Kind::Playlist;
    } else if (name == "init.mp4") {
        route.vod.kind = ZOVVODTarget::Kind::Init;
    } else if (path.find(".ts") != std::string::npos || endsWith(".m4s")) {
        route.vod.kind = ZOVVODTarget::Kind::Segment;
        route.vod.name = name;
        route.vod.indexValid = readIndex(route.vod.name, route.vod.index);
    }
    namespace types = Network::Http::Content::Type::Private;
    if (route.service == ZOV_SERVICE_SYSTEM ||
        (route.service == ZOV_SERVICE_MEDIA &&
         route.operation == ZOV_SERVICE_MEDIA_GETMEDIAINFO)) {
        route.contentType = kJsonContentType;
    } else if (route.service == ZOV_SERVICE_MEDIA && route.operation == ZOV_SERVICE_MEDIA_VOD) {
        // Fragmented-MP4 segments and init segments are ISO media (RFC 8216 3.3).
        const bool isoMedia = route.vod.kind == ZOVVODTarget::Kind::Init ||
                              (route.vod.kind == ZOVVODTarget::Kind::Segment && endsWith(".m4s"));
        route.contentType = route.vod.kind == ZOVVODTarget::Kind::Playlist  ? types::m3u8::Value
                            : isoMedia                                      ? kIsoMediaContentType
                            : route.vod.kind == ZOVVODTarget::Kind::Segment ? types::ts::Value
                                                                            : "";
    }
    return route;
}
