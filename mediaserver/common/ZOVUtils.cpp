#include "mediaserver/common/ZOVUtils.h"

#include "core/foundation/constants.h"

std::vector<std::string> ZOVUtils::splitUri(const std::string& path) {
    // One pass over the bytes: every maximal run of characters other than '/' is one
    // element. (A regular-expression matcher recursed once per character here, so a long
    // path exhausted the stack.)
    std::vector<std::string> segments;
    size_t start = 0;
    while (start < path.size()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start) {
            segments.emplace_back(path, start, end - start);
        }
        start = end + 1;
    }
    return segments;
}

ZOVServiceType ZOVUtils::getServiceTypeByPath(const std::string& element) {
    static const struct {
        const char* text;
        ZOVServiceType type;
    } kElements[] = {
        {ZOV_MEDIASERVER_SYSTEM_C, ZOV_SERVICE_SYSTEM},
        {ZOV_MEDIASERVER_MEDIA_C, ZOV_SERVICE_MEDIA},
        {ZOV_MEDIASERVER_WEB_C, ZOV_SERVICE_WEB},
        {ZOV_MEDIASERVER_VOD_C, ZOV_SERVICE_MEDIA_VOD},
        {ZOV_MEDIASERVER_LIVE_C, ZOV_SERVICE_MEDIA_LIVE},
        {ZOV_MEDIASERVER_MEDIA_GETMEDIAINFO_C, ZOV_SERVICE_MEDIA_GETMEDIAINFO},
        {ZOV_MEDIASERVER_SYSTEM_GETDIRECTORYCONTENT_C, ZOV_SERVICE_SYSTEM_GETDIRECTORYCONTENT},
        {ZOV_MEDIASERVER_SYSTEM_GETSYSTEMINFO_C, ZOV_SERVICE_SYSTEM_GETSYSTEMINFO},
    };
    for (const auto& entry : kElements) {
        if (element == entry.text) {
            return entry.type;
        }
    }
    return ZOV_SERVICE_UNKNOWN;
}
